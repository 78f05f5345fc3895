#include "sim/sim_terminal.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/clock.h"

namespace solvane::sim {

SimTerminal::SimTerminal(std::shared_ptr<M1Source> market, SimSettings settings)
    : market_(market), bars_(market), settings_(std::move(settings)) {
    if (settings_.feed_stopped_minutes) feed_stop_server_time_ = server_time_now() - *settings_.feed_stopped_minutes * 60.0;
}

double SimTerminal::server_time_now() const {
    const double utc = std::chrono::duration<double>(core::now_utc().time_since_epoch()).count();
    const double server = utc + settings_.server_offset_hours * 3600.0;
    return feed_stop_server_time_ ? std::min(server, *feed_stop_server_time_) : server;
}

bool SimTerminal::ready() const { return attached_ && process_running_; }

bool SimTerminal::carries_gold(const std::string& symbol) {
    std::string upper = symbol;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return upper.find("XAU") != std::string::npos;
}

std::optional<mt5::SymbolInfo> SimTerminal::find_symbol(const std::string& symbol) const {
    if (std::find(settings_.symbols.begin(), settings_.symbols.end(), symbol) == settings_.symbols.end())
        return std::nullopt;
    mt5::SymbolInfo info;
    info.name = symbol;
    if (carries_gold(symbol)) {
        info.point = 0.01;
        info.digits = 2;
        info.volume_min = 0.01;
        info.volume_max = 200.0;
        info.volume_step = 0.01;
        info.trade_contract_size = 100.0;
    } else {
        info.point = 0.00001;
        info.digits = 5;
        info.volume_min = 0.01;
        info.volume_max = 200.0;
        info.volume_step = 0.01;
        info.trade_contract_size = 100000.0;
    }
    return info;
}

bool SimTerminal::initialize() {
    std::lock_guard lock(mutex_);
    process_running_ = true;  // like the client library, attaching starts a stopped terminal
    attached_ = true;
    return true;
}

void SimTerminal::shutdown() {
    std::lock_guard lock(mutex_);
    attached_ = false;
}

std::optional<mt5::TerminalInfo> SimTerminal::terminal_info() {
    std::lock_guard lock(mutex_);
    if (!attached_) return std::nullopt;
    return mt5::TerminalInfo{process_running_, true, SIM_TERMINAL_FOLDER, "Solvane simulated terminal"};
}

std::optional<mt5::AccountInfo> SimTerminal::account_info() {
    std::lock_guard lock(mutex_);
    if (!ready()) return std::nullopt;
    mt5::AccountInfo info;
    info.login = 10000001;
    info.balance = settings_.balance;
    info.equity = settings_.balance;
    info.margin = 0;
    info.margin_free = settings_.balance;
    info.leverage = settings_.leverage;
    info.currency = "USD";
    return info;
}

std::optional<std::vector<mt5::SymbolInfo>> SimTerminal::symbols_get() {
    std::lock_guard lock(mutex_);
    if (!ready()) return std::nullopt;
    std::vector<mt5::SymbolInfo> out;
    for (const auto& name : settings_.symbols) out.push_back(*find_symbol(name));
    return out;
}

std::optional<mt5::SymbolInfo> SimTerminal::symbol_info(const std::string& symbol) {
    std::lock_guard lock(mutex_);
    if (!ready()) return std::nullopt;
    return find_symbol(symbol);
}

bool SimTerminal::symbol_select(const std::string& symbol, bool) {
    std::lock_guard lock(mutex_);
    return ready() && find_symbol(symbol).has_value();
}

std::optional<mt5::Tick> SimTerminal::symbol_info_tick(const std::string& symbol) {
    std::lock_guard lock(mutex_);
    if (!ready() || !find_symbol(symbol) || !carries_gold(symbol)) return std::nullopt;
    const double now = server_time_now();
    const auto bar = bars_.forming_m1(now);
    if (!bar) return std::nullopt;
    mt5::Tick tick;
    const bool forming = now < static_cast<double>(bar->time + 60);
    tick.time = forming ? static_cast<std::int64_t>(std::floor(now)) : bar->time + 59;
    tick.time_msc = forming ? static_cast<std::int64_t>(std::floor(now * 1000)) : tick.time * 1000;
    tick.bid = bar->close;
    tick.ask = std::round((bar->close + bar->spread * 0.01) * 100.0) / 100.0;
    tick.last = 0;
    return tick;
}

std::optional<std::vector<mt5::Rate>> SimTerminal::copy_rates_from_pos(const std::string& symbol, int timeframe,
                                                                       int start, int count) {
    std::lock_guard lock(mutex_);
    if (!ready() || !find_symbol(symbol) || !carries_gold(symbol)) return std::nullopt;
    if (mt5::timeframe_seconds(timeframe) == 0) return std::nullopt;
    auto rates = bars_.rates_from_pos(timeframe, server_time_now(), start, count);
    if (rates.empty()) return std::nullopt;
    return rates;
}

std::optional<double> SimTerminal::order_calc_margin(int, const std::string& symbol, double volume, double price) {
    std::lock_guard lock(mutex_);
    if (!ready()) return std::nullopt;
    const auto info = find_symbol(symbol);
    if (!info || settings_.leverage <= 0) return std::nullopt;
    return volume * info->trade_contract_size * price / settings_.leverage;
}

std::optional<mt5::OrderSendResult> SimTerminal::order_send(const mt5::TradeRequest&) {
    std::lock_guard lock(mutex_);
    if (!ready()) return std::nullopt;
    mt5::OrderSendResult result;
    result.retcode = mt5::TRADE_RETCODE_TRADE_DISABLED;
    result.comment = "Trade disabled";
    return result;
}

std::optional<std::vector<mt5::TradeOrder>> SimTerminal::orders_get(std::uint64_t) {
    std::lock_guard lock(mutex_);
    if (!ready()) return std::nullopt;
    return std::vector<mt5::TradeOrder>{};
}

std::optional<std::vector<mt5::TradePosition>> SimTerminal::positions_get(std::uint64_t) {
    std::lock_guard lock(mutex_);
    if (!ready()) return std::nullopt;
    return std::vector<mt5::TradePosition>{};
}

std::optional<std::vector<mt5::TradeDeal>> SimTerminal::history_deals_get(std::uint64_t) {
    std::lock_guard lock(mutex_);
    if (!ready()) return std::nullopt;
    return std::vector<mt5::TradeDeal>{};
}

void SimTerminal::kill_process() {
    std::lock_guard lock(mutex_);
    process_running_ = false;
    attached_ = false;
}

void SimTerminal::launch_process() {
    std::lock_guard lock(mutex_);
    process_running_ = true;
}

bool SimTerminal::process_running() const {
    std::lock_guard lock(mutex_);
    return process_running_;
}

bool SimTerminal::attached() const {
    std::lock_guard lock(mutex_);
    return attached_;
}

process_control::KillResult SimProcessControl::kill_image(const std::string& image_name) {
    if (image_name == "terminal64.exe") terminal_->kill_process();
    return process_control::KillResult{true, "", ""};
}

std::optional<std::string> SimProcessControl::launch_detached(const std::string& path) {
    if (path != SIM_TERMINAL_EXECUTABLE) return "không có tệp " + path;
    terminal_->launch_process();
    return std::nullopt;
}

bool SimProcessControl::file_exists(const std::string& path) { return path == SIM_TERMINAL_EXECUTABLE; }

}  // namespace solvane::sim
