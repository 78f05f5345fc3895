// Quality tier of a setup: a letter tier and a star string from probability and confidence.
#pragma once

#include <array>
#include <limits>
#include <string>
#include <string_view>

#include "core/json_form.h"

namespace solvane::signal_quality {

struct Tier {
    double threshold;  // lowest combined score of the tier
    std::string_view tier;
    std::string_view stars;
};

// Tested top to bottom; the first whose threshold the combined score reaches wins.
inline constexpr std::array<Tier, 6> TIERS{{
    {95, "S+", "★★★★★"},
    {90, "S", "★★★★☆"},
    {85, "A", "★★★★"},
    {75, "B", "★★★"},
    {70, "C", "★★"},
    {-std::numeric_limits<double>::infinity(), "D", "★"},
}};

inline constexpr std::array<std::string_view, 4> SENDABLE_TIERS{"A", "B", "S", "S+"};

struct QualityGrade {
    double score;       // round(probability × 0.5 + confidence × 0.5, 1)
    std::string tier;   // "S+", "S", "A", "B", "C" or "D"
    std::string stars;

    friend bool operator==(const QualityGrade&, const QualityGrade&) = default;
};

core::Json to_json(const QualityGrade& grade);  // {"score": ..., "tier": ..., "stars": ...}
void write_json(core::JsonLine& out, const QualityGrade& grade);  // the same, written in place

QualityGrade classify_quality(double probability, double confidence);

// True for the tiers in SENDABLE_TIERS.
bool is_sendable(const QualityGrade& grade);

}  // namespace solvane::signal_quality
