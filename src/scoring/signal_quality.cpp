/*
 * Averages probability and confidence, maps the result to a tier and serialises the grade.
 * Sendability is decided from the tier text alone, so tier names must match between the two
 * tables.
 */
#include "scoring/signal_quality.h"

#include <algorithm>

#include "core/numfmt.h"

namespace solvane::signal_quality {

core::Json to_json(const QualityGrade& grade) {
    core::Json out = core::Json::object();
    out["score"] = grade.score;
    out["tier"] = grade.tier;
    out["stars"] = grade.stars;
    return out;
}

void write_json(core::JsonLine& out, const QualityGrade& grade) {
    out.begin_object().member("score", grade.score).member("tier", grade.tier).member("stars", grade.stars).end_object();
}

QualityGrade classify_quality(double probability, double confidence) {
    // Rounding comes before the tier test: 95 and 94.96 average 94.98, which becomes 95.0 and
    // reaches S+.
    const double score = core::round_to(probability * 0.5 + confidence * 0.5, 1);
    // A score that reaches no threshold (not a number) falls to the lowest tier.
    const Tier* chosen = &TIERS.back();
    // Stopping at the first hit relies on thresholds sorted from high to low.
    for (const Tier& row : TIERS) {
        if (score >= row.threshold) {
            chosen = &row;
            break;
        }
    }
    return QualityGrade{score, std::string(chosen->tier), std::string(chosen->stars)};
}

bool is_sendable(const QualityGrade& grade) {
    return std::find(SENDABLE_TIERS.begin(), SENDABLE_TIERS.end(), grade.tier) != SENDABLE_TIERS.end();
}

}  // namespace solvane::signal_quality
