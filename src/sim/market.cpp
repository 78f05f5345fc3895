/*
 * Supplies one-minute bars day by day, either generated from a seed or taken from a loaded
 * history, and derives quotes and longer bars from them. Days are numbered from 1970-01-01 on the
 * server clock, and a source answers for one day at a time. A minute still running is filled in by
 * laying a fixed path through its open, high, low and close, so that quotes and partial bars at
 * the same moment agree. The bar builder puts the forming bar in front of cached aggregations of
 * whole days. Bars must be in time order throughout, because lookups search by halves and
 * aggregation compares with the last bucket alone.
 */
#include "sim/market.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace solvane::sim {
namespace {

constexpr std::int64_t kFirstSyntheticDay = 17532;  // 2018-01-01
constexpr double kStartPrice = 1300.0;
constexpr double kDailyLogGrowth = 0.0003745;  // reaches about 4,400 by late 2026
// Each trading day closes 2% of the distance, in logarithms, between the price and its growth
// line.
constexpr double kAnchorReversion = 0.02;
// Standard deviation of a trading day's move in logarithms, so about 0.9% of the price.
constexpr double kAnchorVolatility = 0.009;
// Trading runs from here to midnight, which makes 1440 - 60 = 1380 bars a day.
constexpr int kOpenMinute = 60;  // 01:00 server time
constexpr int kMinutesPerDay = 1440;

// Unsigned arithmetic wraps by definition, so the same input gives the same output on every
// platform; the repeatable market rests on that.
std::uint64_t splitmix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A small deterministic generator for one stream (seed, day, purpose).
class Stream {
public:
    // The purpose keeps the streams of one day apart: anchors draw from 1 and bars from 2, so more
    // or fewer draws in one do not disturb the other.
    Stream(std::uint64_t seed, std::int64_t day, std::uint64_t purpose)
        : state_(splitmix(seed ^ splitmix(static_cast<std::uint64_t>(day) * 0x9E3779B1ULL + purpose))) {}
    // The top 53 bits fill a double's precision exactly, giving a value from 0 up to but never
    // reaching 1.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // The Box-Muller transform turns two uniform numbers into two normal ones; the second is kept
    // for the next call. What a call returns therefore depends on the calls before it.
    double normal() {
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        double u1 = uniform();
        // Zero is a possible draw, and its logarithm would make the radius infinite.
        if (u1 < 1e-300) u1 = 1e-300;
        const double u2 = uniform();
        const double r = std::sqrt(-2.0 * std::log(u1));
        spare_ = r * std::sin(2 * std::numbers::pi * u2);
        has_spare_ = true;
        return r * std::cos(2 * std::numbers::pi * u2);
    }

private:
    std::uint64_t next() { return state_ = splitmix(state_); }
    std::uint64_t state_;
    double spare_ = 0;
    bool has_spare_ = false;
};

bool is_trading_day(std::int64_t day) {
    // Monday counts as 0, so day 0 gives 3, a Thursday, and day 17532 gives 0, a Monday. The added
    // 7 keeps days before 1970 from giving a negative remainder.
    const int weekday = static_cast<int>(((day % 7) + 7 + 3) % 7);  // 1970-01-01 was a Thursday
    return weekday < 5;
}

// Volatility multiplier of a server-clock hour: quiet Asian hours, London, the New York open.
double session_factor(int hour) {
    if (hour < 9) return 0.55;
    if (hour < 10) return 0.8;
    if (hour < 13) return 1.15;
    if (hour < 15) return 0.95;
    if (hour < 18) return 1.6;
    if (hour < 21) return 1.05;
    return 0.7;
}

double round_price(double p) { return std::round(p * 100.0) / 100.0; }

}  // namespace

SyntheticMarket::SyntheticMarket(SyntheticOptions options) : options_(options) {}

std::int64_t SyntheticMarket::first_day() const { return kFirstSyntheticDay; }

