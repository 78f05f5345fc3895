/*
 * Checks the kernel-weighted average of past prices behind yhat1 (slow) and yhat2 (fast), and the
 * trend flags derived from them. The same estimate is reachable three ways:
 * kernel_regression_series for one bandwidth, compute for whole columns, and last_state for the
 * final bar only. The tests hold these to each other and to reference numbers, and also cover
 * missing prices, constant prices and rejected options.
 */
#include "analysis/nadaraya_watson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis_fixtures.h"

namespace solvane::nadaraya_watson {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

core::BarFrame bars_from_closes(const std::vector<double>& closes) {
    std::vector<analysis_test::Bar> rows;
    // Highs lie 0.4 above the closes, so a test that selects the high as its source gets different
    // numbers from one using the close. A NaN close makes the whole bar NaN.
    for (const double c : closes) rows.push_back({c, c + 0.4, c - 0.4, c});
    return analysis_test::make_bars(rows);
}

// Equal, or both missing.
void expect_same(double actual, double expected, const std::string& what) {
    // NaN compares unequal to itself, so an expected missing value needs its own branch.
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what << ": " << actual;
    } else {
        EXPECT_DOUBLE_EQ(actual, expected) << what;
    }
}

// 40 closes between 2650.00 and 2655.50 in a fixed zigzag.
std::vector<double> zigzag40() {
    std::vector<double> closes;
    // The remainder runs from 0 to 22, hence the 5.50 span. Forty bars leave 13 outside the 27-bar
    // window, which the boundary cases rely on.
    for (int i = 0; i < 40; ++i) closes.push_back(2650.0 + ((i * 37) % 23) * 0.25);
    return closes;
}

std::vector<double> bumped(std::vector<double> closes, std::size_t bars_back, double by) {
    // bars_back 0 is the newest close. It must be smaller than the size, or the unsigned index
    // wraps around. Passing NaN as the amount turns that close into a missing value.
    closes[closes.size() - 1 - bars_back] += by;
    return closes;
}

// Expected values come from a separate by-hand computation of the defining sums (h 8 and 6,
// r 8, 27-bar window), printed to 17 digits; EXPECT_DOUBLE_EQ allows for another libm's pow.
TEST(NadarayaWatsonLastBar, EstimatesOnTheLastBar) {
    // The weight at lag i is (1 + i² / (2·r·h²))^-r. With r 8 the divisor is 2·8·64 = 1024 for h 8
    // and 2·8·36 = 576 for h 6, so older bars fade faster in the fast estimate.
    const double w1_slow = std::pow(1.0 + 1.0 / 1024.0, -8.0);  // w(1) with h 8, r 8
    const double w1_fast = std::pow(1.0 + 1.0 / 576.0, -8.0);   // w(1) with h 6, r 8
    struct Case {
        const char* name;
        std::vector<double> closes;
        double yhat1, yhat2;
    };
    // The window covers lags 0 to 26, so of 40 closes the one at index 13 still counts and index
    // 12 does not. Raising index 13 by 5 moves yhat1 by about 0.008 and yhat2 by only about 0.001.
    // A NaN spoils the estimate only from inside the window.
    const Case cases[] = {
        {"empty table", {}, NaN, NaN},
        {"one bar is its own close", {2650.37}, 2650.37, 2650.37},
        {"bar 1 weighs bar 0 by w(1)", {2650.1, 2652.35}, (2652.35 + w1_slow * 2650.1) / (1.0 + w1_slow),
         (2652.35 + w1_fast * 2650.1) / (1.0 + w1_fast)},
        {"bar 1 reference value", {2650.1, 2652.35}, 2651.2293923645598, 2651.2328056008973},
        {"constant gold price", std::vector<double>(500, 2345.67), 2345.67, 2345.67},
        {"constant whose sums drift", std::vector<double>(30, 100.1), 100.1, 100.1},
        {"full 27-bar window", zigzag40(), 2652.8124357300326, 2652.8630933522436},
        {"close 27 bars back is outside the window", bumped(zigzag40(), 27, 5.0), 2652.8124357300326,
         2652.8630933522436},
        {"close 26 bars back is inside the window", bumped(zigzag40(), 26, 5.0), 2652.820336493932,
         2652.8642891672866},
        {"missing close inside the window", bumped(zigzag40(), 26, NaN), NaN, NaN},
        {"missing close outside the window", bumped(zigzag40(), 27, NaN), 2652.8124357300326, 2652.8630933522436},
    };
    for (const auto& c : cases) {
        const auto bars = bars_from_closes(c.closes);
        const LastState state = last_state(bars);
        expect_same(state.yhat1, c.yhat1, std::string(c.name) + " last_state yhat1");
        expect_same(state.yhat2, c.yhat2, std::string(c.name) + " last_state yhat2");

        const auto series = kernel_regression_series(c.closes);
        ASSERT_EQ(series.size(), c.closes.size()) << c.name;
        const auto frame = compute(analysis_frame::AnalysisFrame(bars));
        ASSERT_EQ(frame.yhat1->size(), c.closes.size()) << c.name;
        // The sizes have been compared by now, and back() on an empty vector is undefined.
        if (c.closes.empty()) continue;
        expect_same(series.back(), c.yhat1, std::string(c.name) + " series");
        expect_same(frame.yhat1->back(), c.yhat1, std::string(c.name) + " compute yhat1");
        expect_same(frame.yhat2->back(), c.yhat2, std::string(c.name) + " compute yhat2");
    }
}

