// Premium/discount scorer: weighted votes from the zone labels ("DISCOUNT" votes BUY, "PREMIUM" votes SELL).
#pragma once

#include "scoring/module_score.h"

namespace solvane::premium_score {

inline constexpr module_score::ScorerTexts SCORER{
    "premium", "DISCOUNT", "PREMIUM",
    "{tf} Discount Zone (+{weight})",
    "{tf} Premium Zone (+{weight})"};

// Scores a map of timeframe key -> label with the "premium" weights, which are taken from the
// weights file at the first call and then kept. Throws MissingWeightError for a timeframe
// without a weight and WeightsFileError for a weights file that cannot be used.
module_score::ModuleScore calculate_premium_score(const module_score::LabelMap& labels);

}  // namespace solvane::premium_score