// anchors_[k] is the logarithm of the opening price k days after the first day. Values are
// appended strictly in day order, so a day's price depends on the seed and not on which day was
// asked for first. The callers hold mutex_.
void SyntheticMarket::extend_anchors(std::int64_t day) {
    if (anchors_.empty()) anchors_.push_back(std::log(kStartPrice));
    while (static_cast<std::int64_t>(anchors_.size()) <= day - kFirstSyntheticDay) {
        // The day whose move leads from the last anchor to the next one; with a single anchor
        // stored, that is the first day itself.
        const std::int64_t d = kFirstSyntheticDay + static_cast<std::int64_t>(anchors_.size()) - 1;
        const double x = anchors_.back();
        const double target = std::log(kStartPrice) + kDailyLogGrowth * static_cast<double>(d - kFirstSyntheticDay);
        double next = x + kDailyLogGrowth;
        // A weekend day adds its share of growth but no random move and no pull toward the line.
        if (is_trading_day(d)) {
            Stream s(options_.seed, d, 1);
            next += kAnchorReversion * (target - x) + kAnchorVolatility * s.normal();
        }
        anchors_.push_back(next);
    }
}

// Needs a day from kFirstSyntheticDay on, as the index counts from there.
double SyntheticMarket::anchor_price(std::int64_t day) {
    extend_anchors(day);
    return std::exp(anchors_[static_cast<std::size_t>(day - kFirstSyntheticDay)]);
}

double SyntheticMarket::day_open_price(std::int64_t day) {
    std::lock_guard lock(mutex_);
    return anchor_price(day);
}

std::span<const mt5::Rate> SyntheticMarket::day_bars(std::int64_t day) {
    if (day < kFirstSyntheticDay || !is_trading_day(day)) return {};
    std::lock_guard lock(mutex_);
    return generate(day);  // a day once made stays where it is: the span outlives the lock
}

// Makes a day once and keeps it. A random walk gives raw closes, a correction bends its end to the
// next trading day's opening, and the bars are then built around the corrected closes. The order
// of the random draws is part of the result: adding or removing one changes the numbers that
// follow it in that day. The caller holds mutex_.
const std::vector<mt5::Rate>& SyntheticMarket::generate(std::int64_t day) {
    if (const auto it = days_.find(day); it != days_.end()) return it->second;
    // Skips the weekend, so Friday's close leads to Monday's opening.
    std::int64_t next_trading = day + 1;
    while (!is_trading_day(next_trading)) ++next_trading;
    const double p0 = anchor_price(day);
    const double p1 = anchor_price(next_trading);

    Stream rng(options_.seed, day, 2);
    const double gap = rng.normal() * 0.00012 * p0;  // the next day opens a little away from this close
    const double u = rng.uniform();
    // One draw picks the kind of day: 35% trend, 40% range, 25% volatile.
    const enum { Trend, Range, Volatile } regime = u < 0.35 ? Trend : (u < 0.75 ? Range : Volatile);
    // The scale of one minute's move: at a price of 1300 it is 0.325.
    const double sigma = 0.00025 * p0;
    const double base_spread = 8 + rng.uniform() * 8;
    const int n = kMinutesPerDay - kOpenMinute;

    std::vector<double> closes(static_cast<std::size_t>(n));
    double x = p0;
    int segment_left = 0;
    double drift = 0;
    const double day_sign = p1 >= p0 ? 1.0 : -1.0;
    for (int i = 0; i < n; ++i) {
        if (segment_left == 0) {
            // A segment lasts 15 to 134 minutes and holds one drift throughout.
            segment_left = 15 + static_cast<int>(rng.uniform() * 120);
            // On a trend day about 70% of the segments point the way the day is to end; on other
            // days both directions are equally likely.
            const double sign = regime == Trend ? (rng.uniform() < 0.7 ? day_sign : -day_sign)
                                                : (rng.uniform() < 0.5 ? 1.0 : -1.0);
            const double strength = regime == Trend ? 0.35 : (regime == Range ? 0.1 : 0.22);
            drift = sign * sigma * strength * (0.5 + rng.uniform());
        }
        --segment_left;
        const double season = session_factor((kOpenMinute + i) / 60);
        const double vol = regime == Volatile ? 1.3 : 1.0;
        double step = drift * season + sigma * season * vol * rng.normal();
        // A range day is pulled back each minute by 1.5% of its distance from the opening price.
        if (regime == Range) step -= 0.015 * (x - p0);
        x += step;
        closes[static_cast<std::size_t>(i)] = x;
    }
    // Bridge the day's close to the next trading day's open.
    const double correction = (p1 + gap) - closes.back();
    std::vector<mt5::Rate> bars;
    bars.reserve(static_cast<std::size_t>(n));
    double previous_close = round_price(p0);
    for (int i = 0; i < n; ++i) {
        const int minute = kOpenMinute + i;
        const double season = session_factor(minute / 60);
        mt5::Rate r;
        r.time = day * kDay + static_cast<std::int64_t>(minute) * 60;
        // Each bar opens at the close before it, so there are no jumps within the day; the first
        // opens at the day's rounded anchor price.
        r.open = previous_close;
        // The correction grows evenly: of 1380 bars the 690th takes half and the last takes all of
        // it.
        r.close = round_price(closes[static_cast<std::size_t>(i)] + correction * (i + 1) / n);
        // The added distance is never negative, and open and close are already rounded, so the
        // high cannot fall below them after rounding; the low below works the same way.
        r.high = round_price(std::max(r.open, r.close) + std::fabs(rng.normal()) * sigma * season * 0.5);
        r.low = round_price(std::min(r.open, r.close) - std::fabs(rng.normal()) * sigma * season * 0.5);
        // Wider in busy hours, and 25 points wider in the first five minutes after the opening.
        double spread = base_spread * (0.8 + 0.4 * season) + (i < 5 ? 25.0 : 0.0);
        if (rng.uniform() < 0.02) spread += rng.uniform() * 30;
        r.spread = static_cast<std::int32_t>(std::lround(spread));
        r.tick_volume = 30 + static_cast<std::int64_t>(season * 150 * (0.5 + std::fabs(rng.normal())));
        previous_close = r.close;
        bars.push_back(r);
    }
    return days_.emplace(day, std::move(bars)).first->second;
}

