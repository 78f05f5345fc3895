// The base probability: the seven module scorers' votes summed into a buy and a sell share, a
// confidence word, a recommended direction, and the trend alignment across timeframes.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/json_form.h"
#include "scoring/module_score.h"

namespace solvane::ai_engine {

using module_score::BuySell;
using module_score::LabelMap;
using module_score::ModuleHit;
using module_score::ModuleScores;
using module_score::Number;

struct BaseProbability {
    Number buy_probability;              // buy share of all vote weight in percent, 1 decimal; 50 without votes
    Number sell_probability;             // the same for sell
    std::string confidence;              // "VERY HIGH", "HIGH", "MEDIUM" or "LOW"
    std::string recommendation;          // "BUY", "SELL" or "WAIT"
    std::vector<std::string> reason;     // all reason texts, scorer by scorer in module order
    std::vector<ModuleHit> hits;         // all votes, in the order of `reason`
    ModuleScores module_scores;          // each module's buy and sell sums, in module order
    BuySell trend_alignment;             // percentages of BULLISH / BEARISH trend labels, 1 decimal
};

// Keys in field order; hits and module scores in their stored forms.
core::Json to_json(const BaseProbability& base);
void write_json(core::JsonLine& out, const BaseProbability& base);  // the same, written in place

// Runs the scorers in the order trend, bos, choch, ob, fvg, liquidity, premium, each on its own
// label map, and combines their votes. The recommendation compares the rounded probabilities, so
// votes that differ by less than the rounding give "WAIT". Failures of the scorers (a missing
// weight, a weights file that cannot be used) pass through.
BaseProbability calculate_ai_probability(const LabelMap& trend, const LabelMap& bos, const LabelMap& choch,
                                         const LabelMap& ob, const LabelMap& fvg, const LabelMap& liquidity,
                                         const LabelMap& premium);

// The scorers in their order: trend, bos, choch, ob, fvg, liquidity, premium.
std::span<const module_score::ScorerTexts* const> scorers();

// The reason texts of `hits` (votes as calculate_ai_probability gives them), one per vote in order:
// the `reason` it gives with them. Throws std::invalid_argument on a vote of no scorer.
std::vector<std::string> reasons_of(const std::vector<ModuleHit>& hits);

}  // namespace solvane::ai_engine
