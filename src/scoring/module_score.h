// What the seven module scorers share: the label map they read, the vote record, the scorer
// result, the buy/sell pair of the probability measures, and the one scoring rule.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_form.h"
#include "scoring/weights_config.h"

namespace solvane::module_score {

using weights_config::Number;
using weights_config::Weight;
using weights_config::WeightMap;

// Timeframe key -> one detector label of that timeframe ("BULLISH", "BEARISH_BOS", "SELL_SIDE",
// ...). An ordered list of pairs, read front to back: the scan builds it in the order H1, M15,
// M5, M1, and votes, reasons and hits come out in the same order. Example:
//   LabelMap{{"H1", "BULLISH"}, {"M15", "RANGE"}, {"M5", "BEARISH"}, {"M1", "UNKNOWN"}}
using LabelMap = std::vector<std::pair<std::string, std::string>>;

// One weighted vote. Its field names are its keys in stored JSON.
struct ModuleHit {
    std::string module;     // module key: "trend", "bos", ...
    std::string tf;         // timeframe key
    std::string direction;  // "BUY" or "SELL"
    Weight weight;          // the module's weight on that timeframe, as looked up

    friend bool operator==(const ModuleHit&, const ModuleHit&) = default;
};

// {"module": ..., "tf": ..., "direction": ..., "weight": ...}
core::Json to_json(const ModuleHit& hit);
// Reads the same form back; throws std::invalid_argument when a key is missing or mistyped.
ModuleHit module_hit_from_json(const core::Json& value);
core::Json to_json(const std::vector<ModuleHit>& hits);
// The same forms written in place.
void write_json(core::JsonLine& out, const ModuleHit& hit);
void write_json(core::JsonLine& out, const std::vector<ModuleHit>& hits);

// One scorer's result.
struct ModuleScore {
    Number buy;                       // sum of the BUY votes' weights (integer 0 when none)
    Number sell;                      // sum of the SELL votes' weights
    std::vector<std::string> reason;  // one text per vote, in vote order
    std::vector<ModuleHit> hits;      // one per vote, in vote order
};

// A buy/sell pair of numbers: a module's two sums, or two percentages.
struct BuySell {
    Number buy;
    Number sell;

    friend bool operator==(const BuySell&, const BuySell&) = default;
};

core::Json to_json(const BuySell& pair);  // {"buy": ..., "sell": ...}

// Module key -> its buy/sell pair, in insertion order.
using ModuleScores = std::vector<std::pair<std::string, BuySell>>;

core::Json to_json(const ModuleScores& scores);  // {"trend": {"buy": ..., "sell": ...}, ...}
// The same forms written in place (a module listed twice is written once, at its first place,
// with its last pair, as in the tree).
void write_json(core::JsonLine& out, const BuySell& pair);
void write_json(core::JsonLine& out, const ModuleScores& scores);

// The pair of `module`, or nothing.
const BuySell* find_score(const ModuleScores& scores, std::string_view module);

// What makes one scorer: its module key, the two labels it votes on and the two reason texts,
// in which "{tf}" stands for the timeframe key and "{weight}" for the weight's plain form.
struct ScorerTexts {
    std::string_view module;
    std::string_view buy_label;
    std::string_view sell_label;
    std::string_view buy_reason;
    std::string_view sell_reason;
};

// The scoring rule of every module scorer: for each timeframe of `labels`, in order, look up the
// weight first (MissingWeightError when there is none, whatever the label), then vote BUY on the
// buy label, SELL on the sell label (exact text), nothing on any other label.
ModuleScore score_labels(const ScorerTexts& texts, const WeightMap& weights, const LabelMap& labels);
// The reason text score_labels gives with `hit`, a vote of this scorer.
std::string reason_text(const ScorerTexts& texts, const ModuleHit& hit);

}  // namespace solvane::module_score
