/*
 * Checks calculate_confidence, which adds half the entry score, 30 percent of a risk-reward score
 * and 20 percent of the trend alignment, and rounds to one decimal.
 */
#include "scoring/confidence_engine.h"

#include <gtest/gtest.h>

namespace solvane::confidence_engine {
namespace {

TEST(Confidence, BlendsEntryRiskRewardAndTrendAlignment) {
    const module_score::LabelMap half_bullish{{"H1", "BULLISH"}, {"M15", "RANGE"}, {"M5", "BULLISH"}, {"M1", "BEARISH"}};
    // The ratio scores ratio / 3 * 100, held between 0 and 100. First row: 40 + 30 + 50 * 0.2 =
    // 80. RANGE and UNKNOWN stay in the divisor, so two bullish labels of three give 66.7.
    const struct {
        const char* name;
        double entry;
        std::optional<double> ratio;
        module_score::LabelMap trend;
        const char* direction;
        double expected;
    } cases[] = {
        {"ratio 5 capped, 2 of 4 aligned", 80, 5.0, half_bullish, "BUY", 80.0},
        {"sell counts bearish, 1 of 4", 80, 5.0, half_bullish, "SELL", 75.0},
        {"no ratio is 50", 80, std::nullopt, half_bullish, "BUY", 65.0},
        {"ratio 1.5 is 50", 80, 1.5, half_bullish, "BUY", 65.0},
        {"negative ratio is 0", 80, -1.0, half_bullish, "BUY", 50.0},
        {"empty trend map is 50", 80, 3.0, {}, "SELL", 80.0},
        {"labels compared in upper case", 60, 3.0, {{"H1", "bullish"}, {"M1", "Bullish"}, {"M5", "UNKNOWN"}}, "BUY",
         73.3},  // 30 + 30 + 66.7 * 0.2 = 73.34
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(calculate_confidence(c.entry, c.ratio, c.trend, c.direction), c.expected) << c.name;
}

}  // namespace
}  // namespace solvane::confidence_engine
