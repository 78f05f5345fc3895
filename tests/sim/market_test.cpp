/*
 * Checks that M1 bars turn into higher timeframes, prices within a minute, replayed days and
 * parsed histories by fixed rules. Hand-made bars go through ListSource into BarBuilder, which
 * picks the buckets up to a given time and cuts the forming minute short; the MinutePath tests pin
 * down the route of price that this cut follows. Where a few worked numbers would cover too
 * little, a test computes the expected result in a plainer way (a fresh builder, a linear scan,
 * single steps) and compares. The reader tests compare whole exception messages, so changing the
 * wording breaks them. Random input comes from fixed seeds.
 */
#include "sim/market.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cmath>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "core/clock.h"
#include "sim/history_file.h"
#include "support/environment.h"
#include "support/portable.h"

namespace solvane::sim {
namespace {

// Days are counted from 1970-01-01, a Thursday: 20801 = 7 * 2971 + 4, and four days after a
// Thursday is a Monday. Multiplied by kDay it gives that day's midnight in seconds. The weekend
// checks at +5 and +6 depend on this being a Monday.
constexpr std::int64_t kMonday = 20801;  // 2026-12-14, a Monday (server day index)

// A tiny source with hand-made M1 bars.
class ListSource : public M1Source {
public:
    // The shift of 0 keeps the times as given. The overrides pass straight through to
    // HistoryMarket, so the builder tests also lean on its day lookup, which the HistoryReplay
    // tests check by themselves.
    explicit ListSource(std::vector<mt5::Rate> rates) : market_(std::move(rates), 0) {}
    std::span<const mt5::Rate> day_bars(std::int64_t day) override { return market_.day_bars(day); }
    std::int64_t first_day() const override { return market_.first_day(); }
    std::optional<std::int64_t> last_day() const override { return market_.last_day(); }

private:
    HistoryMarket market_;
};

// The fixed tick volume of 5 makes a merged bar's volume count its minutes: five M1 bars give 25.
// Nothing here checks that h and l enclose o and c, so callers must see to it.
mt5::Rate bar(std::int64_t t, double o, double h, double l, double c, int spread = 10) {
    return mt5::Rate{t, o, h, l, c, 5, spread, 0};
}

TEST(BarBuilder, FormingBarAndAggregationBoundaries) {
    const std::int64_t t0 = kMonday * kDay + 10 * 3600;  // 10:00 server
    std::vector<mt5::Rate> m1;
    // Prices and spread grow with i, so a value in a merged bar shows which minute it came from.
    // The 10:05 bucket holds i = 5 to 9: open 100 + 5, high 101 + 9, low 99 + 5, close 100.5 + 9.
    for (int i = 0; i < 12; ++i) m1.push_back(bar(t0 + i * 60, 100 + i, 101 + i, 99 + i, 100.5 + i, 10 + i));
    BarBuilder builder(std::make_shared<ListSource>(m1));

    // At 10:11:30 the 10:11 bar is half formed; M5 buckets are 10:00, 10:05, 10:10 (forming).
    const double now = static_cast<double>(t0 + 11 * 60 + 30);
    // Ten bars are asked for but twelve minutes fill just three buckets. The result runs from
    // oldest to newest, so position 0 is the back of the vector.
    const auto m5 = builder.rates_from_pos(mt5::TIMEFRAME_M5, now, 0, 10);
    ASSERT_EQ(m5.size(), 3u);
    EXPECT_EQ(m5[0].time, t0);
    EXPECT_EQ(m5[1].time, t0 + 300);
    EXPECT_EQ(m5[1].open, 105);
    EXPECT_EQ(m5[1].high, 110);
    EXPECT_EQ(m5[1].low, 104);
    EXPECT_EQ(m5[1].close, 109.5);
    EXPECT_EQ(m5[1].spread, 19);  // the spread of the bucket's last M1 bar
    EXPECT_EQ(m5[1].tick_volume, 25);
    EXPECT_EQ(m5[2].time, t0 + 600);
    // Half-way along the 10:11 bar's path 111 -> 110 -> 112 -> 111.5 (its extremes lie equally far
    // from the open, so it goes first to the low, away from the close): 175 of 350 steps.
    EXPECT_EQ(m5[2].close, 110.75);

    // Position 1 is the last closed bar, never the forming one.
    const auto closed = builder.rates_from_pos(mt5::TIMEFRAME_M1, now, 1, 500);
    ASSERT_EQ(closed.size(), 11u);  // history shorter than asked
    EXPECT_EQ(closed.back().time, t0 + 10 * 60);
    EXPECT_EQ(closed.front().time, t0);
    // Positions 0 to 11 exist here, so 12 starts beyond the oldest bar, and a time before the
    // first bar has nothing to count back from. Both must give an empty result, not an error.
    EXPECT_TRUE(builder.rates_from_pos(mt5::TIMEFRAME_M1, now, 12, 5).empty());
    EXPECT_TRUE(builder.rates_from_pos(mt5::TIMEFRAME_M1, static_cast<double>(t0 - 60), 0, 5).empty());

    // After the last bar (market closed) position 0 is that last bar, whole.
    const auto latest = builder.forming_m1(static_cast<double>(t0 + 3600));
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->time, t0 + 11 * 60);
    EXPECT_EQ(latest->close, 111.5);
}

TEST(BarBuilder, HourAndDayBarsSpanDays) {
    std::vector<mt5::Rate> m1;
    // One M1 bar per hour from 01:00 to 23:00 makes 23 a day, with hour 0 left empty.
    for (std::int64_t day : {kMonday, kMonday + 1})
        for (int h = 1; h < 24; ++h) m1.push_back(bar(day * kDay + h * 3600, 10, 11, 9, 10.5));
    BarBuilder builder(std::make_shared<ListSource>(m1));
    const double now = static_cast<double>((kMonday + 1) * kDay + 23 * 3600 + 30);
    // There are 46 hourly bars, and now, 23:00:30 on the second day, falls in the last of them.
    // Starting at position 1 skips it, which leaves 45.
    EXPECT_EQ(builder.rates_from_pos(mt5::TIMEFRAME_H1, now, 1, 500).size(), 45u);
    const auto h4 = builder.rates_from_pos(mt5::TIMEFRAME_H4, now, 0, 500);
    ASSERT_EQ(h4.size(), 12u);
    // The first M1 bar is at 01:00, yet the bucket is stamped 00:00: a bucket carries the start of
    // its clock interval, not the time of its first bar. Starts at 0, 4, 8, 12, 16 and 20 give 6
    // buckets a day, 12 in all.
    EXPECT_EQ(h4[0].time, kMonday * kDay);
    EXPECT_EQ(h4[1].time, kMonday * kDay + 4 * 3600);
    const auto d1 = builder.rates_from_pos(mt5::TIMEFRAME_D1, now, 0, 500);
    ASSERT_EQ(d1.size(), 2u);
    EXPECT_EQ(d1[1].time, (kMonday + 1) * kDay);
}

// A builder that has asked for many days keeps only the newer ones: what it gives is still what a
// builder that never let a day go gives, forward through the history and back to its start.
TEST(BarBuilder, DaysLetGoAreMadeAgainTheSame) {
    std::vector<mt5::Rate> m1;
    constexpr int kDays = 300;
    // A bar every 7 minutes makes 206 a day and leaves holes between them. The day enters the
    // price through the modulus, so a bar remade from the neighbouring day would differ.
    for (std::int64_t day = kMonday; day < kMonday + kDays; ++day)
        for (int m = 0; m < 24 * 60; m += 7) {
            const double base = 2000.0 + static_cast<double>((day * 31 + m) % 97);
            m1.push_back(bar(day * kDay + m * 60, base, base + 1.5, base - 2.0, base + 0.25, m % 13));
        }
    const auto source = std::make_shared<ListSource>(m1);
    BarBuilder kept(source);
    // A builder made for one call holds nothing from earlier requests, so its answer is the
    // reference. Both builders read the same source, which leaves what kept carries over between
    // calls as the thing under test.
    const auto fresh = [&](int timeframe, double now, int count) {
        return BarBuilder(source).rates_from_pos(timeframe, now, 0, count);
    };
    // The four-iterator form of std::equal also compares lengths, so a bar missing at either end
    // counts as a difference. Prices are compared exactly because both sides are built from the
    // same M1 bars.
    const auto same = [](const std::vector<mt5::Rate>& a, const std::vector<mt5::Rate>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const mt5::Rate& x, const mt5::Rate& y) {
            return x.time == y.time && x.open == y.open && x.high == y.high && x.low == y.low && x.close == y.close &&
                   x.spread == y.spread && x.tick_volume == y.tick_volume;
        });
    };
    // At 13:20:34 (13 hours and 1234 seconds) the current M15, H1 and D1 buckets are only partly
    // filled. The 400 daily bars asked for exceed the 300 days there are, so that request reaches
    // back to the first day each time.
    for (std::int64_t day = kMonday; day < kMonday + kDays; day += 3) {
        const double now = static_cast<double>(day * kDay + 13 * 3600 + 1234);
        for (const auto& [timeframe, count] : {std::pair{mt5::TIMEFRAME_M1, 50}, {mt5::TIMEFRAME_M15, 300},
                                              {mt5::TIMEFRAME_H1, 600}, {mt5::TIMEFRAME_D1, 400}}) {
            const auto bars = kept.rates_from_pos(timeframe, now, 0, count);
            ASSERT_FALSE(bars.empty());
            ASSERT_TRUE(same(bars, fresh(timeframe, now, count))) << "day " << day - kMonday << " timeframe " << timeframe;
        }
    }
    // By now kept has moved on to day 297. These 200 hourly bars end on day 20 and begin on day
    // 12, far behind it, so days already let go have to be built again.
    const double early = static_cast<double>((kMonday + 20) * kDay + 8 * 3600);
    EXPECT_TRUE(same(kept.rates_from_pos(mt5::TIMEFRAME_H1, early, 0, 200), fresh(mt5::TIMEFRAME_H1, early, 200)));
}

