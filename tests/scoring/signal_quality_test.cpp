#include "scoring/signal_quality.h"

#include <gtest/gtest.h>

namespace solvane::signal_quality {
namespace {

TEST(Quality, CombinedScorePicksTheFirstTierItReaches) {
    const struct {
        double probability, confidence;
        double score;
        const char* tier;
        const char* stars;
        bool sendable;
    } cases[] = {
        {100, 90, 95.0, "S+", "★★★★★", true},
        {90, 90, 90.0, "S", "★★★★☆", true},
        {80, 90, 85.0, "A", "★★★★", true},
        {75, 75, 75.0, "B", "★★★", true},
        {70, 79.9, 75.0, "B", "★★★", true},  // 74.95 rounds to 75.0 before the tier is chosen
        {74.9, 75, 75.0, "B", "★★★", true},  // 74.95 likewise
        {70, 70, 70.0, "C", "★★", false},
        {69.9, 69.9, 69.9, "D", "★", false},
        {0, 0, 0.0, "D", "★", false},
    };
    for (const auto& c : cases) {
        const QualityGrade grade = classify_quality(c.probability, c.confidence);
        EXPECT_EQ(grade, (QualityGrade{c.score, c.tier, c.stars})) << c.probability << " " << c.confidence;
        EXPECT_EQ(is_sendable(grade), c.sendable) << c.tier;
    }
}

TEST(Quality, StoredFormKeepsFieldOrderAndStarsAsTheyAre) {
    EXPECT_EQ(core::json_inline(to_json(classify_quality(80, 90))), R"({"score": 85.0, "tier": "A", "stars": "★★★★"})");
    EXPECT_EQ(core::json_inline(to_json(classify_quality(90, 90))), R"({"score": 90.0, "tier": "S", "stars": "★★★★☆"})");
}

}  // namespace
}  // namespace solvane::signal_quality
