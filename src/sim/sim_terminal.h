// The simulated terminal: the embedded default behind the terminal interface. A market
// (synthetic or replayed history) on a trade-server clock at a whole-hour offset from UTC (one
// hour more in summer time under a rule), symbols, a simulated trade server (SimBroker) holding
// the account, and a process lifecycle that the process-control seam acts on. The trade server
// is not part of the terminal's process: killing the terminal changes nothing on it.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/bar_frame.h"
#include "core/server_clock.h"
#include "sim/market.h"
#include "sim/sim_broker.h"
#include "terminal/mt5.h"
#include "terminal/process_control.h"

namespace solvane::sim {

inline constexpr const char* SIM_TERMINAL_FOLDER = "sim:/solvane-terminal";
inline constexpr const char* SIM_TERMINAL_EXECUTABLE = "sim:/solvane-terminal/terminal64.exe";

struct SimSettings {
    std::vector<std::string> symbols{"XAUUSD"};  // broker symbol names; names containing "XAU" carry the gold prices
    int server_offset_hours = 2;
    // Summer time on the server's clock: one hour more while the rule keeps it. With a rule the
    // server's time never goes backwards: through the hour the clock shows twice it holds at the
    // last time shown before the switch.
    core::SummerTime server_dst = core::SummerTime::none;
    // When set, the price feed stopped this many minutes before the terminal was created.
    std::optional<int> feed_stopped_minutes;
    double balance = 10000.0;  // the opening balance of a new simulated account
    int leverage = 500;
    double commission_per_lot = 0.0;  // USD per lot per side, charged on every deal
    int stops_level = 0;  // points
    int filling_mode = mt5::SYMBOL_FILLING_FOK | mt5::SYMBOL_FILLING_IOC;  // the symbols' SYMBOL_FILLING_* flags
    bool reset_account = false;  // start a fresh account (the kept one is moved aside)
    // The folder that keeps the account (sim_broker.json); without one it lives in memory only.
    std::optional<std::filesystem::path> account_folder;
};

// The columns of a replayed M1 history's timeframes, built once for every terminal that replays the
// same bars (the runs of a sweep): the same holders, so analyses of them can be shared as well.
struct SharedColumns {
    std::mutex mutex;
    std::map<int, std::shared_ptr<const core::BarFrame>> frames;  // timeframe -> its bars as columns
};

class SimTerminal final : public mt5::Terminal {
public:
    SimTerminal(std::shared_ptr<M1Source> market, SimSettings settings);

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
    // On a replayed history, the bars from position 1 on read in place from columns built once per
    // timeframe; nothing otherwise (the synthetic market has no end to build them over, and the
    // forming bar at position 0 changes with every tick).
    std::optional<mt5::RateColumns> rate_columns_from_pos(const std::string& symbol, int timeframe, int start,
                                                          int count) override;
    std::optional<double> order_calc_margin(int type, const std::string& symbol, double volume, double price) override;
    std::optional<mt5::OrderSendResult> order_send(const mt5::TradeRequest& request) override;
    std::shared_ptr<void> hold_account() override;
    std::optional<std::vector<mt5::TradeOrder>> orders_get(std::uint64_t ticket) override;
    std::optional<std::vector<mt5::TradePosition>> positions_get(std::uint64_t ticket) override;
    std::optional<std::vector<mt5::TradeDeal>> history_deals_get(std::uint64_t position) override;

    // Process lifecycle (what the process-control seam does to the terminal).
    void kill_process();
    void launch_process();
    bool process_running() const;
    bool attached() const;

    // Server time (seconds since 1970 on the server clock) of the prices now visible.
    double server_time_now() const;
    // The same in whole milliseconds: the time the ticks show and the trade server matches up to.
    std::int64_t server_ms_now() const;
    const SimSettings& settings() const { return settings_; }
    SimBroker& broker() { return *broker_; }
    // Takes the columns from `shared` (building those missing there): only for a history of the
    // very same M1 bars as every other terminal given `shared`.
    void share_columns(std::shared_ptr<SharedColumns> shared);

private:
    bool ready() const;      // attached to a running terminal (with the lock held)
    bool answering() const;  // the same, taking the lock
    std::optional<mt5::SymbolInfo> find_symbol(const std::string& symbol) const;

    mutable std::mutex mutex_;
    std::shared_ptr<M1Source> market_;
    mutable BarBuilder bars_;
    const std::vector<mt5::Rate>* history_ = nullptr;  // the M1 bars of a replayed history, else null
    // The last price given from a replayed history, and its server time: the price of a time
    // never changes there, and a cycle asks for it several times.
    std::optional<std::pair<std::int64_t, std::optional<Quote>>> last_quote_;
    std::map<int, std::shared_ptr<const core::BarFrame>> columns_;  // timeframe -> its bars as columns
    // Where rate_columns_from_pos last found the present in each timeframe's columns and in the
    // M1 history: a cycle's time moves little from one call to the next, so the search starts there.
    std::map<int, std::size_t> column_hints_;
    std::size_t history_hint_ = 0;
    std::shared_ptr<SharedColumns> shared_columns_;
    SimSettings settings_;
    std::optional<std::int64_t> feed_stop_server_ms_;
    mutable std::atomic<std::int64_t> latest_server_ms_{INT64_MIN};  // with summer time: the latest time shown
    std::unique_ptr<SimBroker> broker_;
    bool process_running_ = true;
    bool attached_ = false;
};

// Process control for the simulated terminal: the kill ends the simulated process, a launch of
// its own executable brings it back, and its executable is the one file that exists.
class SimProcessControl final : public process_control::ProcessControl {
public:
    explicit SimProcessControl(std::shared_ptr<SimTerminal> terminal) : terminal_(std::move(terminal)) {}
    process_control::KillResult kill_image(const std::string& image_name) override;
    std::optional<std::string> launch_detached(const std::string& path) override;
    bool file_exists(const std::string& path) override;

private:
    std::shared_ptr<SimTerminal> terminal_;
};

}  // namespace solvane::sim
