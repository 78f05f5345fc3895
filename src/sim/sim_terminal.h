// The simulated terminal: the embedded default behind the terminal interface. A market
// (synthetic or replayed history) on a trade-server clock at a whole-hour offset from UTC,
// symbols, an account, and a process lifecycle that the process-control seam acts on.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/market.h"
#include "terminal/mt5.h"
#include "terminal/process_control.h"

namespace solvane::sim {

inline constexpr const char* SIM_TERMINAL_FOLDER = "sim:/solvane-terminal";
inline constexpr const char* SIM_TERMINAL_EXECUTABLE = "sim:/solvane-terminal/terminal64.exe";

struct SimSettings {
    std::vector<std::string> symbols{"XAUUSD"};  // broker symbol names; names containing "XAU" carry the gold prices
    int server_offset_hours = 2;
    // When set, the price feed stopped this many minutes before the terminal was created.
    std::optional<int> feed_stopped_minutes;
    double balance = 10000.0;
    int leverage = 500;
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
    std::optional<double> order_calc_margin(int type, const std::string& symbol, double volume, double price) override;
    std::optional<mt5::OrderSendResult> order_send(const mt5::TradeRequest& request) override;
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
    const SimSettings& settings() const { return settings_; }

private:
    bool ready() const;  // attached to a running terminal
    std::optional<mt5::SymbolInfo> find_symbol(const std::string& symbol) const;
    static bool carries_gold(const std::string& symbol);

    mutable std::mutex mutex_;
    std::shared_ptr<M1Source> market_;
    mutable BarBuilder bars_;
    SimSettings settings_;
    std::optional<double> feed_stop_server_time_;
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