// The corners a path visits, read back through path_price at the corners' fractions.
TEST(MinutePath, GoesToTheNearerExtremeFirst) {
    // The extreme nearer to the open comes first. On a tie, a close above the open sends the path
    // low first, and a close at or below it high first. In the last case the open is the high, so
    // the first leg has no length and the path starts on its first corner.
    const struct {
        const char* name;
        mt5::Rate bar;
        double first, second;
    } cases[] = {
        {"high nearer", bar(0, 100, 100.5, 99, 99.5), 100.5, 99},
        {"low nearer", bar(0, 100, 101, 99.7, 100.9), 99.7, 101},
        {"tie, close up: the low first", bar(0, 100, 101, 99, 100.2), 99, 101},
        {"tie, close down: the high first", bar(0, 100, 101, 99, 99.8), 101, 99},
        {"doji midway: the high first", bar(0, 100, 101, 99, 100), 101, 99},
        {"open at the high", bar(0, 101, 101, 99, 100), 101, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MinutePath path(c.bar, 0.01);
        // For the first case the legs are 0.5, 1.5 and 0.5, together 2.5: 250 steps of 0.01, with
        // the high at fraction 0.2 and the low at 0.8.
        const double legs[] = {std::fabs(c.first - c.bar.open), std::fabs(c.second - c.first), std::fabs(c.bar.close - c.second)};
        const double total = legs[0] + legs[1] + legs[2];
        EXPECT_EQ(path.steps(), std::llround(total * 100));
        EXPECT_EQ(path_price(c.bar, 0.0), c.bar.open);
        // The comparison is exact: at a corner's fraction path_price must give the bar's own
        // price, without an error left by the division.
        EXPECT_EQ(path_price(c.bar, legs[0] / total), c.first);
        EXPECT_EQ(path_price(c.bar, (legs[0] + legs[1]) / total), c.second);
        EXPECT_EQ(path_price(c.bar, 1.0), c.bar.close);
    }
    const auto flat = bar(0, 100, 100, 100, 100);
    // A bar that does not move has a path of length 0, so a fraction of it cannot be found by
    // dividing by the length; the price must still come back.
    EXPECT_EQ(MinutePath(flat, 0.01).steps(), 0);
    EXPECT_EQ(path_price(flat, 0.7), 100);
}

// The searches and the step timing agree with stepping through the path one step at a time.
TEST(MinutePath, SearchesAndTimingAgreeWithStepping) {
    std::mt19937 random(3);
    // Draws from lo to hi, both included, and needs hi >= lo. Working in whole points keeps the
    // expected prices exact integers, while the bar gets them divided by 100.
    const auto points = [&](int lo, int hi) { return lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1)); };
    for (int round = 0; round < 300; ++round) {
        const int open = points(-300, 300), close = points(-300, 300);
        // The extremes are drawn outward from the open and close, so the bar is valid by
        // construction. A draw of 0 puts an extreme on the open or close and so tries legs of no
        // length. Prices may also be negative.
        const int high = std::max(open, close) + points(0, 200), low = std::min(open, close) - points(0, 200);
        const MinutePath path(bar(0, open / 100.0, high / 100.0, low / 100.0, close / 100.0), 0.01);
        const std::int64_t n = path.steps();
        ASSERT_EQ(path.price(0), open);
        ASSERT_EQ(path.price(n), close);
        for (std::int64_t j = 1; j <= n; ++j) {
            // Steps of exactly one point mean that no level in between is jumped over, which the
            // searches below depend on.
            ASSERT_EQ(std::llabs(path.price(j) - path.price(j - 1)), 1);
            // first_ms(j) must be the earliest millisecond of step j: there step_at gives j, and
            // one millisecond sooner it still gives j - 1. This can hold only if no two steps
            // share a millisecond.
            ASSERT_EQ(path.step_at(path.first_ms(j)), j);
            ASSERT_EQ(path.step_at(path.first_ms(j) - 1), j - 1);
        }
        for (int k = 0; k < 20; ++k) {
            // Levels up to 20 points outside the bar are included, so some searches find nothing
            // and must return -1.
            const std::int64_t level = points(low - 20, high + 20);
            // The two ends are drawn independently. When from is greater than to, the range is
            // empty, the scan below does not run and -1 is expected from both searches.
            const std::int64_t from = points(0, static_cast<int>(n)), to = points(0, static_cast<int>(n));
            std::int64_t below = -1, above = -1, hi = path.price(from), lo = path.price(from);
            for (std::int64_t j = from; j <= to; ++j) {
                if (below < 0 && path.price(j) <= level) below = j;
                if (above < 0 && path.price(j) >= level) above = j;
            }
            // high_until and low_until count from step 0, whatever from is. The scan therefore
            // starts there, and j == 0 replaces the values first taken at from.
            for (std::int64_t j = 0; j <= to; ++j) {
                hi = j == 0 ? path.price(0) : std::max(hi, path.price(j));
                lo = j == 0 ? path.price(0) : std::min(lo, path.price(j));
            }
            ASSERT_EQ(path.first_at_or_below(level, from, to), below);
            ASSERT_EQ(path.first_at_or_above(level, from, to), above);
            ASSERT_EQ(path.high_until(to), hi);
            ASSERT_EQ(path.low_until(to), lo);
        }
    }
}

