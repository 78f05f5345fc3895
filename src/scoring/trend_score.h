// Trend scorer: weighted votes from the trend labels ("BULLISH" votes BUY, "BEARISH" votes SELL).
#pragma once

#include "scoring/module_score.h"

namespace solvane::trend_score {

inline constexpr module_score::ScorerTexts SCORER{
    "trend", "BULLISH", "BEARISH",
    "{tf} Bullish (+{weight})",
    "{tf} Bearish (+{weight})"};

// Scores a map of timeframe key -> label with the "trend" weights, which are taken from the
// weights file at the first call and then kept. Throws MissingWeightError for a timeframe
// without a weight and WeightsFileError for a weights file that cannot be used.
module_score::ModuleScore calculate_trend_score(const module_score::LabelMap& labels);

}  // namespace solvane::trend_score