// Dividing a weighted sum of equal prices by the sum of the weights can miss the price by a
// rounding step. Such a wobble would look like a rising or falling estimate to the flags in
// compute, so this demands exact equality, not closeness.
TEST(NadarayaWatsonSeries, ConstantSeriesIsExactOnEveryBar) {
    for (const double price : {2345.67, 100.1, 0.3}) {
        const auto frame = compute(analysis_frame::AnalysisFrame(bars_from_closes(std::vector<double>(60, price))));
        for (std::size_t t = 0; t < 60; ++t) {
            ASSERT_EQ((*frame.yhat1)[t], price) << price << " bar " << t;
            ASSERT_EQ((*frame.yhat2)[t], price) << price << " bar " << t;
        }
    }
}

TEST(NadarayaWatsonSeries, FirstBarsAverageEverythingBefore) {
    const std::vector<double> closes{2650.0, 2651.0, 2653.0};
    const auto series = kernel_regression_series(closes);
    // The first bar has only itself to average, with weight 1.
    EXPECT_EQ(series[0], 2650.0);
    const double w1 = std::pow(1.0 + 1.0 / 1024.0, -8.0);
    const double w2 = std::pow(1.0 + 4.0 / 1024.0, -8.0);
    // The lag counts back from the newest bar, so 2653 has weight 1 and 2650, two bars back, has
    // the weight with 2² = 4 over 1024.
    EXPECT_DOUBLE_EQ(series[2], (2653.0 + w1 * 2651.0 + w2 * 2650.0) / (1.0 + w1 + w2));
    // A smaller bandwidth weighs the newest bar more; the number of bars summed stays the same.
    const auto fast = kernel_regression_series(closes, 6.0);
    // The newest close is the highest of the three, so giving it more weight raises the estimate,
    // though never as far as the close itself.
    EXPECT_GT(fast[2], series[2]);
    EXPECT_LT(fast[2], 2653.0);
}

// Each state column as a string, one character per bar ('x' flagged).
struct FlagCase {
    const char* name;
    std::vector<double> closes;
    const char* is_bullish;
    const char* is_bearish;
    const char* bullish_change;
    const char* bearish_change;
    const char* bullish_cross;
    const char* bearish_cross;
};

std::string marks(const analysis_frame::Flags& flags) {
    std::string out;
    for (const auto f : flags) out += f ? 'x' : '.';
    return out;
}

std::vector<double> fall_rise_fall() {
    std::vector<double> c;
    // Closes fall from 2650 to 2647.5 at bar 5, climb to 2652 at bar 11 and drop to 2646 at bar
    // 17. The estimate lags these turns: prices rise from bar 6, but yhat1 first rises at bar 7.
    for (int i = 0; i < 6; ++i) c.push_back(2650.0 - 0.5 * i);
    for (int i = 1; i <= 6; ++i) c.push_back(2647.5 + 0.75 * i);
    for (int i = 1; i <= 6; ++i) c.push_back(2652.0 - 1.0 * i);
    return c;
}