TEST(MinutePath, TheFormingBarFollowsThePath) {
    const auto whole = bar(0, 100, 101, 99.5, 100.8);  // low nearer: 100 -> 99.5 -> 101 -> 100.8
    const auto early = partial_bar(whole, 0.1);         // step 22 of 220: on the way down
    EXPECT_EQ(early.close, 99.78);
    // The highest price so far is still the open. The whole bar's 101 lies later on the path and
    // must not show yet.
    EXPECT_EQ(early.high, 100);
    EXPECT_EQ(early.low, 99.78);
    const auto late = partial_bar(whole, 0.95);  // step 209: past the high, coming back
    // The path takes 50 steps down and 150 up, reaching 101 at step 200; 9 steps back give 101 -
    // 0.09. Both extremes are behind it, so high and low already have their final values.
    EXPECT_EQ(late.close, 100.91);
    EXPECT_EQ(late.high, 101);
    EXPECT_EQ(late.low, 99.5);
    const auto done = partial_bar(whole, 1.0);
    EXPECT_EQ(done.close, 100.8);
    EXPECT_EQ(done.high, 101);
    EXPECT_EQ(done.low, 99.5);
}

TEST(SyntheticMarket, DeterministicContinuousAndRealistic) {
    SyntheticMarket a(SyntheticOptions{7}), b(SyntheticOptions{7}), other(SyntheticOptions{8});
    // day_a is read again after a has been asked for other days, so what day_bars gave must stay
    // valid across those calls.
    const auto day_a = a.day_bars(kMonday);
    // Generating other days first changes nothing: the series depends on seed and minute only.
    (void)b.day_bars(kMonday + 2);
    const auto day_b = b.day_bars(kMonday);
    ASSERT_EQ(day_a.size(), 1380u);  // 01:00 to 23:59
    ASSERT_EQ(day_a.size(), day_b.size());
    for (std::size_t i = 0; i < day_a.size(); ++i) ASSERT_EQ(day_a[i].close, day_b[i].close);
    EXPECT_NE(other.day_bars(kMonday)[100].close, day_a[100].close);
    EXPECT_EQ(day_a.front().time, kMonday * kDay + 3600);
    EXPECT_TRUE(a.day_bars(kMonday + 5).empty());  // Saturday
    EXPECT_TRUE(a.day_bars(kMonday + 6).empty());  // Sunday

    double sum_sq = 0;
    for (std::size_t i = 0; i < day_a.size(); ++i) {
        const auto& r = day_a[i];
        ASSERT_LE(r.low, std::min(r.open, r.close));
        ASSERT_GE(r.high, std::max(r.open, r.close));
        ASSERT_GT(r.spread, 0);
        if (i > 0) {
            // With each open equal to the previous close, close - open is the whole change from
            // one minute to the next. The first bar has no predecessor and is left out, hence 1379
            // terms for 1380 bars.
            ASSERT_EQ(r.open, day_a[i - 1].close);
            sum_sq += (r.close - r.open) * (r.close - r.open);
        }
    }
    const double price = day_a.front().open;
    EXPECT_GT(price, 1500);
    EXPECT_LT(price, 9000);
    // This is the root mean square change of a minute, judged relative to the price: at 2000 it
    // must lie between 0.1 and 2.
    const double minute_vol = std::sqrt(sum_sq / 1379);
    EXPECT_GT(minute_vol / price, 0.00005);
    EXPECT_LT(minute_vol / price, 0.001);
    // The next trading day opens near this day's close (a small gap).
    const double next_open = a.day_bars(kMonday + 1).front().open;
    EXPECT_LT(std::fabs(next_open - day_a.back().close) / price, 0.003);
}

