/*
 * Checks that detect_fvg compares each bar with the one two places earlier and flags the later bar
 * of the pair, and that get_last_fvg reports the direction of the newest flag. A bullish gap needs
 * a low above that earlier high, a bearish gap a high below that earlier low.
 */
#include "analysis/fvg_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis_fixtures.h"

namespace solvane::fvg_engine {
namespace {

using analysis_test::bars_from_high_low;

struct FvgCase {
    const char* name;
    std::vector<double> highs;
    std::vector<double> lows;
    std::vector<bool> bull;
    std::vector<bool> bear;
    std::string last;
};

class DetectFvg : public ::testing::TestWithParam<FvgCase> {};

TEST_P(DetectFvg, MarksTheThirdBarOfAThreeBarGap) {
    const auto& c = GetParam();
    const auto frame = detect_fvg(analysis_frame::AnalysisFrame(bars_from_high_low(c.highs, c.lows)));
    // Copied into vector<bool> so that the column can be compared with the expected list in one
    // step.
    EXPECT_EQ(std::vector<bool>(frame.BullFVG->begin(), frame.BullFVG->end()), c.bull);
    EXPECT_EQ(std::vector<bool>(frame.BearFVG->begin(), frame.BearFVG->end()), c.bear);
    EXPECT_EQ(get_last_fvg(frame), c.last);
}

// In LatestGapWins, bar 2 is bullish (low 11 over bar 0's high 10) and bar 4 bearish (high 10
// under bar 2's low 11). FewerThanThreeBars has a gap between adjacent bars, which does not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectFvg,
    ::testing::Values(
        FvgCase{"BullishGapOnTheLastBar", {10, 12, 14}, {9, 10, 11}, {false, false, true}, {false, false, false},
                "BULLISH"},
        FvgCase{"BearishGap", {14, 12, 10}, {11, 10, 9}, {false, false, false}, {false, false, true}, "BEARISH"},
        // The middle bar spans the gap: it is not consulted.
        FvgCase{"MiddleBarIgnored", {10, 20, 14}, {9, 1, 11}, {false, false, true}, {false, false, false}, "BULLISH"},
        FvgCase{"TouchingIsNoGap", {10, 12, 14}, {9, 10, 10}, {false, false, false}, {false, false, false}, "NONE"},
        FvgCase{"LatestGapWins", {10, 12, 14, 13, 10}, {9, 10, 11, 11, 8}, {false, false, true, false, false},
                {false, false, false, false, true}, "BEARISH"},
        FvgCase{"FewerThanThreeBars", {10, 14}, {9, 11}, {false, false}, {false, false}, "NONE"}),
    [](const auto& info) { return info.param.name; });

TEST(GetLastFvg, TableWithoutTheColumnsIsNone) {
    EXPECT_EQ(get_last_fvg(analysis_frame::AnalysisFrame(bars_from_high_low({10, 12, 14}, {9, 10, 11}))), "NONE");
}

}  // namespace
}  // namespace solvane::fvg_engine
