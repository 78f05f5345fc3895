/*
 * Plays a stored price history back as if it were a live terminal. The constructor builds the
 * timeframes the caller did not supply from the M1 bars, keeps each series both as bars and as
 * columns, and gives quotes and the simulated broker the same market to read. Quotes, orders and
 * positions are answered for the current replay time, and bar requests go through closed_range, so
 * a bar is returned only once its period has ended. The free functions and the schedule class work
 * out cycle times and check timeframe files against the M1 history.
 */
#include "sim/replay_terminal.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "core/clock.h"
#include "core/files.h"
#include "sim/history_file.h"
#include "sim/market.h"

namespace solvane::sim {

std::vector<mt5::Rate> aggregate_series(const std::vector<mt5::Rate>& m1, int period) {
    std::vector<mt5::Rate> out;
    // An estimate for a history without gaps: 1440 M1 bars at a period of 300 reserve 289 places.
    // The period must not be zero.
    out.reserve(m1.size() * 60 / static_cast<std::size_t>(period) + 1);
    aggregate_into(m1, period, out);
    return out;
}

namespace {

// The second modulo keeps the remainder positive for times before 1970: -1 gives -86400, not 0.
std::int64_t midnight(std::int64_t t) { return t - (((t % kDay) + kDay) % kDay); }

std::string time_text(std::int64_t t) { return core::iso_seconds(core::naive_from_epoch(t)); }

}  // namespace

ReplayCycleTimes::ReplayCycleTimes(std::int64_t from, std::int64_t to, std::int64_t every_seconds,
                                   std::int64_t offset_seconds)
    : to_(to), every_(every_seconds), offset_(offset_seconds) {
    const std::int64_t day = midnight(from);
    // Rounds up to the grid counted from midnight: with 900 seconds, a start at 10:07 gives 10:15,
    // and a start at 10:15 stays there. A step of zero or less puts the boundary past the end, so
    // next() returns nothing.
    boundary_ = every_ > 0 ? day + ((from - day + every_ - 1) / every_) * every_ : to + 1;
}

std::optional<std::int64_t> ReplayCycleTimes::next() {
    // The end limits the boundary before the offset is added, so a returned time can lie up to the
    // offset beyond it.
    if (boundary_ > to_) return std::nullopt;
    const std::int64_t time = boundary_ + offset_;
    const std::int64_t next = boundary_ + every_;
    const std::int64_t next_day = midnight(boundary_) + kDay;
    // This matters when the step does not divide a day: with 7 hours, 21:00 is followed by 00:00,
    // not 04:00.
    boundary_ = next > next_day ? next_day : next;  // the grid restarts at every midnight
    return time;
}

// Moves to the first boundary at or after t and returns how many were passed over, by arithmetic
// instead of stepping. Here t is compared with the boundaries themselves, without the offset.
std::int64_t ReplayCycleTimes::pass_until(std::int64_t t) {
    if (every_ <= 0 || boundary_ >= t) return 0;
    // Minutes of the grid (restarting at every midnight) before `x`.
    const std::int64_t per_day = (kDay + every_ - 1) / every_;
    // Only differences of this count are used. With 7 hours a day has 4 boundaries, so going from
    // 21:00 to 08:00 the next day passes 4 + 2 - 3 = 3: 21:00, 00:00 and 07:00.
    const auto before = [&](std::int64_t x) {
        const std::int64_t day = midnight(x);
        return (day / kDay) * per_day + (x - day + every_ - 1) / every_;
    };
    const std::int64_t passed = before(t) - before(boundary_);
    const std::int64_t day = midnight(t);
    // Capped at the next midnight, as in next(): with 7 hours, 22:00 would otherwise round up to
    // 28:00.
    boundary_ = std::min(day + ((t - day + every_ - 1) / every_) * every_, day + kDay);
    return passed;
}

std::vector<std::int64_t> replay_cycle_times(std::int64_t from, std::int64_t to, std::int64_t every_seconds,
                                             std::int64_t offset_seconds) {
    std::vector<std::int64_t> times;
    ReplayCycleTimes schedule(from, to, every_seconds, offset_seconds);
    while (const auto t = schedule.next()) times.push_back(*t);
    return times;
}

// Returns the first reason the bars cannot belong to the timeframe, or nothing when they pass. The
// bars must be oldest first, and an empty series passes.
std::optional<std::string> series_problem(const std::vector<mt5::Rate>& bars, int period, std::string_view timeframe,
                                          const std::vector<mt5::Rate>& m1) {
    if (bars.empty() || period <= 0) return std::nullopt;
    const std::string name(timeframe);
    std::int64_t closest = 0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        if (bars[i].time % period != 0) {
            return "its bar of " + time_text(bars[i].time) + " does not open on the " + name +
                   " grid: the file does not hold " + name + " bars";
        }
        if (i > 0) {
            const std::int64_t gap = bars[i].time - bars[i - 1].time;
            if (closest == 0 || gap < closest) closest = gap;
        }
    }
    // Closed hours and missing bars only widen gaps, so the smallest gap shows the real spacing.
    // H1 bars given as M5 pass the grid test but are caught here, 60 minutes against 5. A single
    // bar has no gap and skips this test.
    if (closest != 0 && closest != period) {
        return "its bars are " + std::to_string(closest / 60) + " minutes apart, not the " + std::to_string(period / 60) +
               " minutes of " + name + ": the file does not hold " + name + " bars";
    }
    if (!m1.empty()) {
        const std::int64_t begin = bars.front().time, end = bars.back().time + period;
        const std::int64_t m1_begin = m1.front().time, m1_end = m1.back().time + 60;
        // Both ranges exclude their end, so ranges that merely touch count as outside, while a
        // partial overlap is accepted.
        if (end <= m1_begin || begin >= m1_end) {
            return "its bars run from " + time_text(begin) + " to " + time_text(end) + ", outside the M1 bars (" +
                   time_text(m1_begin) + " to " + time_text(m1_end) + ")";
        }
    }
    return std::nullopt;
}

