/*
 * Checks that detect_liquidity marks a bar that passes the previous bar's high or low but closes
 * back inside it, and that get_last_liquidity returns the newest mark. A run above the high is
 * BUY_SIDE and a run below the low is SELL_SIDE. The table of cases varies one pair of bars at a
 * fixed position, while the later tests cover the first eligible position and the choice among
 * several sweeps.
 */
#include "analysis/liquidity_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis_fixtures.h"

namespace solvane::liquidity_engine {
namespace {

using analysis_test::Bar;
using analysis_test::make_bars;

std::vector<std::string> marks(const analysis_frame::AnalysisFrame& frame) {
    std::vector<std::string> out;
    // Requires the Liquidity column to be present, as the optional is dereferenced without a
    // check.
    for (auto mark : *frame.Liquidity) out.emplace_back(analysis_frame::to_text(mark));
    return out;
}

struct SweepCase {
    const char* name;
    Bar previous;
    Bar bar;
    std::string expected;
};

class DetectLiquidity : public ::testing::TestWithParam<SweepCase> {};

// The pair is placed at bars 2 and 3, so the tested bar is the first that can be a sweep.
TEST_P(DetectLiquidity, MarksABarThatRunsPastThePreviousExtremeAndClosesBackInside) {
    const auto& c = GetParam();
    // The previous bar used in the cases, high 11 and close 10, itself sweeps this quiet bar's
    // high of 10.5. It is still expected to be NONE because it sits at position 2.
    const Bar quiet{10, 10.5, 9.5, 10};
    const auto frame = detect_liquidity(analysis_frame::AnalysisFrame(make_bars({quiet, quiet, c.previous, c.bar})));
    EXPECT_EQ(marks(frame), (std::vector<std::string>{"NONE", "NONE", "NONE", c.expected}));
    EXPECT_EQ(get_last_liquidity(frame), c.expected);
}

// Both comparisons are strict: a high of 11 against 11 is no run, and a close of 11 on the old
// high is not back inside. When both sides qualify, the buy side takes precedence.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectLiquidity,
    ::testing::Values(
        SweepCase{"BuySide", {10, 11, 9, 10}, {10, 12, 9.5, 10.5}, "BUY_SIDE"},
        SweepCase{"SellSide", {10, 11, 9, 10}, {10, 10.5, 8, 9.5}, "SELL_SIDE"},
        SweepCase{"EqualHighIsNoSweep", {10, 11, 9, 10}, {10, 11, 9.5, 10}, "NONE"},
        SweepCase{"EqualLowIsNoSweep", {10, 11, 9, 10}, {10, 10.5, 9, 10}, "NONE"},
        SweepCase{"CloseOnThePreviousHighIsNoSweep", {10, 11, 9, 10}, {10, 12, 9.5, 11}, "NONE"},
        SweepCase{"CloseBeyondIsABreakNotASweep", {10, 11, 9, 10}, {10, 12, 9.5, 11.5}, "NONE"},
        SweepCase{"OutsideBarMeetingBothIsBuySide", {10, 11, 9, 10}, {10, 12, 8, 10}, "BUY_SIDE"}),
    [](const auto& info) { return info.param.name; });

TEST(DetectLiquidityRange, BarsBeforeThePositionThreeAreNeverSweeps) {
    // Bars 1 and 2 each sweep the bar before them; only bar 3's sweep counts.
    const std::vector<Bar> rows = {{10, 11, 9, 10}, {10, 12, 9.5, 10.5}, {10, 10.5, 8, 10}, {10, 10.5, 9, 10}};
    // Bar 3 only equals bar 2's high of 10.5 and holds above its low of 8, so it adds no mark
    // either.
    EXPECT_EQ(marks(detect_liquidity(analysis_frame::AnalysisFrame(make_bars(rows)))),
              (std::vector<std::string>{"NONE", "NONE", "NONE", "NONE"}));
    // Bar 2 runs past both extremes of bar 1 and closes inside, but a three-bar table has no
    // position 3.
    const std::vector<Bar> three = {{10, 11, 9, 10}, {10, 12, 9.5, 10.5}, {10, 12.5, 8, 11}};
    EXPECT_EQ(get_last_liquidity(detect_liquidity(analysis_frame::AnalysisFrame(make_bars(three)))), "NONE");
}

TEST(DetectLiquidityRange, LatestSweepWinsHoweverOld) {
    // Bar 3 takes out the high of 11 and closes at 10.5; bar 4 dips to 8 under the low of 9.5 and
    // closes at 10. The last two bars pass neither extreme, so bar 4 stays the latest.
    const std::vector<Bar> rows = {
        {10, 11, 9, 10}, {10, 11, 9, 10}, {10, 11, 9, 10}, {10, 12, 9.5, 10.5}, {10, 10.5, 8, 10},
        {10, 10.5, 8.5, 9}, {10, 10.5, 8.5, 9},
    };
    const auto frame = detect_liquidity(analysis_frame::AnalysisFrame(make_bars(rows)));
    EXPECT_EQ(marks(frame), (std::vector<std::string>{"NONE", "NONE", "NONE", "BUY_SIDE", "SELL_SIDE", "NONE", "NONE"}));
    EXPECT_EQ(get_last_liquidity(frame), "SELL_SIDE");
    EXPECT_EQ(get_last_liquidity(analysis_frame::AnalysisFrame(make_bars(rows))), "NONE");  // no column
}

}  // namespace
}  // namespace solvane::liquidity_engine
