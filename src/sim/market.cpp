#include "sim/market.h"

#include <algorithm>
#include <cmath>

namespace solvane::sim {
namespace {

constexpr std::int64_t kFirstSyntheticDay = 17532;  // 2018-01-01
constexpr double kStartPrice = 1300.0;
constexpr double kDailyLogGrowth = 0.0003745;  // reaches about 4,400 by late 2026
constexpr double kAnchorReversion = 0.02;
constexpr double kAnchorVolatility = 0.009;
constexpr int kOpenMinute = 60;  // 01:00 server time
constexpr int kMinutesPerDay = 1440;

std::uint64_t splitmix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// A small deterministic generator for one stream (seed, day, purpose).
class Stream {
public:
    Stream(std::uint64_t seed, std::int64_t day, std::uint64_t purpose)
        : state_(splitmix(seed ^ splitmix(static_cast<std::uint64_t>(day) * 0x9E3779B1ULL + purpose))) {}
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double normal() {
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        double u1 = uniform();
        if (u1 < 1e-300) u1 = 1e-300;
        const double u2 = uniform();
        const double r = std::sqrt(-2.0 * std::log(u1));
        spare_ = r * std::sin(2 * M_PI * u2);
        has_spare_ = true;
        return r * std::cos(2 * M_PI * u2);
    }

private:
    std::uint64_t next() { return state_ = splitmix(state_); }
    std::uint64_t state_;
    double spare_ = 0;
    bool has_spare_ = false;
};

bool is_trading_day(std::int64_t day) {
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

void SyntheticMarket::extend_anchors(std::int64_t day) {
    if (anchors_.empty()) anchors_.push_back(std::log(kStartPrice));
    while (static_cast<std::int64_t>(anchors_.size()) <= day - kFirstSyntheticDay) {
        const std::int64_t d = kFirstSyntheticDay + static_cast<std::int64_t>(anchors_.size()) - 1;
        const double x = anchors_.back();
        const double target = std::log(kStartPrice) + kDailyLogGrowth * static_cast<double>(d - kFirstSyntheticDay);
        double next = x + kDailyLogGrowth;
        if (is_trading_day(d)) {
            Stream s(options_.seed, d, 1);
            next += kAnchorReversion * (target - x) + kAnchorVolatility * s.normal();
        }
        anchors_.push_back(next);
    }
}

double SyntheticMarket::day_open_price(std::int64_t day) {
    extend_anchors(day);
    return std::exp(anchors_[static_cast<std::size_t>(day - kFirstSyntheticDay)]);
}

std::span<const mt5::Rate> SyntheticMarket::day_bars(std::int64_t day) {
    if (day < kFirstSyntheticDay || !is_trading_day(day)) return {};
    return generate(day);
}

const std::vector<mt5::Rate>& SyntheticMarket::generate(std::int64_t day) {
    if (const auto it = days_.find(day); it != days_.end()) return it->second;
    std::int64_t next_trading = day + 1;
    while (!is_trading_day(next_trading)) ++next_trading;
    const double p0 = day_open_price(day);
    const double p1 = day_open_price(next_trading);

    Stream rng(options_.seed, day, 2);
    const double gap = rng.normal() * 0.00012 * p0;  // the next day opens a little away from this close
    const double u = rng.uniform();
    const enum { Trend, Range, Volatile } regime = u < 0.35 ? Trend : (u < 0.75 ? Range : Volatile);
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
            segment_left = 15 + static_cast<int>(rng.uniform() * 120);
            const double sign = regime == Trend ? (rng.uniform() < 0.7 ? day_sign : -day_sign)
                                                : (rng.uniform() < 0.5 ? 1.0 : -1.0);
            const double strength = regime == Trend ? 0.35 : (regime == Range ? 0.1 : 0.22);
            drift = sign * sigma * strength * (0.5 + rng.uniform());
        }
        --segment_left;
        const double season = session_factor((kOpenMinute + i) / 60);
        const double vol = regime == Volatile ? 1.3 : 1.0;
        double step = drift * season + sigma * season * vol * rng.normal();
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
        r.open = previous_close;
        r.close = round_price(closes[static_cast<std::size_t>(i)] + correction * (i + 1) / n);
        r.high = round_price(std::max(r.open, r.close) + std::fabs(rng.normal()) * sigma * season * 0.5);
        r.low = round_price(std::min(r.open, r.close) - std::fabs(rng.normal()) * sigma * season * 0.5);
        double spread = base_spread * (0.8 + 0.4 * season) + (i < 5 ? 25.0 : 0.0);
        if (rng.uniform() < 0.02) spread += rng.uniform() * 30;
        r.spread = static_cast<std::int32_t>(std::lround(spread));
        r.tick_volume = 30 + static_cast<std::int64_t>(season * 150 * (0.5 + std::fabs(rng.normal())));
        previous_close = r.close;
        bars.push_back(r);
    }
    return days_.emplace(day, std::move(bars)).first->second;
}

HistoryMarket::HistoryMarket(std::vector<mt5::Rate> rates, std::int64_t shift_seconds)
    : rates_(std::move(rates)), shift_(shift_seconds) {
    for (auto& r : rates_) r.time += shift_;
}

std::span<const mt5::Rate> HistoryMarket::day_bars(std::int64_t day) {
    const auto by_time = [](const mt5::Rate& r, std::int64_t t) { return r.time < t; };
    const auto begin = std::lower_bound(rates_.begin(), rates_.end(), day * kDay, by_time);
    const auto end = std::lower_bound(begin, rates_.end(), (day + 1) * kDay, by_time);
    return {begin, end};
}

std::int64_t HistoryMarket::first_day() const {
    return rates_.empty() ? 0 : static_cast<std::int64_t>(std::floor(static_cast<double>(rates_.front().time) / kDay));
}

std::optional<std::int64_t> HistoryMarket::last_day() const {
    if (rates_.empty()) return std::nullopt;
    return static_cast<std::int64_t>(std::floor(static_cast<double>(rates_.back().time) / kDay));
}

std::int64_t week_shift_to_present(std::int64_t last_bar_time, std::int64_t server_now) {
    constexpr std::int64_t week = 7 * kDay;
    const std::int64_t behind = server_now - last_bar_time;
    if (behind <= 0) return -((-behind) / week) * week;
    return ((behind + week - 1) / week) * week;
}

mt5::Rate partial_bar(const mt5::Rate& bar, double fraction) {
    const double f = std::clamp(fraction, 0.0, 1.0);
    mt5::Rate r = bar;
    const double upper = bar.high - std::max(bar.open, bar.close);
    const double lower = std::min(bar.open, bar.close) - bar.low;
    r.close = round_price(bar.open + (bar.close - bar.open) * f);
    r.high = round_price(std::max(bar.open, r.close) + upper * f);
    r.low = round_price(std::min(bar.open, r.close) - lower * f);
    r.tick_volume = static_cast<std::int64_t>(std::lround(static_cast<double>(bar.tick_volume) * f));
    return r;
}

void aggregate_into(std::span<const mt5::Rate> m1, int period, std::vector<mt5::Rate>& out) {
    for (const auto& bar : m1) {
        const std::int64_t bucket = bar.time - (((bar.time % period) + period) % period);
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

BarBuilder::BarBuilder(std::shared_ptr<M1Source> source) : source_(std::move(source)) {}

const std::vector<mt5::Rate>& BarBuilder::aggregated_day(std::int64_t day, int period) {
    const auto key = std::make_pair(day, period);
    if (const auto it = cache_.find(key); it != cache_.end()) return it->second;
    std::vector<mt5::Rate> bars;
    aggregate_into(source_->day_bars(day), period, bars);
    return cache_.emplace(key, std::move(bars)).first->second;
}

std::vector<mt5::Rate> BarBuilder::rates_from_pos(int timeframe, double server_time, int start, int count) {
    const int period = mt5::timeframe_seconds(timeframe);
    if (period <= 0 || start < 0 || count <= 0) return {};
    const std::size_t need = static_cast<std::size_t>(start) + static_cast<std::size_t>(count);
    const auto now_second = static_cast<std::int64_t>(std::floor(server_time));
    std::int64_t day = static_cast<std::int64_t>(std::floor(server_time / kDay));
    if (const auto last = source_->last_day(); last && day > *last) day = *last + 1;

    std::vector<mt5::Rate> newest_first;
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
        if (first_in_bucket != end) {
            std::vector<mt5::Rate> visible(first_in_bucket, end);
            if (server_time < static_cast<double>(visible.back().time + 60))
                visible.back() = partial_bar(visible.back(), (server_time - static_cast<double>(visible.back().time)) / 60.0);
            std::vector<mt5::Rate> forming;
            aggregate_into(visible, period, forming);
            newest_first.push_back(forming.back());
        }
        if (first_in_bucket != bars.begin()) {
            const auto& agg = aggregated_day(day, period);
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
    std::vector<mt5::Rate> out(newest_first.rbegin(), newest_first.rend() - start);
    return out;
}

std::optional<mt5::Rate> BarBuilder::forming_m1(double server_time) {
    auto latest = rates_from_pos(mt5::TIMEFRAME_M1, server_time, 0, 1);
    if (latest.empty()) return std::nullopt;
    return latest.back();
}

}  // namespace solvane::sim