// Shifts its own copy of the bars before they become shared and constant; the day index must be
// built after that, from the shifted times.
HistoryMarket::HistoryMarket(std::vector<mt5::Rate> rates, std::int64_t shift_seconds) : shift_(shift_seconds) {
    for (auto& r : rates) r.time += shift_;
    rates_ = std::make_shared<const std::vector<mt5::Rate>>(std::move(rates));
    index_days();
}

HistoryMarket::HistoryMarket(std::shared_ptr<const std::vector<mt5::Rate>> rates) : rates_(std::move(rates)), shift_(0) {
    // A null pointer becomes an empty history, so the other methods can dereference rates_ without
    // testing it.
    if (!rates_) rates_ = std::make_shared<const std::vector<mt5::Rate>>();
    index_days();
}

// Every price read looks its day up: a table of where days start instead of two searches.
void HistoryMarket::index_days() {
    constexpr std::int64_t kMaxIndexedDays = 100'000;
    const auto& rates = *rates_;
    if (rates.empty()) return;
    const std::int64_t first = first_day(), last = *last_day();
    // A span this long gets no table; day_starts_ stays empty and day_bars searches the bars
    // instead.
    if (last - first >= kMaxIndexedDays) return;
    first_indexed_day_ = first;
    day_starts_.reserve(static_cast<std::size_t>(last - first + 2));
    std::size_t at = 0;
    // Goes one day past the last, so that the last day also has an end. Three bars on day 10 and
    // two on day 12 give 0, 3, 3, 5, which makes day 11 the empty stretch from 3 to 3.
    for (std::int64_t day = first; day <= last + 1; ++day) {
        while (at < rates.size() && rates[at].time < day * kDay) ++at;
        day_starts_.push_back(at);
    }
}

std::span<const mt5::Rate> HistoryMarket::day_bars(std::int64_t day) {
    const auto& rates = *rates_;
    if (!day_starts_.empty()) {
        const std::int64_t at = day - first_indexed_day_;
        // The final entry is an end and no day of its own, hence the comparison with at + 1.
        if (at < 0 || at + 1 >= static_cast<std::int64_t>(day_starts_.size())) return {};
        const auto index = static_cast<std::size_t>(at);
        return {rates.begin() + static_cast<std::ptrdiff_t>(day_starts_[index]),
                rates.begin() + static_cast<std::ptrdiff_t>(day_starts_[index + 1])};
    }
    const auto by_time = [](const mt5::Rate& r, std::int64_t t) { return r.time < t; };
    const auto begin = std::lower_bound(rates.begin(), rates.end(), day * kDay, by_time);
    const auto end = std::lower_bound(begin, rates.end(), (day + 1) * kDay, by_time);
    return {begin, end};
}

