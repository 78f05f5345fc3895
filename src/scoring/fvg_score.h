// Fair-value-gap scorer: weighted votes from the FVG labels ("BULLISH" votes BUY, "BEARISH" votes SELL).
#pragma once

#include "scoring/module_score.h"

namespace solvane::fvg_score {

inline constexpr module_score::ScorerTexts SCORER{
    "fvg", "BULLISH", "BEARISH",
    "{tf} Bullish FVG (+{weight})",
    "{tf} Bearish FVG (+{weight})"};

// Scores a map of timeframe key -> label with the "fvg" weights, which are taken from the
// weights file at the first call and then kept. Throws MissingWeightError for a timeframe
// without a weight and WeightsFileError for a weights file that cannot be used.
module_score::ModuleScore calculate_fvg_score(const module_score::LabelMap& labels);

}  // namespace solvane::fvg_score