TEST(HistoryReplay, ADayHoldsExactlyTheBarsOpenedInIt) {
    // Bars at a day's first and last second, a day without bars between two with bars, and a
    // shift that moves them across midnight.
    const std::int64_t d = kMonday * kDay;
    // The closes 1 to 5 serve as labels for the bars. A shift of 60 seconds takes the bar at d -
    // 60 to d, and the one at d + kDay - 1 to d + kDay + 59, each into the following day. The
    // whole-day shifts move the day index but not the time of day.
    const std::vector<mt5::Rate> m1{bar(d - 60, 1, 1, 1, 1),     bar(d, 2, 2, 2, 2),
                                    bar(d + kDay - 1, 3, 3, 3, 3), bar(d + kDay, 4, 4, 4, 4),
                                    bar(d + 3 * kDay + 60, 5, 5, 5, 5)};
    for (const std::int64_t shift : {std::int64_t{0}, std::int64_t{60}, -kDay, 7 * kDay}) {
        HistoryMarket market(m1, shift);
        // Starts two days before the first bar's day and ends two after the last, so days outside
        // the history are asked for too and must come back empty. last_day is an optional that may
        // be dereferenced here because there are bars.
        for (std::int64_t day = market.first_day() - 2; day <= *market.last_day() + 2; ++day) {
            std::vector<double> expected, got;
            for (const auto& r : market.rates())
                if (r.time >= day * kDay && r.time < (day + 1) * kDay) expected.push_back(r.close);
            for (const auto& r : market.day_bars(day)) got.push_back(r.close);
            EXPECT_EQ(got, expected) << "shift " << shift << ", day " << day;
        }
    }
    EXPECT_TRUE(HistoryMarket({}, 0).day_bars(kMonday).empty());
}

