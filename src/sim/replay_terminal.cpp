#include "sim/replay_terminal.h"

#include <algorithm>

#include "sim/market.h"

namespace solvane::sim {

std::vector<mt5::Rate> aggregate_series(const std::vector<mt5::Rate>& m1, int period) {
    std::vector<mt5::Rate> out;
    out.reserve(m1.size() * 60 / static_cast<std::size_t>(period) + 1);
    aggregate_into(m1, period, out);
    return out;
}

std::vector<std::int64_t> replay_cycle_times(std::int64_t from, std::int64_t to, std::int64_t every_seconds,
                                             std::int64_t offset_seconds) {
    std::vector<std::int64_t> times;
    if (every_seconds <= 0) return times;
    const auto midnight = [](std::int64_t t) { return t - (((t % kDay) + kDay) % kDay); };
    std::int64_t day = midnight(from);
    std::int64_t boundary = day + ((from - day + every_seconds - 1) / every_seconds) * every_seconds;
    while (boundary <= to) {
        times.push_back(boundary + offset_seconds);
        const std::int64_t next = boundary + every_seconds;
        const std::int64_t next_day = midnight(boundary) + kDay;
        boundary = next > next_day ? next_day : next;  // the grid restarts at every midnight
    }
    return times;
}

ReplayTerminal::ReplayTerminal(std::vector<mt5::Rate> m1, std::map<int, std::vector<mt5::Rate>> overrides,
                               double point, std::string symbol)
    : point_(point), symbol_(std::move(symbol)) {
    for (int tf : {mt5::TIMEFRAME_M5, mt5::TIMEFRAME_M15, mt5::TIMEFRAME_H1, mt5::TIMEFRAME_H4, mt5::TIMEFRAME_D1}) {
        const auto it = overrides.find(tf);
        series_[tf] = it != overrides.end() ? std::move(it->second) : aggregate_series(m1, mt5::timeframe_seconds(tf));
    }
    market_ = std::make_shared<HistoryMarket>(std::move(m1), 0);
    BrokerSettings settings;
    mt5::SymbolInfo info = simulated_symbol(symbol_);
    info.point = point_;
    settings.symbols.push_back({info, true});
    broker_ = std::make_unique<SimBroker>(market_, std::move(settings));
}

std::optional<mt5::TerminalInfo> ReplayTerminal::terminal_info() {
    return mt5::TerminalInfo{true, true, "", "Solvane replay"};
}

std::optional<mt5::AccountInfo> ReplayTerminal::account_info() { return broker_->account_info(now_ms()); }

std::optional<std::vector<mt5::SymbolInfo>> ReplayTerminal::symbols_get() {
    return std::vector<mt5::SymbolInfo>{*symbol_info(symbol_)};
}

std::optional<mt5::SymbolInfo> ReplayTerminal::symbol_info(const std::string& symbol) { return broker_->symbol(symbol); }

std::optional<mt5::Tick> ReplayTerminal::symbol_info_tick(const std::string& symbol) {
    if (symbol != symbol_) return std::nullopt;
    const auto quote = quote_at(*market_, now_ms(), point_);
    if (!quote) return std::nullopt;
    mt5::Tick tick;
    tick.time_msc = quote->time_msc;
    tick.time = quote->time_msc / 1000;
    tick.bid = from_points(quote->bid, point_);
    tick.ask = from_points(quote->ask, point_);
    return tick;
}

std::optional<double> ReplayTerminal::order_calc_margin(int type, const std::string& symbol, double volume, double price) {
    return broker_->order_calc_margin(type, symbol, volume, price);
}

std::optional<mt5::OrderSendResult> ReplayTerminal::order_send(const mt5::TradeRequest& request) {
    return broker_->order_send(request, now_ms());
}

std::optional<std::vector<mt5::TradeOrder>> ReplayTerminal::orders_get(std::uint64_t ticket) {
    return broker_->orders_get(ticket, now_ms());
}

std::optional<std::vector<mt5::TradePosition>> ReplayTerminal::positions_get(std::uint64_t ticket) {
    return broker_->positions_get(ticket, now_ms());
}

std::optional<std::vector<mt5::TradeDeal>> ReplayTerminal::history_deals_get(std::uint64_t position) {
    return broker_->history_deals_get(position, now_ms());
}

std::optional<std::vector<mt5::Rate>> ReplayTerminal::copy_rates_from_pos(const std::string& symbol, int timeframe,
                                                                          int start, int count) {
    if (symbol != symbol_ || count <= 0 || start < 0) return std::nullopt;
    const auto series = series_.find(timeframe);
    const int period = mt5::timeframe_seconds(timeframe);
    if ((timeframe != mt5::TIMEFRAME_M1 && series == series_.end()) || period == 0) return std::nullopt;
    const auto& bars = timeframe == mt5::TIMEFRAME_M1 ? m1() : series->second;
    // Closed bars: opened at t with t + period <= now. Position 1 is the newest of them;
    // position 0, the forming bar, is never served here.
    const auto closed_end = std::upper_bound(bars.begin(), bars.end(), now_ - period,
                                             [](std::int64_t t, const mt5::Rate& r) { return t < r.time; });
    const std::ptrdiff_t skip = start > 0 ? start - 1 : 0;
    const std::ptrdiff_t available = closed_end - bars.begin() - skip;
    if (available <= 0) return std::nullopt;
    const std::ptrdiff_t take = std::min<std::ptrdiff_t>(available, start == 0 ? count - 1 : count);
    if (take <= 0) return std::nullopt;
    const auto last = closed_end - skip;
    return std::vector<mt5::Rate>(last - take, last);
}

}  // namespace solvane::sim
