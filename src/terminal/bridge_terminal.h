// The program's side of the bridge to a real terminal: a server on 127.0.0.1 that the Expert
// Advisor inside the terminal connects to (docs/bridge-protocol.md). Every terminal operation
// is one request on that connection and waits for its one answer up to the request timeout;
// `initialize()` waits for an Advisor to be connected up to its own limit.
//
// A peer must send a hello with the shared key first; a peer without it is dropped at once. Hellos
// are read concurrently, each within its own short deadline, and only a bounded number of
// connections that have not said hello yet are held (the oldest is dropped for a new one), so
// connections that stay silent, drip bytes or send garbage never keep the Advisor out. A new
// Advisor that says hello replaces the previous one (its terminal was restarted). The key is kept
// only in memory and appears in no text.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "terminal/bridge_protocol.h"
#include "terminal/bridge_socket.h"
#include "terminal/mt5.h"

namespace solvane::bridge_terminal {

struct BridgeSettings {
    std::uint16_t port = 0;  // 0: any free port (tests)
    std::string key;
    int timeout_ms = 15000;        // a request's answer
    int connect_wait_ms = 60000;   // how long initialize() waits for an Advisor
    int hello_timeout_ms = 2000;   // a new connection's hello, from its connection
    int max_pending_hellos = 8;    // connections held while their hello is awaited
};

// The answer-less outcome of the last operation: the code (bridge_protocol::RES_*) and its text.
struct LastError {
    int code = bridge_protocol::RES_S_OK;
    std::string text = "ok";
};

// What the connected Advisor said in its hello (never the key).
struct AdvisorInfo {
    std::string advisor;
    std::string version;
    std::int64_t account = 0;
    std::string server;
};

class BridgeTerminal final : public mt5::Terminal {
public:
    // Starts listening on 127.0.0.1:port; throws std::runtime_error when the port cannot be had.
    explicit BridgeTerminal(BridgeSettings settings);
    ~BridgeTerminal() override;
    BridgeTerminal(const BridgeTerminal&) = delete;
    BridgeTerminal& operator=(const BridgeTerminal&) = delete;

    bool initialize() override;
    void shutdown() override;
    std::optional<mt5::TerminalInfo> terminal_info() override;
    std::optional<mt5::AccountInfo> account_info() override;
    std::optional<std::vector<mt5::SymbolInfo>> symbols_get() override;
    std::optional<mt5::SymbolInfo> symbol_info(const std::string& symbol) override;
    bool symbol_select(const std::string& symbol, bool enable) override;
    std::optional<mt5::Tick> symbol_info_tick(const std::string& symbol) override;
    std::optional<std::vector<mt5::Rate>> copy_rates_from_pos(const std::string& symbol, int timeframe, int start,
                                                              int count) override;
    std::optional<double> order_calc_margin(int type, const std::string& symbol, double volume, double price) override;
    std::optional<mt5::OrderSendResult> order_send(const mt5::TradeRequest& request) override;
    // A request that left and got no readable answer (a timeout, the connection ending, a malformed
    // answer) is reported as lost: the Advisor may have executed it.
    mt5::SendOutcome order_send_outcome(const mt5::TradeRequest& request) override;
    std::optional<std::vector<mt5::TradeOrder>> orders_get(std::uint64_t ticket) override;
    std::optional<std::vector<mt5::TradePosition>> positions_get(std::uint64_t ticket) override;
    std::optional<std::vector<mt5::TradeDeal>> history_deals_get(std::uint64_t position) override;

    LastError last_error() const;
    std::uint16_t port() const { return port_; }
    std::optional<AdvisorInfo> advisor() const;  // the connected Advisor, if any
    int sessions_accepted() const;               // Advisors welcomed so far
    int peers_refused() const;                   // peers dropped for their hello

    // The terminal's process was ended: its Advisor's connection is closed, and connections are
    // refused until the terminal is started again. (What a restart does to a reference peer.)
    void terminal_ended();
    void terminal_started();

private:
    struct Session;
    struct Greeting;
    void listen_loop();
    void greet(bridge_socket::Socket socket);
    void handshake(Greeting& greeting);
    void reap_greetings(bool all);
    void read_loop(Session* session);
    // One request and its answer's result; nothing (and the last error set) on failure. `lost`, when
    // given, is set when the request may have reached the Advisor but no readable answer came back.
    std::optional<bridge_protocol::Json> call(const char* op, bridge_protocol::Json args, bool* lost = nullptr);
    template <typename T>
    std::optional<T> typed(const char* op, bridge_protocol::Json args, bool* lost = nullptr);
    void fail(int code, std::string text);

    const BridgeSettings settings_;
    bridge_socket::Socket listening_;
    std::uint16_t port_ = 0;
    std::thread listener_;
    std::list<std::unique_ptr<Greeting>> greetings_;  // the listener's, oldest first

    mutable std::mutex mutex_;  // everything below
    std::condition_variable changed_;
    std::shared_ptr<Session> session_;
    bool attached_ = false;
    bool accepting_ = true;
    bool stopping_ = false;
    std::uint64_t next_id_ = 0;
    LastError last_error_;
    int sessions_accepted_ = 0;
    int peers_refused_ = 0;

    std::mutex request_mutex_;  // one request at a time
};

}  // namespace solvane::bridge_terminal