TEST(HistoryReplay, ShiftsByWholeWeeksToThePresent) {
    const std::int64_t last = kMonday * kDay - 30 * kDay + 3600;  // 30 days before
    const std::int64_t now = kMonday * kDay + 12 * 3600;
    // The gap is 30 days and 11 hours. Four weeks would leave the last bar before now, so the
    // shift is five weeks, 35 days, which puts it 4 days and 13 hours after now. Whole weeks keep
    // the bars on their weekdays.
    const auto shift = week_shift_to_present(last, now);
    EXPECT_EQ(shift % (7 * kDay), 0);
    EXPECT_GE(last + shift, now);
    EXPECT_LT(last + shift - now, 7 * kDay);
    // A history that already reaches past now is not moved back.
    EXPECT_EQ(week_shift_to_present(now + 3 * kDay, now), 0);
}

TEST(HistoryFile, ReadsBothExportForms) {
    // The rows are given newest first and must come out in time order, so the 17:00 bar is
    // rates[0]. One time carries a +00:00 offset, the other none, and both are read alike.
    const auto csv = parse_history_text(
        "time,Open,High,Low,Close,tick_volume,spread,real_volume\n"
        "2026-03-24 17:01:00,4387.12,4391.36,4384.9,4384.98,593,12,0\n"
        "2026-03-24 17:00:00+00:00,4381.49,4387.04,4380.75,4386.67,611,13,0\n",
        "a.csv");
    ASSERT_EQ(csv.rates.size(), 2u);
    EXPECT_EQ(core::iso_seconds(core::naive_from_epoch(csv.rates[0].time)), "2026-03-24T17:00:00");
    EXPECT_EQ(csv.rates[0].spread, 13);
    EXPECT_TRUE(csv.has_spread);

    // Date and time stand in separate columns here, and the spread comes after the volumes rather
    // than before the real volume. Finding 103 and 20 in the right fields shows that columns are
    // matched by header, not by position.
    const auto tabbed = parse_history_text(
        "<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\t<TICKVOL>\t<VOL>\t<SPREAD>\n"
        "2025.05.15\t07:35:00\t3145.5\t3146.62\t3145.17\t3146.49\t103\t0\t20\n",
        "b.txt");
    ASSERT_EQ(tabbed.rates.size(), 1u);
    EXPECT_EQ(core::iso_seconds(core::naive_from_epoch(tabbed.rates[0].time)), "2025-05-15T07:35:00");
    EXPECT_EQ(tabbed.rates[0].tick_volume, 103);
    EXPECT_EQ(tabbed.rates[0].spread, 20);

    const auto no_spread = parse_history_text("time,Open,High,Low,Close,Volume\n2025-05-15 07:35:00,1,2,0.5,1.5,7\n", "c");
    // A spread of 0 alone cannot tell a missing column from a real zero; has_spread makes that
    // difference.
    EXPECT_FALSE(no_spread.has_spread);
    EXPECT_EQ(no_spread.rates[0].spread, 0);
}