// Rounded down rather than toward zero, so a time before 1970 falls on the right day. An empty
// history gives 0 here and nothing from last_day.
std::int64_t HistoryMarket::first_day() const {
    return rates_->empty() ? 0 : static_cast<std::int64_t>(std::floor(static_cast<double>(rates_->front().time) / kDay));
}

std::optional<std::int64_t> HistoryMarket::last_day() const {
    if (rates_->empty()) return std::nullopt;
    return static_cast<std::int64_t>(std::floor(static_cast<double>(rates_->back().time) / kDay));
}

// Whole weeks keep weekdays and hours in place. The shifted last bar lands at server_now or less
// than a week after it: 10 days behind gives a shift of 14 days forward, 10 days ahead gives 7
// days back, and 3 days ahead gives none.
std::int64_t week_shift_to_present(std::int64_t last_bar_time, std::int64_t server_now) {
    constexpr std::int64_t week = 7 * kDay;
    const std::int64_t behind = server_now - last_bar_time;
    if (behind <= 0) return -((-behind) / week) * week;
    return ((behind + week - 1) / week) * week;
}

// Rounds instead of cutting off, because a quotient that ought to be whole can come out a hair
// below it.
std::int64_t to_points(double price, double point) { return std::llround(price / point); }

double from_points(std::int64_t points, double point) {
    // Dividing by a whole number of points per unit gives the nearest double to the decimal price.
    const double per_unit = std::round(1.0 / point);
    // With a point of 0.01 there are 100 per unit, and 130007 / 100 reads as 1300.07. A point that
    // does not divide 1 evenly, such as 0.3, falls through to the multiplication.
    if (per_unit >= 1 && std::fabs(per_unit - 1.0 / point) < 1e-9 * per_unit) return static_cast<double>(points) / per_unit;
    return static_cast<double>(points) * point;
}

// The price walks one point per step from the open to the nearer extreme, on to the other and then
// to the close. price_ holds the four corners and at_ the step at which each is reached. Open 100,
// high 104, low 98 and close 103 in points: the low is nearer, so the corners are 100, 98, 104,
// 103 at steps 0, 2, 8, 9.
MinutePath::MinutePath(const mt5::Rate& bar, double point) {
    const std::int64_t open = to_points(bar.open, point);
    const std::int64_t close = to_points(bar.close, point);
    // Open and close are included so that the range encloses them in points too, which keeps `up`
    // and `down` from being negative.
    const std::int64_t high = std::max({to_points(bar.high, point), open, close});
    const std::int64_t low = std::min({to_points(bar.low, point), open, close});
    const std::int64_t up = high - open;
    const std::int64_t down = open - low;
    bool high_first = up < down;
    if (up == down) high_first = high - close >= close - low;  // away from the close; a midway close: high first
    const std::int64_t first = high_first ? high : low;
    const std::int64_t second = high_first ? low : high;
    price_[0] = open;
    price_[1] = first;
    price_[2] = second;
    price_[3] = close;
    at_[0] = 0;
    at_[1] = std::abs(first - open);
    at_[2] = at_[1] + (high - low);
    at_[3] = at_[2] + std::abs(close - second);
}

// Finds the leg holding the step and counts along it. On the path 100, 98, 104, 103, step 5 lies 3
// steps into the second leg, so the price is 101. A corner belongs to both legs and gives the same
// price in either.
std::int64_t MinutePath::price(std::int64_t step) const {
    step = std::clamp<std::int64_t>(step, 0, steps());
    for (int k = 0; k < 3; ++k) {
        if (step <= at_[k + 1]) {
            const std::int64_t along = step - at_[k];
            return price_[k] + (price_[k + 1] >= price_[k] ? along : -along);
        }
    }
    return price_[3];
}

std::int64_t MinutePath::step_at(std::int64_t elapsed_ms) const {
    const std::int64_t e = std::clamp<std::int64_t>(elapsed_ms, 0, kMinuteMs);
    // Half a minute is added to round to the nearest step. With 9 steps, 30000 ms gives (270000 +
    // 30000) / 60000 = 5.
    return std::min(steps(), (e * steps() + kMinuteMs / 2) / kMinuteMs);
}

// The inverse of step_at: the earliest millisecond at which that step is reached. With 9 steps,
// step 5 gives (270000 + 8) / 9 = 30000, and at 29999 step_at still returns 4. A step beyond the
// path gives the end of the minute.
std::int64_t MinutePath::first_ms(std::int64_t step) const {
    if (step <= 0 || steps() == 0) return 0;
    if (step > steps()) return kMinuteMs;
    // The least e with (e * steps + 30000) / 60000 >= step.
    const std::int64_t need = (kMinuteMs / 2) * (2 * step - 1);
    return (need + steps() - 1) / steps();
}

