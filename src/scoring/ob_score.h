// Order-block scorer: weighted votes from the order block labels ("BULLISH" votes BUY, "BEARISH" votes SELL).
#pragma once

#include "scoring/module_score.h"

namespace solvane::ob_score {

inline constexpr module_score::ScorerTexts SCORER{
    "ob", "BULLISH", "BEARISH",
    "{tf} Bullish Order Block (+{weight})",
    "{tf} Bearish Order Block (+{weight})"};

// Scores a map of timeframe key -> label with the "ob" weights, which are taken from the
// weights file at the first call and then kept. Throws MissingWeightError for a timeframe
// without a weight and WeightsFileError for a weights file that cannot be used.
module_score::ModuleScore calculate_ob_score(const module_score::LabelMap& labels);

}  // namespace solvane::ob_score
