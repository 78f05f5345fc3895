#include "analysis/market_structure.h"

#include <gtest/gtest.h>

#include <vector>

#include "analysis_fixtures.h"
#include "terminal/config.h"

namespace solvane::market_structure {
namespace {

using analysis_test::bars_from_high_low;

std::vector<bool> flags(const std::optional<analysis_frame::Flags>& column) {
    return column ? std::vector<bool>(column->begin(), column->end()) : std::vector<bool>{};
}

struct SwingCase {
    const char* name;
    std::vector<double> highs;
    std::vector<double> lows;
    std::vector<bool> swing_high;
    std::vector<bool> swing_low;
};

class FindSwings : public ::testing::TestWithParam<SwingCase> {};

TEST_P(FindSwings, MarksBarsStrictlyBeyondTwoNeighboursOnEachSide) {
    const auto& c = GetParam();
    const auto frame = find_swings(bars_from_high_low(c.highs, c.lows));
    EXPECT_EQ(flags(frame.SwingHigh), c.swing_high);
    EXPECT_EQ(flags(frame.SwingLow), c.swing_low);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindSwings,
    ::testing::Values(
        SwingCase{"PeakAndTrough",
                  {10, 11, 15, 12, 11, 12, 13},
                  {9, 8, 10, 7, 6, 8, 9},
                  {false, false, true, false, false, false, false},
                  {false, false, false, false, true, false, false}},
        // A neighbour with an equal high (low) keeps the bar from being a swing.
        SwingCase{"EqualHighsAndLows",
                  {10, 11, 15, 12, 15, 12, 11},
                  {9, 5, 8, 5, 9, 8, 9},
                  {false, false, false, false, false, false, false},
                  {false, false, false, false, false, false, false}},
        // An outside bar above and below both neighbours on each side is both.
        SwingCase{"OutsideBarIsBoth",
                  {10, 11, 20, 12, 11},
                  {9, 8, 1, 7, 8},
                  {false, false, true, false, false},
                  {false, false, true, false, false}},
        // The first two and last two bars are never tested, whatever their prices.
        SwingCase{"EndsNeverSwing",
                  {10, 30, 10, 11, 12, 30, 10},
                  {5, 1, 5, 6, 5, 1, 5},
                  {false, false, false, false, false, false, false},
                  {false, false, false, false, false, false, false}},
        SwingCase{"FewerThanFiveBars",
                  {10, 11, 20, 12},
                  {9, 8, 1, 7},
                  {false, false, false, false},
                  {false, false, false, false}},
        SwingCase{"Empty", {}, {}, {}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(FindSwingsCopy, CallerTableKeepsNoNewColumns) {
    const auto bars = bars_from_high_low({10, 11, 15, 12, 11}, {9, 8, 10, 7, 8});
    analysis_frame::AnalysisFrame table(bars);
    const auto marked = find_swings(table);
    EXPECT_FALSE(table.SwingHigh.has_value());
    EXPECT_FALSE(table.SwingLow.has_value());
    EXPECT_TRUE(marked.SwingHigh.has_value());
    EXPECT_TRUE(analysis_test::same_bars(marked.bars, bars));
}

TEST(FindSwingsLength, WiderMarginLeavesMoreEndBarsUntestedButStillComparesTwoBars) {
    // Swing highs at 2 and 5 with the configured margin of 2 (the default); a margin of 3 drops the
    // one at 2 only.
    const auto bars = bars_from_high_low({1, 2, 9, 3, 4, 8, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 0, 0, 0});
    static_assert(config::SWING_LENGTH == 2);
    EXPECT_EQ(flags(find_swings(bars).SwingHigh),
              (std::vector<bool>{false, false, true, false, false, true, false, false, false}));
    EXPECT_EQ(flags(find_swings(bars, 3).SwingHigh),
              (std::vector<bool>{false, false, false, false, false, true, false, false, false}));
    // A margin below two cannot reach outside the table.
    EXPECT_EQ(flags(find_swings(bars, 0).SwingHigh), flags(find_swings(bars).SwingHigh));
}

}  // namespace
}  // namespace solvane::market_structure