// Searches the steps `from` to `to`, both included, one leg at a time, and returns -1 when the
// level is not reached.
std::int64_t MinutePath::first_at_or_below(std::int64_t level, std::int64_t from, std::int64_t to) const {
    from = std::max<std::int64_t>(from, 0);
    to = std::min(to, steps());
    for (int k = 0; k < 3 && from <= to; ++k) {
        const std::int64_t a = std::max(from, at_[k]);
        const std::int64_t b = std::min(to, at_[k + 1]);
        if (a > b) continue;
        const std::int64_t pa = price(a);
        if (pa <= level) return a;
        // Only a falling leg can come down to the level, and at one point per step it takes pa -
        // level steps. From 100 down to 98, level 99 is reached at step 1.
        if (price_[k + 1] < price_[k] && price(b) <= level) return a + (pa - level);
    }
    return -1;
}

// The mirror of first_at_or_below. On the path 100, 98, 104, 103, level 102 is met on the rising
// leg at step 2 + (102 - 98) = 6.
std::int64_t MinutePath::first_at_or_above(std::int64_t level, std::int64_t from, std::int64_t to) const {
    from = std::max<std::int64_t>(from, 0);
    to = std::min(to, steps());
    for (int k = 0; k < 3 && from <= to; ++k) {
        const std::int64_t a = std::max(from, at_[k]);
        const std::int64_t b = std::min(to, at_[k + 1]);
        if (a > b) continue;
        const std::int64_t pa = price(a);
        if (pa >= level) return a;
        if (price_[k + 1] > price_[k] && price(b) >= level) return a + (level - pa);
    }
    return -1;
}

// The legs are straight, so the highest price so far is either the present one or a corner already
// passed. At step 5 of the path 100, 98, 104, 103 it is 101, while low_until gives 98.
std::int64_t MinutePath::high_until(std::int64_t step) const {
    std::int64_t high = price(step);
    for (int k = 0; k < 3 && at_[k] <= step; ++k) high = std::max(high, price_[k]);
    return high;
}

std::int64_t MinutePath::low_until(std::int64_t step) const {
    std::int64_t low = price(step);
    for (int k = 0; k < 3 && at_[k] <= step; ++k) low = std::min(low, price_[k]);
    return low;
}

// Goes through whole milliseconds and step_at, the same rounding quote_at uses, so both give the
// same price at the same moment.
double path_price(const mt5::Rate& bar, double fraction, double point) {
    const MinutePath path(bar, point);
    const auto elapsed = std::llround(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(kMinuteMs));
    return from_points(path.price(path.step_at(elapsed)), point);
}

// The bar as it looked after `fraction` of its minute; time, open and spread stay as they are. At
// fraction 0 the high, low and close all equal the open, and the volume is 0.
mt5::Rate partial_bar(const mt5::Rate& bar, double fraction, double point) {
    const double f = std::clamp(fraction, 0.0, 1.0);
    const MinutePath path(bar, point);
    const std::int64_t step = path.step_at(std::llround(f * static_cast<double>(kMinuteMs)));
    mt5::Rate r = bar;
    r.close = from_points(path.price(step), point);
    r.high = from_points(path.high_until(step), point);
    r.low = from_points(path.low_until(step), point);
    r.tick_volume = static_cast<std::int64_t>(std::lround(static_cast<double>(bar.tick_volume) * f));
    return r;
}

namespace {

// C++ division rounds toward zero, this one rounds down: -1 ms falls on day -1 and not on day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

const auto opened_after = [](std::int64_t t, const mt5::Rate& r) { return t < r.time; };

}  // namespace