TEST(HistoryFile, EveryTimeFormReadsAsTheCalendarSays) {
    // The plain forms are read by a quick path: each must agree with the general reading, and a
    // date that does not exist is refused either way.
    const struct {
        const char* cell;
        const char* time;  // "" when refused
    } cases[] = {
        {"2024-02-29 23:59:59", "2024-02-29T23:59:59"}, {"2024.02.29 23:59", "2024-02-29T23:59:00"},
        {"2000-02-29T00:00:00", "2000-02-29T00:00:00"}, {"1969-12-31 23:59", "1969-12-31T23:59:00"},
        {"2026-03-24 17:00:00+00:00", "2026-03-24T17:00:00"}, {"2026-03-24 17:00:00.5", "2026-03-24T17:00:00"},
        {"2023-02-29 10:00", ""}, {"1900-02-29 10:00", ""}, {"2026-04-31 10:00", ""}, {"2026-13-01 10:00", ""},
        {"2026-01-01 24:00", ""}, {"2026-01-01 10:60", ""}, {"2026-01-01 10:00:60", ""}, {"2026-01-01 1a:00", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        // The rest of the row is valid, so a refusal can come only from the time cell.
        const std::string text = std::string("time,open,high,low,close\n") + c.cell + ",1,2,0.5,1\n";
        if (*c.time) {
            const auto file = parse_history_text(text, "t.csv");
            ASSERT_EQ(file.rates.size(), 1u);
            EXPECT_EQ(core::iso_seconds(core::naive_from_epoch(file.rates[0].time)), c.time);
        } else {
            EXPECT_THROW(parse_history_text(text, "t.csv"), std::runtime_error);
        }
    }
}

TEST(HistoryFile, OnlyARegularFileIsReadNeverWaitedOn) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("solvane_history_" + std::to_string(testing::process_id()));
    std::filesystem::create_directories(dir / "folder.csv");
#ifndef _WIN32
    // Opening a pipe for reading normally blocks until a writer appears, and none does here. The
    // kind of file has to be checked before that, or the test would hang instead of failing.
    ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0644), 0);
