#include "analysis/bos_engine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "analysis_fixtures.h"

namespace solvane::bos_engine {
namespace {

using analysis_test::frame_with_swings;
using analysis_test::SwingStep;

struct BosCase {
    const char* name;
    std::vector<SwingStep> steps;
    std::string expected;
};

class DetectBos : public ::testing::TestWithParam<BosCase> {};

TEST_P(DetectBos, JudgesOnlyTheMostRecentSwing) {
    EXPECT_EQ(detect_bos(frame_with_swings(GetParam().steps)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectBos,
    ::testing::Values(
        BosCase{"LowBelowPreviousLow", {{'H', 10}, {'L', 5}, {'L', 4}}, "BEARISH_BOS"},
        BosCase{"HighAbovePreviousHigh", {{'H', 10}, {'L', 5}, {'.'}, {'H', 11}, {'.'}}, "BULLISH_BOS"},
        BosCase{"HighWithoutEarlierHigh", {{'L', 5}, {'H', 12}}, "NONE"},
        BosCase{"LowWithoutEarlierLow", {{'H', 10}, {'.'}, {'L', 4}}, "NONE"},
        BosCase{"EqualHighIsNoBreak", {{'H', 10}, {'L', 5}, {'H', 10}}, "NONE"},
        BosCase{"EqualLowIsNoBreak", {{'L', 5}, {'H', 10}, {'L', 5}}, "NONE"},
        BosCase{"OlderBreakNoLongerCounts", {{'H', 10}, {'L', 5}, {'H', 11}, {'L', 6}}, "NONE"},
        BosCase{"ComparesWithTheLatestEarlierHigh", {{'H', 20}, {'H', 10}, {'L', 5}, {'H', 15}}, "BULLISH_BOS"},
        BosCase{"OutsideBarJudgedAsHighFirst", {{'H', 10}, {'L', 5}, {'B', 11, 4}}, "BULLISH_BOS"},
        BosCase{"OutsideBarThenAsLow", {{'H', 12}, {'L', 5}, {'B', 11, 4}}, "BEARISH_BOS"},
        BosCase{"OutsideBarWithOnlyAnEarlierLow", {{'L', 5}, {'B', 11, 4}}, "BEARISH_BOS"},
        BosCase{"SingleSwing", {{'.'}, {'B', 11, 4}}, "NONE"},
        BosCase{"NoSwings", {{'.'}, {'.'}}, "NONE"}),
    [](const auto& info) { return info.param.name; });

TEST(DetectBosInput, NeedsTheSwingColumns) {
    analysis_frame::AnalysisFrame frame(analysis_test::bars_from_high_low({1, 2}, {0, 1}));
    EXPECT_THROW(detect_bos(frame), std::invalid_argument);
}

}  // namespace
}  // namespace solvane::bos_engine