std::vector<double> rising_with_gap() {
    std::vector<double> c;
    for (int i = 0; i < 40; ++i) c.push_back(2650.0 + 0.25 * i);
    // The gap lies in the window of bars 5 to 31, so estimates resume at bar 32 and the first
    // direction, which needs two of them, at bar 33.
    c[5] = NaN;
    return c;
}

TEST(NadarayaWatsonCompute, StateFlags) {
    // Expected columns from a separate by-hand evaluation of the rules.
    const FlagCase cases[] = {
        {"fall, rise, fall", fall_rise_fall(),
         ".......xxxxxxx....", ".xxxxxx.......xxxx", ".......x..........", "..............x...",
         ".........x........", ".x...............x"},
        // Bars 5..31 have no estimate; a comparison with them is false, and two bars back at 33.
        {"missing close", rising_with_gap(),
         ".xxxx............................xxxxxxx", "........................................",
         "........................................", "........................................",
         ".x......................................", "........................................"},
        {"flat market", std::vector<double>(30, 2345.67),
         "..............................", "..............................", "..............................",
         "..............................", "..............................", ".............................."},
    };
    // A direction compares yhat1 with the bar before, while a change also needs the opposite
    // direction one bar earlier, so bar 1 can be bearish without a bearish change. A cross
    // compares yhat2 with yhat1: both equal the close on bar 0, so the first move already
    // separates them and flags a cross at bar 1. After a gap there is no earlier comparison to
    // cross from.
    for (const auto& c : cases) {
        const auto frame = compute(analysis_frame::AnalysisFrame(bars_from_closes(c.closes)));
        EXPECT_EQ(marks(*frame.is_bullish), c.is_bullish) << c.name;
        EXPECT_EQ(marks(*frame.is_bearish), c.is_bearish) << c.name;
        EXPECT_EQ(marks(*frame.bullish_change), c.bullish_change) << c.name;
        EXPECT_EQ(marks(*frame.bearish_change), c.bearish_change) << c.name;
        EXPECT_EQ(marks(*frame.bullish_cross), c.bullish_cross) << c.name;
        EXPECT_EQ(marks(*frame.bearish_cross), c.bearish_cross) << c.name;
    }
}

TEST(NadarayaWatsonCompute, AddsColumnsToACopy) {
    const auto bars = bars_from_closes(zigzag40());
    analysis_frame::AnalysisFrame input(bars);
    // A column that compute does not produce, used to see that it is carried over. It holds 1.0
    // because a NaN would make the equality check below fail even on a perfect copy.
    input.EMA20 = analysis_frame::Values(40, 1.0);
    const auto frame = compute(input);
    EXPECT_TRUE(analysis_test::same_bars(frame.bars, bars));
    EXPECT_EQ(frame.EMA20, input.EMA20);
    EXPECT_FALSE(input.yhat1.has_value());
    for (const auto* column : {&frame.is_bullish, &frame.is_bearish, &frame.bullish_change, &frame.bearish_change,
                               &frame.bullish_cross, &frame.bearish_cross}) {
        ASSERT_TRUE(column->has_value());
        EXPECT_EQ((*column)->size(), 40u);
    }
}

// Trending: a random walk drifting up 0.35 a bar; ranging: a 40-bar swing of ±4 with the same noise.
std::vector<double> test_closes(bool trending) {
    const auto walk = analysis_test::synthetic_bars(300, 21);
    std::vector<double> closes;
    for (std::size_t i = 0; i < walk.size(); ++i) {
        // The walk is recentred on 2650 to leave its deviation alone. In the ranging case the 0.8
        // subtracted below leaves a fifth of that deviation, so the sine dominates.
        const double noise = walk.close[i] - 2650.0;
        const double shape = trending ? 0.35 * static_cast<double>(i)
                                      : 4.0 * std::sin(static_cast<double>(i) * 2.0 * 3.141592653589793 / 40.0) -
                                            0.8 * noise;
        // Rounds to two decimals after the shape is added.
        closes.push_back(std::round((2650.0 + noise + shape) * 100.0) / 100.0);
    }
    return closes;
}

