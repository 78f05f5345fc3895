#include "scoring/probability_engine_v2.h"

#include <gtest/gtest.h>

namespace solvane::probability_engine_v2 {
namespace {

const ModuleScores kEven{{"trend", {10, 10}}, {"bos", {0, 0}},       {"choch", {5, 5}},   {"ob", {50, 50}},
                         {"fvg", {50.0, 50.0}}, {"liquidity", {1, 1}}, {"premium", {45, 45}}};

TEST(ProbabilityV2, EvenModulesLeaveTheEntryAndRiskRewardPartToDecide) {
    const struct {
        const char* direction;
        double entry_score;
        std::optional<double> ratio;
        double buy, sell;
    } cases[] = {
        {"BUY", 100, std::nullopt, 52.3, 47.7},
        {"SELL", 100, std::nullopt, 47.7, 52.3},
        {"BUY", 0, 0.0, 43.2, 56.8},       // (47.5 + 0) / 110
        {"BUY", 100, 3.0, 56.8, 43.2},     // (47.5 + 15) / 110
        {"BUY", 100, 9.0, 56.8, 43.2},     // ratio share capped at 1
        {"BUY", 100, -2.0, 47.7, 52.3},    // ratio share floored at 0
        {"WAIT", 100, std::nullopt, 47.7, 52.3},  // anything but BUY turns like SELL
    };
    for (const auto& c : cases) {
        const ProbabilityV2 p = calculate_probability_v2(kEven, c.direction, c.entry_score, c.ratio, BuySell{50.0, 50.0});
        EXPECT_DOUBLE_EQ(p.buy_probability, c.buy) << c.direction << " " << c.entry_score;
        EXPECT_DOUBLE_EQ(p.sell_probability, c.sell) << c.direction << " " << c.entry_score;
    }
}

TEST(ProbabilityV2, ModuleSharesAreWeightedAndAbsentModulesLeaveTheTotal) {
    // trend all buy (15), ob all sell (15), structure 66.7/33.3 (15); entry 50 and ratio 1.5 give
    // 2.5 + 5; an unknown key counts nothing.
    const ProbabilityV2 p = calculate_probability_v2({{"trend", {20, 0}}, {"ob", {0, 30}}, {"volume", {9, 0}}}, "BUY",
                                                     50, 1.5, BuySell{66.7, 33.3});
    EXPECT_DOUBLE_EQ(p.buy_probability, 54.2);  // (15 + 0 + 10.005 + 7.5) / 60
    EXPECT_DOUBLE_EQ(p.sell_probability, 45.8);

    // Nothing but the entry part: total weight 15.
    const ProbabilityV2 bare = calculate_probability_v2({}, "SELL", 80, std::nullopt);
    EXPECT_DOUBLE_EQ(bare.buy_probability, 40.0);  // 15 - (4 + 5) = 6 of 15
    EXPECT_DOUBLE_EQ(bare.sell_probability, 60.0);
}

TEST(ProbabilityV2, TheTableWeightsAddUpToOneHundredTen) {
    int total = 0;
    for (const auto& [key, weight] : WEIGHTS) total += weight;
    EXPECT_EQ(total, 110);
}

}  // namespace
}  // namespace solvane::probability_engine_v2
