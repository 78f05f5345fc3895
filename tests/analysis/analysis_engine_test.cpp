#include "analysis/analysis_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>
#include <string>

#include "analysis_fixtures.h"
#include "core/numfmt.h"
#include "support/environment.h"
#include "terminal/mt5.h"

namespace solvane::analysis_engine {
namespace {

using analysis_test::Bar;
using analysis_test::make_bars;
using analysis_test::synthetic_bars;

TEST(AnalyzeTimeframe, FiveHundredBars) {
    const auto bars = synthetic_bars(500);
    const auto before = bars;
    const TimeframeAnalysis record = analyze_timeframe(bars);

    // Exactly thirteen fields, in order: six numbers then seven labels.
    const auto& [close, ema20, ema50, rsi14, atr14, adx14, trend, bos, choch, orderblock, fvg, liquidity, premium] =
        record;
    EXPECT_EQ(close, core::round_to(bars.close.back(), 2));
    for (double v : {ema20, ema50, rsi14, atr14, adx14}) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_EQ(v, core::round_to(v, 2));
    }
    EXPECT_GT(atr14, 0.0);
    EXPECT_NEAR(ema20, bars.close.back(), 30.0);
    EXPECT_TRUE(rsi14 >= 0.0 && rsi14 <= 100.0 && adx14 >= 0.0 && adx14 <= 100.0);
    auto in = [](const std::string& label, std::set<std::string> allowed) { return allowed.count(label) == 1; };
    EXPECT_TRUE(in(trend, {"BULLISH", "BEARISH", "RANGE", "UNKNOWN"})) << trend;
    EXPECT_TRUE(in(bos, {"BULLISH_BOS", "BEARISH_BOS", "NONE"})) << bos;
    EXPECT_TRUE(in(choch, {"BULLISH", "BEARISH"})) << choch;  // a random walk of 500 bars always turns
    EXPECT_TRUE(in(orderblock, {"BULLISH", "BEARISH"})) << orderblock;
    EXPECT_TRUE(in(fvg, {"BULLISH", "BEARISH", "NONE"})) << fvg;
    EXPECT_TRUE(in(liquidity, {"BUY_SIDE", "SELL_SIDE"})) << liquidity;
    EXPECT_TRUE(in(premium, {"PREMIUM", "DISCOUNT"})) << premium;

    // The same table gives the same record and is left as it was.
    EXPECT_EQ(analyze_timeframe(bars), record);
    EXPECT_TRUE(analysis_test::same_bars(bars, before));
}

TEST(AnalyzeTimeframe, FourBarsUseTheFewBarRules) {
    // Bar 2 and bar 3 each open a bullish gap over the bar two before; bar 3 sweeps bar 2's high.
    const auto bars = make_bars({{9.5, 10, 9, 9.5}, {10.5, 11, 10, 10.5}, {13, 15, 12, 13}, {15, 16, 12.5, 14}});
    const TimeframeAnalysis record = analyze_timeframe(bars);
    EXPECT_EQ(record.trend, "UNKNOWN");
    EXPECT_EQ(record.bos, "NONE");
    EXPECT_EQ(record.choch, "NONE");
    EXPECT_EQ(record.orderblock, "NONE");
    EXPECT_EQ(record.fvg, "BULLISH");
    EXPECT_EQ(record.liquidity, "BUY_SIDE");
    EXPECT_EQ(record.premium, "NONE");
    EXPECT_EQ(record.close, 14.0);
    for (double v : {record.ema20, record.ema50, record.rsi14, record.atr14, record.adx14}) EXPECT_TRUE(std::isnan(v));
}

TEST(AnalyzeTimeframe, IndicatorsArePresentOnceTheLongestWindowIsFilled) {
    const auto at_49 = analyze_timeframe(synthetic_bars(49));
    EXPECT_TRUE(std::isnan(at_49.ema50));
    EXPECT_FALSE(std::isnan(at_49.ema20));
    const auto at_50 = analyze_timeframe(synthetic_bars(50));
    for (double v : {at_50.ema20, at_50.ema50, at_50.rsi14, at_50.atr14, at_50.adx14}) EXPECT_TRUE(std::isfinite(v));
}

TEST(AnalyzeTimeframe, RoundsTheCloseToTwoDecimalsTiesToEven) {
    // 2650.125 is stored exactly, so it is a true tie and goes to the even digit.
    EXPECT_EQ(analyze_timeframe(make_bars({{2650, 2651, 2649, 2650.125}})).close, 2650.12);
    EXPECT_EQ(analyze_timeframe(make_bars({{2650, 2651, 2649, 2650.375}})).close, 2650.38);
}

TEST(AnalyzeTimeframe, EmptyTableIsRefused) {
    EXPECT_THROW(analyze_timeframe(core::BarFrame{}), std::invalid_argument);
}

TEST(AnalyzeAllTimeframes, KeepsTheOrderOfTheLoadedSet) {
    const TimeframeBars set = {{"D1", synthetic_bars(120, 1)}, {"H4", synthetic_bars(300, 2)},
                               {"H1", synthetic_bars(500, 3)}, {"M15", synthetic_bars(500, 4)},
                               {"M5", synthetic_bars(80, 5)}};
    const auto analyses = analyze_all_timeframes(set);
    ASSERT_EQ(analyses.size(), set.size());
    for (std::size_t i = 0; i < set.size(); ++i) {
        EXPECT_EQ(analyses[i].first, set[i].first);
        EXPECT_EQ(analyses[i].second, analyze_timeframe(set[i].second));
    }
}

class AnalyzeAllLoadedTimeframes : public solvane::testing::TerminalTest {};

TEST_F(AnalyzeAllLoadedTimeframes, AnalysesWhatTheLoaderDeliversInItsOrder) {
    // The terminal holds one extra bar per timeframe: the forming bar, which is never loaded.
    const std::vector<std::pair<int, std::size_t>> history = {{mt5::TIMEFRAME_D1, 60}, {mt5::TIMEFRAME_H4, 120},
                                                              {mt5::TIMEFRAME_H1, 200}, {mt5::TIMEFRAME_M15, 300},
                                                              {mt5::TIMEFRAME_M5, 501}};
    std::vector<core::BarFrame> closed;
    for (const auto& [tf, count] : history) {
        const auto bars = synthetic_bars(count, static_cast<std::uint64_t>(tf));
        for (std::size_t i = 0; i < count; ++i) {
            terminal->rates[tf].push_back({bars.time[i], bars.open[i], bars.high[i], bars.low[i], bars.close[i], 0,
                                           static_cast<std::int32_t>(bars.spread[i]), 0});
        }
        core::BarFrame without_forming = bars;
        for (auto* column : {&without_forming.open, &without_forming.high, &without_forming.low, &without_forming.close})
            column->pop_back();
        without_forming.time.pop_back();
        without_forming.spread.pop_back();
        closed.push_back(without_forming);
    }
    const auto analyses = analyze_all_timeframes();
    ASSERT_EQ(analyses.size(), 5u);
    const char* keys[] = {"D1", "H4", "H1", "M15", "M5"};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(analyses[i].first, keys[i]);
        EXPECT_EQ(analyses[i].second, analyze_timeframe(closed[i])) << keys[i];
    }
}

}  // namespace
}  // namespace solvane::analysis_engine
