// The in-place analysis and the cycle-to-cycle cache against the long way (every engine's whole
// column, labels read from the columns), record for record and bit for bit, on long real-like
// series: synthetic gold M1 bars over weeks, their M5/M15/H1 aggregates, sliding windows as the
// scan sees them, short tables, flat and degenerate bars.
#include "analysis/analysis_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "analysis_fixtures.h"
#include "sim/market.h"
#include "sim/replay_terminal.h"
#include "terminal/mt5.h"

namespace solvane::analysis_engine {
namespace {

core::BarFrame to_frame(const std::vector<mt5::Rate>& rates, std::size_t first, std::size_t count) {
    core::BarFrame frame;
    for (std::size_t i = first; i < first + count && i < rates.size(); ++i) {
        const auto& r = rates[i];
        frame.push_back(r.time, r.open, r.high, r.low, r.close, r.spread);
    }
    return frame;
}

// Three weeks of synthetic M1 bars (gaps, daily breaks, wicks, trending and ranging stretches).
const std::vector<mt5::Rate>& three_weeks() {
    static const std::vector<mt5::Rate> bars = [] {
        sim::SyntheticMarket market;
        std::vector<mt5::Rate> m1;
        for (std::int64_t day = 20801 - 21; day <= 20801; ++day) {
            const auto day_bars = market.day_bars(day);
            m1.insert(m1.end(), day_bars.begin(), day_bars.end());
        }
        return m1;
    }();
    return bars;
}

std::string describe(const TimeframeAnalysis& a) {
    auto num = [](double v) { return std::isnan(v) ? std::string("nan") : std::to_string(v); };
    return num(a.close) + " " + num(a.ema20) + " " + num(a.ema50) + " " + num(a.rsi14) + " " + num(a.atr14) + " " +
           num(a.adx14) + " " + a.trend + " " + a.bos + " " + a.choch + " " + a.orderblock + " " + a.fvg + " " +
           a.liquidity + " " + a.premium;
}

void expect_same(const core::BarFrame& bars, int swing_length, const std::string& where) {
    const auto fast = analyze_timeframe(bars, swing_length);
    const auto full = analyze_timeframe_by_columns(bars, swing_length);
    ASSERT_TRUE(same_record(fast, full)) << where << "\n in place: " << describe(fast) << "\n by columns: " << describe(full);
}

TEST(AnalysisFastPath, EqualsTheColumnsOnSlidingWindowsOfEveryTimeframe) {
    const auto& m1 = three_weeks();
    ASSERT_GT(m1.size(), 20'000u);
    const struct { const char* name; int period; std::size_t stride; } timeframes[] = {
        {"M1", 60, 7}, {"M5", 300, 3}, {"M15", 900, 1}, {"H1", 3600, 1}};
    for (const auto& tf : timeframes) {
        const auto series = tf.period == 60 ? m1 : sim::aggregate_series(m1, tf.period);
        // The scan's 500-bar windows sliding one bar at a time (a stride for M1 keeps it quick),
        // and the growing tables of a history's start.
        for (std::size_t first = 0; first + 500 <= series.size(); first += tf.stride)
            expect_same(to_frame(series, first, 500), 2, std::string(tf.name) + " window at " + std::to_string(first));
        for (std::size_t count = 1; count <= 120; ++count)
            expect_same(to_frame(series, 0, count), 2, std::string(tf.name) + " first " + std::to_string(count) + " bars");
    }
}

TEST(AnalysisFastPath, EqualsTheColumnsForEverySwingLengthAndDegenerateBars) {
    const auto& m1 = three_weeks();
    for (int swing_length : {-1, 0, 1, 2, 3, 5, 40})
        for (std::size_t first : {0u, 4'321u, 12'345u})
            expect_same(to_frame(m1, first, 500), swing_length, "swing length " + std::to_string(swing_length));

    using analysis_test::make_bars;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<analysis_test::Bar> flat(120, {2650.0, 2650.0, 2650.0, 2650.0});  // no range, no change
    std::vector<analysis_test::Bar> stairs, holes = flat;
    for (int i = 0; i < 120; ++i) stairs.push_back({2600.0 + i, 2601.0 + i, 2599.5 + i, 2600.5 + i});  // straight up
    holes[70] = {nan, nan, nan, nan};  // a damaged bar: comparisons with it are false both ways
    holes[115].close = nan;
    for (const auto* rows : {&flat, &stairs, &holes})
        for (std::size_t count : {1u, 3u, 5u, 15u, 27u, 28u, 49u, 50u, 120u}) {
            const std::vector<analysis_test::Bar> part(rows->begin(), rows->begin() + static_cast<long>(count));
            expect_same(make_bars(part), 2, "hand-made table of " + std::to_string(count) + " bars");
        }
}

TEST(AnalysisCache, KeepsARecordOnlyWhileThePricesStayTheSame) {
    const auto& m1 = three_weeks();
    const auto h1 = sim::aggregate_series(m1, 3600);
    AnalysisCache cache;
    // A replay's cycles: M1 moves every call, H1 only when an hour closes.
    std::size_t hours_changed = 0, previous_end = 0;
    for (std::size_t minute = 0; minute < 180; ++minute) {
        const auto m1_bars = to_frame(m1, 10'000 + minute, 500);
        const std::int64_t now = m1_bars.time.back() + 60;  // the newest M1 bar just closed
        std::size_t end = 0;  // H1 bars closed by then
        while (end < h1.size() && h1[end].time + 3600 <= now) ++end;
        if (end != previous_end) ++hours_changed;
        previous_end = end;
        ASSERT_GE(end, 100u);
        const auto h1_bars = to_frame(h1, end - 100, 100);
        ASSERT_TRUE(same_record(cache.analyze(0, m1_bars), analyze_timeframe_by_columns(m1_bars)));
        ASSERT_TRUE(same_record(cache.analyze(1, h1_bars), analyze_timeframe_by_columns(h1_bars)));
    }
    EXPECT_GT(hours_changed, 2u);
    EXPECT_EQ(cache.fresh_analyses(), 180 + hours_changed);

    // The same ends and size but one price changed inside: analysed afresh.
    auto bars = to_frame(m1, 5'000, 500);
    const std::size_t before = cache.fresh_analyses();
    cache.analyze(2, bars);
    cache.analyze(2, bars);
    EXPECT_EQ(cache.fresh_analyses(), before + 1);
    bars.high[250] += 40.0;  // a new swing high in the middle
    EXPECT_TRUE(same_record(cache.analyze(2, bars), analyze_timeframe_by_columns(bars)));
    EXPECT_EQ(cache.fresh_analyses(), before + 2);
    // Another swing length is another analysis.
    EXPECT_TRUE(same_record(cache.analyze(2, bars, 3), analyze_timeframe_by_columns(bars, 3)));
    EXPECT_EQ(cache.fresh_analyses(), before + 3);
}

TEST(AnalysisCache, ColumnsKeptByTheirHolderAreKnownByPlace) {
    const auto& m1 = three_weeks();
    const auto columns = std::make_shared<const core::BarFrame>(to_frame(m1, 0, 3'000));
    const core::BarView all(*columns);
    AnalysisCache cache;
    cache.analyze(0, all.rows(1'000, 500), 2, columns);
    cache.analyze(0, all.rows(1'000, 500), 2, columns);  // the same rows of the same columns
    EXPECT_EQ(cache.fresh_analyses(), 1u);
    const auto& moved = cache.analyze(0, all.rows(1'001, 500), 2, columns);
    EXPECT_TRUE(same_record(moved, analyze_timeframe_by_columns(to_frame(m1, 1'001, 500))));
    EXPECT_EQ(cache.fresh_analyses(), 2u);
    // The same prices as a copy: compared, not placed.
    const auto copy = to_frame(m1, 1'001, 500);
    cache.analyze(0, copy);
    EXPECT_EQ(cache.fresh_analyses(), 3u);
    cache.analyze(0, copy);
    EXPECT_EQ(cache.fresh_analyses(), 3u);
}

TEST(AnalysisCache, RecordsAreComparedBitForBit) {
    TimeframeAnalysis a;
    a.ema20 = std::numeric_limits<double>::quiet_NaN();
    TimeframeAnalysis b = a;
    EXPECT_TRUE(same_record(a, b));  // NaN equals NaN here, unlike operator==
    b.adx14 = -0.0;
    EXPECT_FALSE(same_record(a, b));
    b = a;
    b.premium = "PREMIUM";
    EXPECT_FALSE(same_record(a, b));
}

}  // namespace
}  // namespace solvane::analysis_engine