ReplayTerminal::ReplayTerminal(std::vector<mt5::Rate> m1, std::map<int, std::vector<mt5::Rate>> overrides,
                               double point, std::string symbol)
    : point_(point), symbol_(std::move(symbol)) {
    // Must run before m1 is moved into the market below. Overrides for timeframes not in this list
    // are ignored.
    for (int tf : {mt5::TIMEFRAME_M5, mt5::TIMEFRAME_M15, mt5::TIMEFRAME_H1, mt5::TIMEFRAME_H4, mt5::TIMEFRAME_D1}) {
        const auto it = overrides.find(tf);
        series_[tf] = it != overrides.end() ? std::move(it->second) : aggregate_series(m1, mt5::timeframe_seconds(tf));
    }
    market_ = std::make_shared<HistoryMarket>(std::move(m1), 0);
    auto columns = std::make_shared<std::map<int, core::BarFrame>>();
    (*columns)[mt5::TIMEFRAME_M1] = mt5::to_columns(market_->rates());
    // Rows keep the order of the bars, so an index range found in a series also fits its columns.
    for (const auto& [tf, rates] : series_) (*columns)[tf] = mt5::to_columns(rates);
    columns_ = std::move(columns);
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
    // The quote's own time, which stays at the last bar's final second while no bar covers the
    // replay time.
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

// M1 is not kept in series_, so it is answered separately. A timeframe without a series gives
// null.
const std::vector<mt5::Rate>* ReplayTerminal::bars_of(int timeframe) const {
    if (timeframe == mt5::TIMEFRAME_M1) return &m1();
    const auto series = series_.find(timeframe);
    return series == series_.end() ? nullptr : &series->second;
}

std::optional<std::vector<mt5::Rate>> ReplayTerminal::copy_rates_from_pos(const std::string& symbol, int timeframe,
                                                                          int start, int count) {
    if (symbol != symbol_ || count <= 0 || start < 0) return std::nullopt;
    const auto* bars = bars_of(timeframe);
    const int period = mt5::timeframe_seconds(timeframe);
    if (!bars || period == 0) return std::nullopt;
    return closed_bars(*bars, now_, period, start, count);
}

std::optional<mt5::RateColumns> ReplayTerminal::rate_columns_from_pos(const std::string& symbol, int timeframe,
                                                                      int start, int count) {
    if (symbol != symbol_ || count <= 0 || start < 0) return std::nullopt;
    const auto* bars = bars_of(timeframe);
    const int period = mt5::timeframe_seconds(timeframe);
    const auto columns = columns_->find(timeframe);
    if (!bars || period == 0 || columns == columns_->end()) return std::nullopt;
    const auto range = closed_range(*bars, now_, period, start, count);
    // Unlike copy_rates_from_pos, this tells an empty range apart from an unknown symbol or
    // timeframe.
    if (!range) return mt5::RateColumns{};  // kept, but no bar in the asked range
    // The shared columns go along with the view, which refers to their rows instead of copying
    // them.
    return mt5::RateColumns{core::BarView(columns->second).rows(range->first, range->second), columns_};
}

// Turns terminal positions into a first index and a length within bars, which must be oldest
// first. Position 0 is the forming bar and position 1 the newest closed one. With 100 closed bars,
// start 3 and count 10 give indexes 88 to 97.
std::optional<std::pair<std::size_t, std::size_t>> closed_range(const std::vector<mt5::Rate>& bars, std::int64_t now,
                                                                int period, int start, int count) {
    // A bar is closed when its opening time plus the period is not after now: at 10:07 the newest
    // closed M5 bar is the one of 10:00.
    const auto closed_end = std::upper_bound(bars.begin(), bars.end(), now - period,
                                             [](std::int64_t t, const mt5::Rate& r) { return t < r.time; });
    const std::ptrdiff_t skip = start > 0 ? start - 1 : 0;
    const std::ptrdiff_t available = closed_end - bars.begin() - skip;
    if (available <= 0) return std::nullopt;
    // From position 0 the forming bar uses up one of the requested bars but is not returned, so a
    // count of 10 gives at most 9 and a count of 1 gives nothing.
    const std::ptrdiff_t take = std::min<std::ptrdiff_t>(available, start == 0 ? count - 1 : count);
    if (take <= 0) return std::nullopt;
    const std::ptrdiff_t last = (closed_end - bars.begin()) - skip;
    return std::pair<std::size_t, std::size_t>(static_cast<std::size_t>(last - take), static_cast<std::size_t>(take));
}

std::optional<std::vector<mt5::Rate>> closed_bars(const std::vector<mt5::Rate>& bars, std::int64_t now, int period,
                                                  int start, int count) {
    const auto range = closed_range(bars, now, period, start, count);
    if (!range) return std::nullopt;
    const auto first = bars.begin() + static_cast<std::ptrdiff_t>(range->first);
    return std::vector<mt5::Rate>(first, first + static_cast<std::ptrdiff_t>(range->second));
}

// Also replaces each list of paths in files with the list the reader reports, so the caller sees
// the change. Throws std::invalid_argument at the first timeframe whose bars fail series_problem.
std::map<int, std::vector<mt5::Rate>> read_timeframe_files(std::map<int, std::vector<std::string>>& files,
                                                           const std::vector<mt5::Rate>& m1) {
    std::map<int, std::vector<mt5::Rate>> out;
    for (auto& [tf, paths] : files) {
        auto history = read_history_files(paths);
        paths = history.files;
        auto rates = std::move(history.rates);
        const std::string name = tf == mt5::TIMEFRAME_H1 ? "H1" : tf == mt5::TIMEFRAME_M15 ? "M15" : "M5";
        if (const auto problem = series_problem(rates, mt5::timeframe_seconds(tf), name, m1)) {
            std::string flag = "--" + name;
            // The cast is needed because std::tolower is undefined for negative char values.
            // "--H1" becomes "--h1".
            for (char& c : flag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            throw std::invalid_argument(flag + " " + files_text(paths) + ": " + *problem);
        }
        out[tf] = std::move(rates);
    }
    return out;
}

}  // namespace solvane::sim