// Looks for the newest bar opened at or before the given time and prices it in points. Days
// without such a bar, such as a weekend or the hour before the opening, lead back to the day
// before; nothing is returned before the first bar of all.
std::optional<Quote> quote_at(M1Source& source, std::int64_t server_ms, double point) {
    const std::int64_t now_s = floor_div(server_ms, 1000);
    std::int64_t day = floor_div(server_ms, kDayMs);
    // A time past the end of the data starts at the last day held instead of stepping through
    // empty ones.
    if (const auto last = source.last_day(); last && day > *last) day = *last;
    for (std::int64_t d = day; d >= source.first_day(); --d) {
        const auto bars = source.day_bars(d);
        const auto after = std::upper_bound(bars.begin(), bars.end(), now_s, opened_after);
        if (after == bars.begin()) continue;
        const mt5::Rate& bar = *(after - 1);
        Quote q;
        const std::int64_t bar_ms = bar.time * 1000;
        if (server_ms < bar_ms + kMinuteMs) {
            const MinutePath path(bar, point);
            q.bid = path.price(path.step_at(server_ms - bar_ms));
            q.time_msc = server_ms;
            q.in_bar = true;
        } else {
            q.bid = to_points(bar.close, point);
            // Once the bar's minute is over, the quote is its close, stamped with the minute's
            // 59th second, so a reader can tell from the time that it is old.
            q.time_msc = (bar.time + 59) * 1000;
        }
        q.ask = q.bid + bar.spread;
        return q;
    }
    return std::nullopt;
}

bool market_open(M1Source& source, std::int64_t server_ms) {
    const std::int64_t now_s = floor_div(server_ms, 1000);
    const auto bars = source.day_bars(floor_div(server_ms, kDayMs));
    const auto after = std::upper_bound(bars.begin(), bars.end(), now_s, opened_after);
    if (after == bars.begin()) return false;
    const mt5::Rate& before = *(after - 1);
    if (now_s < before.time + 60) return true;
    // Minutes without a bar still count as open when the next bar of that day is near: bars at
    // 10:00 and 10:05 leave four missing. Before the day's first bar and after its last one ends
    // the market is closed.
    return after != bars.end() && (after->time - before.time) / 60 - 1 <= kMaxSessionGapMinutes;
}

void aggregate_into(std::span<const mt5::Rate> m1, int period, std::vector<mt5::Rate>& out) {
    for (const auto& bar : m1) {
        // The start of the period holding the bar: 607 with a period of 300 gives 600. The second
        // remainder keeps this true for negative times.
        const std::int64_t bucket = bar.time - (((bar.time % period) + period) % period);
        // Compares with the last bucket already in `out`, so bars added to a list that is not
        // empty continue it. A period without any bar gets no bucket.
        if (out.empty() || out.back().time != bucket) {
            mt5::Rate r = bar;
            r.time = bucket;
            out.push_back(r);
            continue;
        }
        auto& agg = out.back();
        agg.high = std::max(agg.high, bar.high);
        agg.low = std::min(agg.low, bar.low);
        agg.close = bar.close;
        agg.tick_volume += bar.tick_volume;
        agg.real_volume += bar.real_volume;
        agg.spread = bar.spread;
    }
}

// The same buckets and rules as aggregate_into, stored by column and without volumes.
core::BarFrame aggregate_columns(std::span<const mt5::Rate> m1, int period) {
    core::BarFrame out;
    // Exact for whole periods without gaps, plus one: 1380 bars at 300 seconds reserve 277.
    // Scattered bars may need more, and the frame then grows.
    out.reserve(m1.size() * 60 / static_cast<std::size_t>(period) + 1);
    for (const auto& bar : m1) {
        const std::int64_t bucket = bar.time - (((bar.time % period) + period) % period);
        if (out.empty() || out.time.back() != bucket) {
            out.push_back(bucket, bar.open, bar.high, bar.low, bar.close, bar.spread);
            continue;
        }
        out.high.back() = std::max(out.high.back(), bar.high);
        out.low.back() = std::min(out.low.back(), bar.low);
        out.close.back() = bar.close;
        out.spread.back() = bar.spread;
    }
    return out;
}

BarBuilder::BarBuilder(std::shared_ptr<M1Source> source) : source_(std::move(source)) {}

// Aggregates the day to its end, including minutes later than the present, so rates_from_pos must
// cut the present day at the forming bucket. The reference stays good until the cache is thinned
// at the start of a later rates_from_pos call.
const std::vector<mt5::Rate>& BarBuilder::aggregated_day(std::int64_t day, int period) {
    const auto key = std::make_pair(day, period);
    if (const auto it = cache_.find(key); it != cache_.end()) return it->second;
    std::vector<mt5::Rate> bars;
    aggregate_into(source_->day_bars(day), period, bars);
    return cache_.emplace(key, std::move(bars)).first->second;
}

