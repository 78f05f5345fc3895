/*
 * Forwards each free function to the one installed terminal and converts its bars from rows to
 * columns. A forwarded call goes through call(), which holds g_call_mutex for the whole operation,
 * so a slow request on one thread delays the others. set_terminal() has to run first, since
 * forwarding without a terminal throws. The timeframe and bar helpers at the end touch no shared
 * state and take no lock.
 */
#include "terminal/mt5.h"

#include <mutex>
#include <stdexcept>

namespace solvane::mt5 {
namespace {

std::mutex g_install_mutex;          // guards g_terminal
// Recursive, so a terminal method that calls back into these functions on the same thread does not
// deadlock.
std::recursive_mutex g_call_mutex;  // serialises terminal calls across threads
std::shared_ptr<Terminal> g_terminal;
// The installed terminal as the calls use it: replaced only under both locks, so that it stays
// alive through every call made under g_call_mutex.
Terminal* g_calling = nullptr;

// The plain auto return type yields a value, never a reference, so the result stays usable after
// the lock is released. Exceptions from the terminal pass through and release the lock too.
template <typename F>
auto call(F&& f) {
    std::lock_guard lock(g_call_mutex);
    if (!g_calling) throw std::runtime_error("no terminal installed");
    return f(*g_calling);
}

}  // namespace

// Passing null uninstalls: g_calling becomes null and later forwarded calls throw. The call lock
// comes first so that, while this waits for a long request, installed_terminal() can still take
// the other lock. The previous terminal is handed back rather than released here, so its
// destructor does not run under these locks.
std::shared_ptr<Terminal> set_terminal(std::shared_ptr<Terminal> terminal) {
    // After the call in progress on another thread, if any: the terminal it uses stays until then.
    std::lock_guard call_lock(g_call_mutex);
    std::lock_guard lock(g_install_mutex);
    auto previous = std::move(g_terminal);
    g_terminal = std::move(terminal);
    g_calling = g_terminal.get();
    return previous;
}

std::shared_ptr<Terminal> installed_terminal() {
    std::lock_guard lock(g_install_mutex);
    return g_terminal;
}

bool initialize() { return call([](Terminal& t) { return t.initialize(); }); }
void shutdown() { call([](Terminal& t) { t.shutdown(); return 0; }); }
std::optional<TerminalInfo> terminal_info() { return call([](Terminal& t) { return t.terminal_info(); }); }
std::optional<AccountInfo> account_info() { return call([](Terminal& t) { return t.account_info(); }); }
std::optional<std::vector<SymbolInfo>> symbols_get() { return call([](Terminal& t) { return t.symbols_get(); }); }
std::optional<SymbolInfo> symbol_info(const std::string& symbol) {
    return call([&](Terminal& t) { return t.symbol_info(symbol); });
}
bool symbol_select(const std::string& symbol, bool enable) {
    return call([&](Terminal& t) { return t.symbol_select(symbol, enable); });
}
std::optional<Tick> symbol_info_tick(const std::string& symbol) {
    return call([&](Terminal& t) { return t.symbol_info_tick(symbol); });
}
std::optional<std::vector<Rate>> copy_rates_from_pos(const std::string& symbol, int timeframe, int start, int count) {
    return call([&](Terminal& t) { return t.copy_rates_from_pos(symbol, timeframe, start, count); });
}
std::optional<RateColumns> rate_columns_from_pos(const std::string& symbol, int timeframe, int start, int count) {
    return call([&](Terminal& t) { return t.rate_columns_from_pos(symbol, timeframe, start, count); });
}
std::optional<double> order_calc_margin(int type, const std::string& symbol, double volume, double price) {
    return call([&](Terminal& t) { return t.order_calc_margin(type, symbol, volume, price); });
}
std::optional<OrderSendResult> order_send(const TradeRequest& request) {
    return call([&](Terminal& t) { return t.order_send(request); });
}
SendOutcome order_send_outcome(const TradeRequest& request) {
    return call([&](Terminal& t) { return t.order_send_outcome(request); });
}
// The call lock ends with this call, so only the returned token spans the reads and sends that
// follow.
std::shared_ptr<void> hold_account() {
    return call([](Terminal& t) { return t.hold_account(); });
}
std::optional<std::vector<TradeOrder>> orders_get(std::uint64_t ticket) {
    return call([&](Terminal& t) { return t.orders_get(ticket); });
}
std::optional<std::vector<TradePosition>> positions_get(std::uint64_t ticket) {
    return call([&](Terminal& t) { return t.positions_get(ticket); });
}
std::optional<std::vector<TradeDeal>> history_deals_get(std::uint64_t position) {
    return call([&](Terminal& t) { return t.history_deals_get(position); });
}

// A table is needed because the constants are not all minute counts: M15 is 15 and gives 900, but
// H1 is 16385 and gives 3600. Check for 0 before dividing by the result.
int timeframe_seconds(int timeframe) {
    switch (timeframe) {
        case TIMEFRAME_M1: return 60;
        case TIMEFRAME_M5: return 300;
        case TIMEFRAME_M15: return 900;
        case TIMEFRAME_M30: return 1800;
        case TIMEFRAME_H1: return 3600;
        case TIMEFRAME_H4: return 14400;
        case TIMEFRAME_D1: return 86400;
        default: return 0;
    }
}

// Resizing every column first keeps them equally long and drops old rows: a frame of 500 bars
// refilled with 300 ends at 300. Both volume fields of a rate are left out.
void copy_rates(const std::vector<Rate>& rates, core::BarFrame& frame) {
    const std::size_t n = rates.size();
    frame.time.resize(n); frame.open.resize(n); frame.high.resize(n); frame.low.resize(n); frame.close.resize(n);
    frame.spread.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& r = rates[i];
        frame.time[i] = r.time;
        frame.open[i] = r.open;
        frame.high[i] = r.high;
        frame.low[i] = r.low;
        frame.close[i] = r.close;
        frame.spread[i] = r.spread;
    }
}

core::BarFrame to_columns(const std::vector<Rate>& rates) {
    core::BarFrame frame;
    copy_rates(rates, frame);
    return frame;
}

}  // namespace solvane::mt5
