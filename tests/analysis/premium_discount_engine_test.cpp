/*
 * Checks that each bar is marked by where its close stands against the midpoint of the latest
 * swing high and the latest swing low. A frame is built from swing steps and its closes are
 * replaced, then detect_premium_discount fills the Zone column, which the tests read as text or
 * through get_last_zone. A close above the midpoint is PREMIUM, one at or below it DISCOUNT, and a
 * bar that comes before both swing kinds have appeared is NONE.
 */
#include "analysis/premium_discount_engine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "analysis_fixtures.h"

namespace solvane::premium_discount_engine {
namespace {

using analysis_test::frame_with_swings;
using analysis_test::SwingStep;

// Swing steps with the close of every bar given.
analysis_frame::AnalysisFrame frame_with_closes(const std::vector<SwingStep>& steps, const std::vector<double>& closes) {
    auto frame = frame_with_swings(steps);
    // This replaces the whole close column, so closes needs one price for each step.
    frame.bars.close = closes;
    return frame;
}

std::vector<std::string> zones(const analysis_frame::AnalysisFrame& frame) {
    std::vector<std::string> out;
    // Zone is dereferenced as it is, so the frame must already have been through
    // detect_premium_discount.
    for (auto mark : *frame.Zone) out.emplace_back(analysis_frame::to_text(mark));
    return out;
}

TEST(DetectPremiumDiscount, PlacesEachCloseAgainstTheLatestSwingMidpoint) {
    // Swing high 20 then swing low 10: midpoint 15. The swing-low bar is judged with its own low.
    const auto frame = detect_premium_discount(frame_with_closes(
        {{'H', 20}, {'.'}, {'L', 10}, {'.'}, {'.'}, {'.'}}, {19, 19, 16, 15.01, 15, 14.99}));
    EXPECT_EQ(zones(frame), (std::vector<std::string>{"NONE", "NONE", "PREMIUM", "PREMIUM", "DISCOUNT", "DISCOUNT"}));
    EXPECT_EQ(get_last_zone(frame), "DISCOUNT");
}

TEST(DetectPremiumDiscount, ANewerSwingMovesTheMidpoint) {
    // Midpoint 15, then a swing high of 30 moves it to 20.
    const auto frame = detect_premium_discount(
        frame_with_closes({{'H', 20}, {'L', 10}, {'.'}, {'H', 30}, {'.'}}, {18, 16, 16, 24, 21}));
    EXPECT_EQ(zones(frame), (std::vector<std::string>{"NONE", "PREMIUM", "PREMIUM", "PREMIUM", "PREMIUM"}));
    const auto lower = detect_premium_discount(
        frame_with_closes({{'H', 20}, {'L', 10}, {'.'}, {'H', 30}, {'.'}}, {18, 16, 16, 19, 20}));
    // The newer midpoint is (30 + 10) / 2 = 20, and a last close of exactly 20 falls on the
    // DISCOUNT side.
    EXPECT_EQ(get_last_zone(lower), "DISCOUNT");
}

TEST(DetectPremiumDiscount, PricesNeedNotBeInOrder) {
    // The latest swing low (40) lies above the latest swing high (20): midpoint 30.
    const auto frame =
        detect_premium_discount(frame_with_closes({{'H', 20}, {'L', 40}, {'.'}, {'.'}}, {30, 35, 31, 30}));
    EXPECT_EQ(zones(frame), (std::vector<std::string>{"NONE", "PREMIUM", "PREMIUM", "DISCOUNT"}));
}

TEST(DetectPremiumDiscount, OutsideBarSetsBothPricesAtOnce) {
    // The first close of 50 counts for nothing, as no swing exists yet; the outside bar then sets
    // 20 and 10, so its own close of 16 is already judged against 15.
    const auto frame = detect_premium_discount(frame_with_closes({{'.'}, {'B', 20, 10}, {'.'}}, {50, 16, 14}));
    EXPECT_EQ(zones(frame), (std::vector<std::string>{"NONE", "PREMIUM", "DISCOUNT"}));
}

TEST(GetLastZone, NoneWithoutBothSwingKindsOrWithoutTheColumn) {
    const auto highs_only = frame_with_closes({{'H', 20}, {'.'}, {'H', 25}, {'.'}}, {19, 19, 24, 30});
    EXPECT_EQ(get_last_zone(detect_premium_discount(highs_only)), "NONE");
    // highs_only is const, so the call above left it without a Zone column.
    EXPECT_EQ(get_last_zone(highs_only), "NONE");
    EXPECT_EQ(get_last_zone(analysis_frame::AnalysisFrame{}), "NONE");
    // Lacking the swing columns is an error, while swing columns with too few swings only give
    // NONE.
    analysis_frame::AnalysisFrame no_swings(analysis_test::bars_from_high_low({1, 2}, {0, 1}));
    EXPECT_THROW(detect_premium_discount(no_swings), std::invalid_argument);
}

}  // namespace
}  // namespace solvane::premium_discount_engine