// Position 0 is the newest bar, forming or not. Bars are gathered newest first until start + count
// are in hand, then returned oldest first; a short history gives fewer.
std::vector<mt5::Rate> BarBuilder::rates_from_pos(int timeframe, double server_time, int start, int count) {
    const int period = mt5::timeframe_seconds(timeframe);
    if (period <= 0 || start < 0 || count <= 0) return {};
    // Days aggregated long ago go first (made again if asked for), so that what is kept does not grow
    // with the history's length. Nothing below holds a kept day from an earlier call.
    if (cache_.size() > kCachedDays) {
        while (cache_.size() > kCachedDays / 2) cache_.erase(cache_.begin());
    }
    const std::size_t need = static_cast<std::size_t>(start) + static_cast<std::size_t>(count);
    const auto now_second = static_cast<std::int64_t>(std::floor(server_time));
    std::int64_t day = static_cast<std::int64_t>(std::floor(server_time / kDay));
    // The day after the last one holds no bars, so nothing is forming and the loop over older days
    // begins with the last day itself.
    if (const auto last = source_->last_day(); last && day > *last) day = *last + 1;

    // Working lists kept between calls: the feed check and every scan ask for bars each cycle.
    std::vector<mt5::Rate>& newest_first = newest_first_;
    newest_first.clear();
    newest_first.reserve(need);
    // The present day: the closed buckets come from the day's cached aggregation; the bucket that
    // holds `now` is built from its M1 bars opened up to now, the last one possibly still forming.
    {
        const auto bars = source_->day_bars(day);
        const std::int64_t bucket_start = now_second - (((now_second % period) + period) % period);
        const auto first_in_bucket = std::lower_bound(bars.begin(), bars.end(), bucket_start,
                                                      [](const mt5::Rate& r, std::int64_t t) { return r.time < t; });
        const auto end = std::upper_bound(first_in_bucket, bars.end(), now_second,
                                          [](std::int64_t t, const mt5::Rate& r) { return t < r.time; });
        // With no bar yet in the present bucket there is no forming bar, and position 0 falls to
        // the newest closed one.
        if (first_in_bucket != end) {
            std::vector<mt5::Rate>& visible = visible_;
            visible.assign(first_in_bucket, end);
            // The last minute is cut to what had happened by now, but only while it is running;
            // once its 60 seconds are over it counts in full.
            if (server_time < static_cast<double>(visible.back().time + 60))
                visible.back() = partial_bar(visible.back(), (server_time - static_cast<double>(visible.back().time)) / 60.0);
            std::vector<mt5::Rate>& forming = forming_;
            forming.clear();
            aggregate_into(visible, period, forming);
            newest_first.push_back(forming.back());
        }
        if (first_in_bucket != bars.begin()) {
            const auto& agg = aggregated_day(day, period);
            // Stops before the present bucket, whose cached version already contains the rest of
            // the day. At 10:07 with five-minute bars, the 10:05 bucket was built above and the
            // closed ones end with 10:00.
            const auto closed_end = std::lower_bound(agg.begin(), agg.end(), bucket_start,
                                                     [](const mt5::Rate& r, std::int64_t t) { return r.time < t; });
            for (auto it = std::make_reverse_iterator(closed_end); it != agg.rend() && newest_first.size() < need; ++it)
                newest_first.push_back(*it);
        }
    }
    for (std::int64_t d = day - 1; d >= source_->first_day() && newest_first.size() < need; --d) {
        const auto& agg = aggregated_day(d, period);
        for (auto it = agg.rbegin(); it != agg.rend() && newest_first.size() < need; ++it) newest_first.push_back(*it);
    }
    if (newest_first.size() <= static_cast<std::size_t>(start)) return {};
    // Leaves out the `start` newest while reversing: with start 1 and count 3, four bars are
    // gathered, and the fourth, third and second newest are returned in that order.
    std::vector<mt5::Rate> out(newest_first.rbegin(), newest_first.rend() - start);
    return out;
}

// Outside trading hours this is the last finished minute, since position 0 is the newest bar there
// is.
std::optional<mt5::Rate> BarBuilder::forming_m1(double server_time) {
    auto latest = rates_from_pos(mt5::TIMEFRAME_M1, server_time, 0, 1);
    if (latest.empty()) return std::nullopt;
    return latest.back();
}

}  // namespace solvane::sim