#endif
    const struct {
        std::filesystem::path path;
        std::string message;
    } cases[] = {
        {dir / "folder.csv", "cannot read history file " + (dir / "folder.csv").string() + ": it is a directory, not a regular file"},
#ifndef _WIN32  // Windows has neither named pipes in a folder nor /dev
        {dir / "pipe.csv", "cannot read history file " + (dir / "pipe.csv").string() + ": it is a named pipe, not a regular file"},
        {"/dev/zero", "cannot read history file /dev/zero: it is a character device, not a regular file"},
#endif
        {dir / "none.csv", "history file not found: " + (dir / "none.csv").string()},
    };
    for (const auto& c : cases) {
        try {
            read_history_file(c.path);
            ADD_FAILURE() << c.path;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(HistoryFile, BadInputNamesFileAndLine) {
    const struct { std::string text; std::string message; } cases[] = {
        {"", "x.csv: the file is empty"},
        {"time,open,high,low\n", "x.csv:1: the header needs open, high, low and close columns"},
        {"time,open,high,low,close\n2025-01-01 00:00:00,1,2,0.5,1\nsoon,1,2,0.5,1\n", "x.csv:3: unreadable time 'soon'"},
        {"time,open,high,low,close\n2025-01-01 00:00:00,1,2,0,abc\n", "x.csv:2: unreadable price"},
        {"time,open,high,low,close\n2025-01-01 00:00:00,1,0.5,0.25,1\n", "x.csv:2: high/low do not enclose open and close"},
        {"time,open,high,low,close\n", "x.csv: no bars in the file"},
        // Prices that cannot be, and numbers that do not fit where they are kept.
        {"time,open,high,low,close\n2025-01-01 00:00:00,-1.5,-1,-2,-1.5\n",
         "x.csv:2: open '-1.5' is not a positive price below 1000000000"},
        {"time,open,high,low,close\n2025-01-01 00:00:00,1,2,0,1\n", "x.csv:2: low '0' is not a positive price below 1000000000"},
        {"time,open,high,low,close\n2025-01-01 00:00:00,1,1e12,1,1\n",
         "x.csv:2: high '1e12' is not a positive price below 1000000000"},
        {"time,open,high,low,close,tick_volume\n2025-01-01 00:00:00,1,2,0.5,1,1e30\n",
         "x.csv:2: tick volume '1e30' is not a whole number from 0 to 1000000000000000"},
        {"time,open,high,low,close,real_volume\n2025-01-01 00:00:00,1,2,0.5,1,-3\n",
         "x.csv:2: real volume '-3' is not a whole number from 0 to 1000000000000000"},
        {"time,open,high,low,close,spread\n2025-01-01 00:00:00,1,2,0.5,1,2147483648\n",
         "x.csv:2: spread '2147483648' is not a whole number from 0 to 2147483647"},
        {"time,open,high,low,close,spread\n2025-01-01 00:00:00,1,2,0.5,1,4294967295\n",
         "x.csv:2: spread '4294967295' is not a whole number from 0 to 2147483647"},
        // What the file holds is shown bounded and as valid UTF-8.
        {"time,open,high,low,close\n2025-01-01 \xFF:00:00,1,2,0.5,1\n",
         "x.csv:2: unreadable time '2025-01-01 �:00:00' (not UTF-8: damaged bytes shown as �)"},
        {"time,open,high,low,close\n" + std::string(100000, '9') + ",1,2,0.5,1\n",
         "x.csv:2: unreadable time '" + std::string(40, '9') + "…'"},
    };
    for (const auto& c : cases) {
        try {
            parse_history_text(c.text, "x.csv");
            // Reached when nothing was thrown: input that is accepted by mistake fails here under
            // the message it should have given.
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// A history given as several files: whatever the order given and however the files overlap
// (equal bars where they do), the join is the history itself, each bar once, in time order.
TEST(HistoryFiles, JoinInTimeOrderWhateverTheOrderGivenAndKeepSharedBarsOnce) {
    testing::TempWorkdir workdir;
    std::vector<mt5::Rate> whole;
    std::mt19937 random(7);
    for (std::int64_t t = kMonday * kDay, n = 0; n < 120; ++n) {
        // Each bar lies at least one minute after the one before, so times are unique and can
        // identify bars in the join.
        t += 60 * (random() % 7 == 0 ? 1 + random() % 300 : 1);  // minutes, now and then a hole
        const double price = 2000 + static_cast<double>(random() % 500) / 100;
        whole.push_back(bar(t, price, price + 1, price - 1, price, static_cast<int>(n % 30)));
    }
    const auto csv_of = [](std::vector<mt5::Rate> rows) {
        std::string text = "time,open,high,low,close,tick_volume,spread,real_volume\n";
        for (const auto& r : rows) {
            std::string time = core::iso_seconds(core::naive_from_epoch(r.time));
            // Index 10 holds the T between date and time in the ISO form; the files are written
            // with a space there.
            time[10] = ' ';
            text += time + "," + std::to_string(r.open) + "," + std::to_string(r.high) + "," + std::to_string(r.low) +
                    "," + std::to_string(r.close) + ",5," + std::to_string(r.spread) + ",0\n";
        }
        return text;
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // 2 to 4 stretches that cover the whole, overlapping or not, one of them written out of order.
        const std::size_t count = 2 + static_cast<std::size_t>(random() % 3);
        // Between the fixed ends 0 and 120 come count - 1 random cuts from 1 to 119. Two of them
        // may be equal, which makes a stretch without bars.
        std::vector<std::size_t> cuts{0, whole.size()};
        while (cuts.size() < count + 1) cuts.push_back(1 + random() % (whole.size() - 1));
        std::sort(cuts.begin(), cuts.end());
        std::vector<std::string> files;
        std::map<std::string, std::int64_t> first;
        for (std::size_t k = 0; k < count; ++k) {
            // Sometimes starts up to 4 bars early to overlap the previous file. The check for 5
            // keeps the unsigned subtraction from going below zero.
            const std::size_t from = cuts[k] >= 5 && random() % 2 ? cuts[k] - random() % 5 : cuts[k];
            const std::size_t to = std::min(whole.size(), cuts[k + 1] + (random() % 2 ? random() % 5 : 0));
            // Taking at least from + 1 gives an empty stretch one row: with cuts 40 and 40 and no
            // overlap, the file holds just bar 40. from is at most 119, so this stays inside
            // whole.
            std::vector<mt5::Rate> rows(whole.begin() + static_cast<std::ptrdiff_t>(from),
                                        whole.begin() + static_cast<std::ptrdiff_t>(std::max(to, from + 1)));
            if (k == 1) std::reverse(rows.begin(), rows.end());
            files.push_back("part" + std::to_string(k) + ".csv");
            // Taken from whole and not from rows, since the second file's rows have been reversed
            // and its earliest bar may stand last.
            first[files.back()] = whole[from].time;
            // The temporary stream closes at the end of this statement, so the file is complete
            // before it is read back.
            std::ofstream(workdir.path() / files.back(), std::ios::binary) << csv_of(rows);
        }
        std::shuffle(files.begin(), files.end(), random);
        // The files were written under workdir.path() but are read by bare name, which relies on
        // TempWorkdir making its folder the current one.
        const auto joined = read_history_files(files);
        ASSERT_EQ(joined.rates.size(), whole.size());
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(joined.rates[i].time, whole[i].time) << i;
            EXPECT_EQ(joined.rates[i].spread, whole[i].spread) << i;
        }
        EXPECT_TRUE(std::is_permutation(joined.files.begin(), joined.files.end(), files.begin(), files.end()));
        // joined.files must be ordered by the earliest bar of each file, not as given. Files that
        // begin with the same bar may stand in either order.
        EXPECT_TRUE(std::is_sorted(joined.files.begin(), joined.files.end(),
                                   [&](const auto& a, const auto& b) { return first[a] < first[b]; }));
        EXPECT_TRUE(joined.has_spread);
    }
    // One file is read as a single history is.
    const auto one = read_history_files({"part0.csv"});
    EXPECT_EQ(one.rates.size(), read_history_file("part0.csv").rates.size());
    EXPECT_EQ(one.files, std::vector<std::string>{"part0.csv"});
}

TEST(HistoryFiles, AFileOfTheListThatCannotBeJoinedIsNamed) {
    testing::TempWorkdir workdir;
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(workdir.path() / name, std::ios::binary) << text;
    };
    const std::string header = "time,open,high,low,close,tick_volume,spread,real_volume\n";
    // The last bar of this file is also the first of 2019.csv, with the same values, so the two
    // can be joined.
    write("2018.csv", header + "2018-12-31 23:58:00,1282.45,1282.54,1282.31,1282.31,0,0,0\n"
                               "2019-01-02 01:00:00,1282.30,1282.35,1281.95,1281.95,0,0,0\n");
    write("2019.csv", header + "2019-01-02 01:00:00,1282.30,1282.35,1281.95,1281.95,0,0,0\n"
                               "2019-01-02 01:01:00,1281.95,1282.25,1281.85,1281.85,0,0,0\n");
    // This has the same time as the last bar of 2019.csv but closes at 1281.90 instead of 1281.85,
    // and that single difference must stop the join.
    write("other.csv", header + "2019-01-02 01:01:00,1281.95,1282.25,1281.85,1281.90,0,0,0\n");
    write("empty.csv", "");
    std::filesystem::create_directory(workdir.path() / "folder.csv");
    // Four rows hold three different times: 23:58, 01:00 and 01:01.
    EXPECT_EQ(read_history_files({"2019.csv", "2018.csv"}).rates.size(), 3u);  // the bar both hold is kept once
    // The bad file stands first in one list and last in others, and the message must name it and
    // not its good neighbour. A conflict names both files, since neither can be told to be the
    // wrong one.
    const struct {
        std::vector<std::string> files;
        std::string message;
    } cases[] = {
        {{"2018.csv", "2019.csv", "other.csv"},
         "history files 2019.csv and other.csv hold different bars of 2019-01-02T01:01:00: a time given in two files "
         "must hold the same bar in both"},
        {{"2018.csv", "empty.csv"}, "empty.csv: the file is empty"},
        {{"folder.csv", "2018.csv"}, "cannot read history file folder.csv: it is a directory, not a regular file"},
        {{"2018.csv", "none.csv"}, "history file not found: none.csv"},
    };
    for (const auto& c : cases) {
        try {
            read_history_files(c.files);
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace solvane::sim
