// Change-of-character scorer: weighted votes from the CHoCH labels ("BULLISH" votes BUY, "BEARISH" votes SELL).
#pragma once

#include "scoring/module_score.h"

namespace solvane::choch_score {

inline constexpr module_score::ScorerTexts SCORER{
    "choch", "BULLISH", "BEARISH",
    "{tf} Bullish CHoCH (+{weight})",
    "{tf} Bearish CHoCH (+{weight})"};

// Scores a map of timeframe key -> label with the "choch" weights, which are taken from the
// weights file at the first call and then kept. Throws MissingWeightError for a timeframe
// without a weight and WeightsFileError for a weights file that cannot be used.
module_score::ModuleScore calculate_choch_score(const module_score::LabelMap& labels);

}  // namespace solvane::choch_score
