// Break-of-structure scorer: weighted votes from the BOS labels ("BULLISH_BOS" votes BUY, "BEARISH_BOS" votes SELL).
#pragma once

#include "scoring/module_score.h"

namespace solvane::bos_score {

inline constexpr module_score::ScorerTexts SCORER{
    "bos", "BULLISH_BOS", "BEARISH_BOS",
    "{tf} Bullish BOS (+{weight})",
    "{tf} Bearish BOS (+{weight})"};

// Scores a map of timeframe key -> label with the "bos" weights, which are taken from the
// weights file at the first call and then kept. Throws MissingWeightError for a timeframe
// without a weight and WeightsFileError for a weights file that cannot be used.
module_score::ModuleScore calculate_bos_score(const module_score::LabelMap& labels);

}  // namespace solvane::bos_score
