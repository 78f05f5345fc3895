/*
 * Checks the moving average, RSI, ATR and ADX functions against hand-worked numbers, one-way and
 * flat prices, and tables too short to fill the warm-up. Results stay aligned with the input bars,
 * with NaN in the rows before the first value. The last test runs calculate_indicators, which
 * stores five such series as columns of a new frame.
 */
#include "analysis/indicators.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analysis_fixtures.h"

namespace solvane::indicators {
namespace {

using analysis_test::Bar;
using analysis_test::make_bars;
using analysis_test::synthetic_bars;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Element-wise comparison where NaN matches NaN (a missing warm-up value).
void expect_series(const std::vector<double>& actual, const std::vector<double>& expected) {
    // ASSERT leaves only this helper, which is enough to keep the loop from reading past a shorter
    // result.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(actual[i])) << "row " << i << " = " << actual[i];
        } else {
            EXPECT_NEAR(actual[i], expected[i], 1e-9) << "row " << i;
        }
    }
}

// Five bars worked out by hand with window 2 (3 for the EMA):
// true ranges from row 1: 2, 3, 3, 3; +DM: 1, 1, 0, 1; -DM: 0, 0, 2, 0.
const std::vector<Bar> kHandBars = {
    {9.0, 10.0, 8.0, 9.0}, {9.0, 11.0, 9.0, 10.0}, {10.0, 12.0, 9.0, 9.5}, {9.5, 10.0, 7.0, 8.0}, {8.0, 11.0, 8.0, 10.0},
};

TEST(Indicators, HandWorkedValuesWithWarmUpLeftMissing) {
    const auto bars = make_bars(kHandBars);
    // Each step moves halfway to the new close: (9.5 + 8) / 2 = 8.75, then (8.75 + 10) / 2 =
    // 9.375.
    expect_series(ema(bars.close, 3), {NaN, NaN, 9.5, 8.75, 9.375});
    // Row 2 has average gain 0.5 and average loss 0.25, so 100 * 0.5 / 0.75 = 200/3. Row 3 halves
    // the gain to 0.25 and takes the loss to (0.25 + 1.5) / 2 = 0.875, giving 200/9.
    expect_series(rsi(bars.close, 2), {NaN, NaN, 200.0 / 3.0, 200.0 / 9.0, 72.0});
    expect_series(atr(bars.high, bars.low, bars.close, 2), {NaN, NaN, 2.5, 2.75, 2.875});
    // Smoothed +DM and -DM give directional readings of 100, 100/3 and 20 in rows 2 to 4.
    // Averaging the first two gives 200/3, and (200/3 + 20) / 2 = 130/3. This second smoothing is
    // why ADX starts one row later than ATR here.
    expect_series(adx(bars.high, bars.low, bars.close, 2), {NaN, NaN, NaN, 200.0 / 3.0, 130.0 / 3.0});
}

TEST(Indicators, TableShorterThanTheWarmUpIsAllMissing) {
    const auto bars = make_bars({kHandBars.begin(), kHandBars.begin() + 3});
    expect_series(ema(bars.close, 4), {NaN, NaN, NaN});
    // Three bars hold only two price changes, one short of the window.
    expect_series(rsi(bars.close, 3), {NaN, NaN, NaN});
    expect_series(atr(bars.high, bars.low, bars.close, 3), {NaN, NaN, NaN});
    expect_series(adx(bars.high, bars.low, bars.close, 2), {NaN, NaN, NaN});
    EXPECT_TRUE(ema({}, 3).empty());
}

TEST(Indicators, RsiOfOneWayAndFlatPrices) {
    const std::vector<double> rising = {1, 2, 3, 4, 5};
    const std::vector<double> falling = {5, 4, 3, 2, 1};
    const std::vector<double> flat = {3, 3, 3, 3, 3};
    EXPECT_EQ(rsi(rising, 2).back(), 100.0);
    EXPECT_EQ(rsi(falling, 2).back(), 0.0);
    // With no gains and no losses the ratio would be 0/0; the expected reading is the midpoint.
    EXPECT_EQ(rsi(flat, 2).back(), 50.0);
}

TEST(Indicators, AdxOfSteadyTrendIsHundredAndOfFlatBarsZero) {
    std::vector<Bar> up, flat;
    for (int i = 0; i < 30; ++i) {
        up.push_back({100.0 + i, 101.0 + i, 99.0 + i, 100.5 + i});
        flat.push_back({100.0, 100.0, 100.0, 100.0});
    }
    const auto up_bars = make_bars(up);
    const auto flat_bars = make_bars(flat);
    EXPECT_DOUBLE_EQ(adx(up_bars.high, up_bars.low, up_bars.close, 14).back(), 100.0);
    // Flat bars have zero true range and zero movement, so the divisions must yield 0 and not NaN.
    EXPECT_EQ(adx(flat_bars.high, flat_bars.low, flat_bars.close, 14).back(), 0.0);
    EXPECT_EQ(atr(flat_bars.high, flat_bars.low, flat_bars.close, 14).back(), 0.0);
}

TEST(Indicators, CalculateIndicatorsAddsTheFiveColumnsToACopy) {
    const auto bars = synthetic_bars(60);
    const auto before = bars;
    const auto frame = calculate_indicators(bars);

    EXPECT_TRUE(analysis_test::same_bars(bars, before));
    EXPECT_TRUE(analysis_test::same_bars(frame.bars, bars));
    EXPECT_FALSE(frame.SwingHigh.has_value());
    // warm_up is the index of the first present value: n - 1 for an EMA, n for RSI and ATR, which
    // need a previous close, and 2n - 1 for ADX, so 27 with n = 14.
    struct Column { const char* name; const std::optional<analysis_frame::Values>* values; std::size_t warm_up; };
    for (const Column& c : {Column{"EMA20", &frame.EMA20, 19}, Column{"EMA50", &frame.EMA50, 49},
                            Column{"RSI14", &frame.RSI14, 14}, Column{"ATR14", &frame.ATR14, 14},
                            Column{"ADX14", &frame.ADX14, 27}}) {
        ASSERT_TRUE(c.values->has_value()) << c.name;
        const auto& v = **c.values;
        ASSERT_EQ(v.size(), 60u) << c.name;
        EXPECT_TRUE(std::isnan(v[c.warm_up - 1])) << c.name;
        for (std::size_t i = c.warm_up; i < v.size(); ++i) EXPECT_TRUE(std::isfinite(v[i])) << c.name << " row " << i;
    }
}

}  // namespace
}  // namespace solvane::indicators
