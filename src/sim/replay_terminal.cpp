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
    series_[mt5::TIMEFRAME_M1] = std::move(m1);
}

std::optional<mt5::TerminalInfo> ReplayTerminal::terminal_info() {
    return mt5::TerminalInfo{true, true, "", "Solvane replay"};
}

std::optional<mt5::AccountInfo> ReplayTerminal::account_info() {
    return mt5::AccountInfo{1, 10000, 10000, 0, 10000, 500, "USD"};
}

std::optional<std::vector<mt5::SymbolInfo>> ReplayTerminal::symbols_get() {
    return std::vector<mt5::SymbolInfo>{*symbol_info(symbol_)};
}

std::optional<mt5::SymbolInfo> ReplayTerminal::symbol_info(const std::string& symbol) {
    if (symbol != symbol_) return std::nullopt;
    return mt5::SymbolInfo{symbol_, point_, 2, 0.01, 200, 0.01, 100};
}

std::optional<mt5::Tick> ReplayTerminal::symbol_info_tick(const std::string& symbol) {
    if (symbol != symbol_) return std::nullopt;
    const auto& bars = m1();
    // The last M1 bar opened at or before now.
    const auto it = std::upper_bound(bars.begin(), bars.end(), now_,
                                     [](std::int64_t t, const mt5::Rate& r) { return t < r.time; });
    if (it == bars.begin()) return std::nullopt;
    const mt5::Rate& bar = *(it - 1);
    const bool forming = now_ < bar.time + 60;
    mt5::Tick tick;
    tick.time = forming ? now_ : bar.time + 59;
    tick.bid = forming ? bar.open : bar.close;
    tick.ask = tick.bid + bar.spread * point_;
    tick.time_msc = tick.time * 1000;
    return tick;
}

std::optional<std::vector<mt5::Rate>> ReplayTerminal::copy_rates_from_pos(const std::string& symbol, int timeframe,
                                                                          int start, int count) {
    if (symbol != symbol_ || count <= 0 || start < 0) return std::nullopt;
    const auto series = series_.find(timeframe);
    const int period = mt5::timeframe_seconds(timeframe);
    if (series == series_.end() || period == 0) return std::nullopt;
    const auto& bars = series->second;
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
