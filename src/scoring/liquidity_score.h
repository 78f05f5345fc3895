// Liquidity-sweep scorer: weighted votes from the liquidity sweep labels. A sweep of sell-side
// liquidity ("SELL_SIDE") votes BUY; a sweep of buy-side liquidity ("BUY_SIDE") votes SELL.
#pragma once

#include "scoring/module_score.h"

namespace solvane::liquidity_score {

inline constexpr module_score::ScorerTexts SCORER{
    "liquidity", "SELL_SIDE", "BUY_SIDE",
    "{tf} Sell Side Liquidity Sweep (+{weight})",
    "{tf} Buy Side Liquidity Sweep (+{weight})"};

// Scores a map of timeframe key -> label with the "liquidity" weights, which are taken from the
// weights file at the first call and then kept. Throws MissingWeightError for a timeframe
// without a weight and WeightsFileError for a weights file that cannot be used.
module_score::ModuleScore calculate_liquidity_score(const module_score::LabelMap& labels);

}  // namespace solvane::liquidity_score
