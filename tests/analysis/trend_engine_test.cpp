/*
 * Checks the trend word that detect_trend gives for the last two swing highs and the last two
 * swing lows. A table of cases feeds one parameterized test body, which builds a frame from the
 * steps and compares the word. Both pairs must rise for BULLISH and both must fall for BEARISH; an
 * equal or mixed pair gives RANGE, and fewer than two swings of either kind give UNKNOWN.
 */
#include "analysis/trend_engine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "analysis_fixtures.h"

namespace solvane::trend_engine {
namespace {

using analysis_test::frame_with_swings;
using analysis_test::SwingStep;

struct TrendCase {
    // Becomes part of the GoogleTest test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<SwingStep> steps;
    std::string expected;
};

class DetectTrend : public ::testing::TestWithParam<TrendCase> {};

TEST_P(DetectTrend, ComparesTheLastTwoSwingHighsAndLastTwoSwingLows) {
    EXPECT_EQ(detect_trend(frame_with_swings(GetParam().steps)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectTrend,
    ::testing::Values(
        TrendCase{"RisingHighsAndLows", {{'H', 10}, {'L', 5}, {'H', 12}, {'L', 6}}, "BULLISH"},
        TrendCase{"FallingHighsAndLows", {{'H', 12}, {'L', 6}, {'H', 10}, {'L', 5}}, "BEARISH"},
        TrendCase{"EqualLastHigh", {{'H', 10}, {'L', 5}, {'H', 10}, {'L', 6}}, "RANGE"},
        TrendCase{"EqualLastLow", {{'H', 12}, {'L', 6}, {'H', 10}, {'L', 6}}, "RANGE"},
        TrendCase{"Mixed", {{'H', 10}, {'L', 5}, {'H', 12}, {'L', 4}}, "RANGE"},
        TrendCase{"OnlyTheLastTwoCount", {{'H', 20}, {'L', 1}, {'H', 10}, {'L', 5}, {'H', 12}, {'L', 6}}, "BULLISH"},
        TrendCase{"OutsideBarCountsAsBoth", {{'H', 10}, {'L', 5}, {'B', 12, 6}}, "BULLISH"},
        TrendCase{"OneSwingHigh", {{'H', 10}, {'L', 5}, {'L', 6}, {'L', 7}}, "UNKNOWN"},
        TrendCase{"OneSwingLow", {{'H', 10}, {'H', 12}, {'L', 6}}, "UNKNOWN"},
        TrendCase{"NoSwings", {{'.'}, {'.'}}, "UNKNOWN"}),
    [](const auto& info) { return info.param.name; });

TEST(DetectTrendInput, NeedsTheSwingColumns) {
    // Bars alone carry no swing columns, which throws, whereas columns without swings give
    // UNKNOWN.
    analysis_frame::AnalysisFrame frame(analysis_test::bars_from_high_low({1, 2}, {0, 1}));
    EXPECT_THROW(detect_trend(frame), std::invalid_argument);
}

}  // namespace
}  // namespace solvane::trend_engine
