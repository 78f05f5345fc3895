// Confidence of a setup: how good its entry is, from the entry score, the risk-reward ratio and
// the share of timeframes trending in its direction.
#pragma once

#include <optional>
#include <string_view>

#include "scoring/module_score.h"

namespace solvane::confidence_engine {

// round(entry_score × 0.5 + risk-reward score × 0.3 + alignment score × 0.2, 1), where the
// risk-reward score is ratio / 3 within 0..1 in percent (50 without a ratio) and the alignment
// score is the percentage of all timeframes of `trend_labels` whose label, upper-cased, is
// "BULLISH" for direction "BUY" or "BEARISH" otherwise (50 for an empty map).
double calculate_confidence(double entry_score, std::optional<double> risk_reward,
                            const module_score::LabelMap& trend_labels, std::string_view direction);

}  // namespace solvane::confidence_engine