// The series sums each bar lag by lag and last_state sums the last bar directly, both in the order
// of the lags, so the values are compared exactly. Row t of the whole table must also equal
// last_state on the first t+1 bars: no estimate looks at a later bar.
TEST(NadarayaWatsonCompute, EveryRowEqualsLastStateOfItsPrefix) {
    for (const bool trending : {true, false}) {
        const auto closes = test_closes(trending);
        const auto bars = bars_from_closes(closes);
        const auto frame = compute(analysis_frame::AnalysisFrame(bars));
        const auto state = last_state(bars);
        EXPECT_EQ(frame.yhat1->back(), state.yhat1) << trending;
        EXPECT_EQ(frame.yhat2->back(), state.yhat2) << trending;
        for (std::size_t t = 0; t < closes.size(); ++t) {
            // Rebuilds a table that ends at bar t, so a later price used by compute would show up
            // as a mismatch. Exact comparison works only while both paths add the lags in the same
            // order; reordering either sum can change the last digits.
            const auto prefix = last_state(bars_from_closes({closes.begin(), closes.begin() + t + 1}));
            ASSERT_EQ((*frame.yhat1)[t], prefix.yhat1) << trending << " bar " << t;
            ASSERT_EQ((*frame.yhat2)[t], prefix.yhat2) << trending << " bar " << t;
        }
        // The trending series ends with the fast line above the slow one; custom options agree too.
        if (trending) {
            // In a rising market the fast estimate sits nearer the newest, higher closes. The
            // ranging series ends wherever its swing happens to be, so nothing is asserted for it.
            EXPECT_GT(state.yhat2, state.yhat1);
        }
        // The arguments are slow bandwidth, r, window setting, the amount taken off for the fast
        // bandwidth, and price source. Here the fast estimate uses 5 - 1 = 4, which the direct
        // series calls below confirm.
        const auto custom = compute(analysis_frame::AnalysisFrame(bars), 5.0, 2.0, 10, 1, "high");
        const auto custom_state = last_state(bars, 5.0, 2.0, 10, 1, "high");
        EXPECT_EQ(custom.yhat1->back(), custom_state.yhat1);
        EXPECT_EQ(custom.yhat2->back(), custom_state.yhat2);
        EXPECT_EQ(custom.yhat1->back(), kernel_regression_series(bars.high, 5.0, 2.0, 10).back());
        EXPECT_EQ(custom.yhat2->back(), kernel_regression_series(bars.high, 4.0, 2.0, 10).back());
    }
}

TEST(NadarayaWatsonOptions, InvalidOptionsThrow) {
    const auto bars = bars_from_closes(zigzag40());
    EXPECT_THROW(last_state(bars, 8.0, 8.0, 25, 2, "volume"), std::invalid_argument);
    // The default reduction of 2 is passed explicitly, leaving 2 - 2 = 0, which would divide by
    // zero in the weight.
    EXPECT_THROW(last_state(bars, 2.0, 8.0, 25, 2), std::invalid_argument);  // fast bandwidth 0
    EXPECT_THROW(compute(analysis_frame::AnalysisFrame(bars), 8.0, 0.0), std::invalid_argument);
    EXPECT_THROW(kernel_regression_series(bars.close, 8.0, 8.0, -1), std::invalid_argument);
    // Every ordered comparison with NaN is false, so a check written only as h <= 0 would let this
    // through.
    EXPECT_THROW(kernel_regression_series(bars.close, NaN), std::invalid_argument);
    // x0 = 0 still averages two bars.
    const auto two_bar = kernel_regression_series(std::vector<double>{1.0, 2.0, 4.0}, 8.0, 8.0, 0);
    const double w1 = std::pow(1.0 + 1.0 / 1024.0, -8.0);
    // The window setting x0 gives x0 + 2 bars, as 25 gives 27. With 0 the sum stops at lag 1, so
    // the oldest close, 1.0, has no part in the result.
    EXPECT_DOUBLE_EQ(two_bar[2], (4.0 + w1 * 2.0) / (1.0 + w1));
}

}  // namespace
}  // namespace solvane::nadaraya_watson
