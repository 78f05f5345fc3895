/*
 * Turns the labels of seven scoring modules into one buy/sell probability with a confidence word,
 * a recommendation, the votes and their reason texts. calculate_ai_probability runs the scorers,
 * sums their buy and sell weights and normalises the sums to percentages; the helpers above it
 * grade the result and count the trend labels. The record can then be written out as a JSON tree
 * or streamed to a line. reasons_of makes the texts again from the votes alone, for records kept
 * without them.
 */
#include "scoring/ai_engine.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "core/numfmt.h"
#include "scoring/bos_score.h"
#include "scoring/choch_score.h"
#include "scoring/fvg_score.h"
#include "scoring/liquidity_score.h"
#include "scoring/ob_score.h"
#include "scoring/premium_score.h"
#include "scoring/trend_score.h"

namespace solvane::ai_engine {
namespace {

std::string _confidence_word(double top_probability) {
    if (top_probability >= 90) return "VERY HIGH";
    if (top_probability >= 80) return "HIGH";
    if (top_probability >= 70) return "MEDIUM";
    return "LOW";
}

// Counts labels, not weights. A label that is neither BULLISH nor BEARISH is left out of the
// divisor too, so two bullish, one bearish and one other give 66.7 and 33.3.
BuySell _trend_alignment(const LabelMap& trend) {
    int bullish = 0;
    int bearish = 0;
    for (const auto& [tf, label] : trend) {
        if (label == "BULLISH") ++bullish;
        else if (label == "BEARISH") ++bearish;
    }
    const int counted = bullish + bearish;
    // Without a directional label the division below would be zero by zero, so the answer is an
    // even split.
    if (counted == 0) return BuySell{50.0, 50.0};
    return BuySell{core::round_to(static_cast<double>(bullish) / counted * 100, 1),
                   core::round_to(static_cast<double>(bearish) / counted * 100, 1)};
}

}  // namespace

// Uses the same eight keys as write_json below; a field added to one has to be added to the other,
// or the two outputs differ.
core::Json to_json(const BaseProbability& base) {
    core::Json out = core::Json::object();
    out["buy_probability"] = weights_config::to_json(base.buy_probability);
    out["sell_probability"] = weights_config::to_json(base.sell_probability);
    out["confidence"] = base.confidence;
    out["recommendation"] = base.recommendation;
    out["reason"] = base.reason;
    out["hits"] = module_score::to_json(base.hits);
    out["module_scores"] = module_score::to_json(base.module_scores);
    out["trend_alignment"] = module_score::to_json(base.trend_alignment);
    return out;
}

// The stream is written in call order, so each key call must be followed directly by the write of
// its value.
void write_json(core::JsonLine& out, const BaseProbability& base) {
    out.begin_object();
    out.key("buy_probability");
    weights_config::write_json(out, base.buy_probability);
    out.key("sell_probability");
    weights_config::write_json(out, base.sell_probability);
    out.member("confidence", base.confidence).member("recommendation", base.recommendation).member("reason", base.reason);
    out.key("hits");
    module_score::write_json(out, base.hits);
    out.key("module_scores");
    module_score::write_json(out, base.module_scores);
    out.key("trend_alignment");
    module_score::write_json(out, base.trend_alignment);
    out.end_object();
}

BaseProbability calculate_ai_probability(const LabelMap& trend, const LabelMap& bos, const LabelMap& choch,
                                         const LabelMap& ob, const LabelMap& fvg, const LabelMap& liquidity,
                                         const LabelMap& premium) {
    // A braced list runs its elements in order: trend first, premium last.
    std::pair<std::string_view, module_score::ModuleScore> scores[] = {
        {trend_score::SCORER.module, trend_score::calculate_trend_score(trend)},
        {bos_score::SCORER.module, bos_score::calculate_bos_score(bos)},
        {choch_score::SCORER.module, choch_score::calculate_choch_score(choch)},
        {ob_score::SCORER.module, ob_score::calculate_ob_score(ob)},
        {fvg_score::SCORER.module, fvg_score::calculate_fvg_score(fvg)},
        {liquidity_score::SCORER.module, liquidity_score::calculate_liquidity_score(liquidity)},
        {premium_score::SCORER.module, premium_score::calculate_premium_score(premium)},
    };

    BaseProbability base;
    // Sized once: a sweep keeps thousands of these records, so no spare room is left in them.
    std::size_t votes = 0;
    // Must be counted before the loop below moves the hits out. The same count sizes the reasons,
    // as each vote has one text.
    for (const auto& [module, score] : scores) votes += score.hits.size();
    base.reason.reserve(votes);
    base.hits.reserve(votes);
    base.module_scores.reserve(std::size(scores));
    Number buy;
    Number sell;
    // Taken by non-const reference so that the texts and votes are moved, not copied. A module
    // without votes still gets its entry in module_scores.
    for (auto& [module, score] : scores) {
        buy += score.buy;
        sell += score.sell;
        base.reason.insert(base.reason.end(), std::make_move_iterator(score.reason.begin()),
                           std::make_move_iterator(score.reason.end()));
        base.hits.insert(base.hits.end(), std::make_move_iterator(score.hits.begin()),
                         std::make_move_iterator(score.hits.end()));
        base.module_scores.emplace_back(std::string(module), BuySell{score.buy, score.sell});
    }

    const double total = (buy + sell).value();
    // No weight on either side: the even split avoids a division by zero and leads to LOW and WAIT
    // below.
    if (total == 0) {
        base.buy_probability = 50;
        base.sell_probability = 50;
    } else {
        // With buy 30 and sell 10 the total is 40, giving 75.0 and 25.0, hence MEDIUM and BUY.
        base.buy_probability = core::round_to(buy.value() / total * 100, 1);
        base.sell_probability = core::round_to(sell.value() / total * 100, 1);
    }
    const double buy_p = base.buy_probability.value();
    const double sell_p = base.sell_probability.value();
    base.confidence = _confidence_word(std::max(buy_p, sell_p));
    // Compares the rounded values, so a lead that vanishes at one decimal, such as 50.002 against
    // 49.998, gives WAIT.
    base.recommendation = buy_p > sell_p ? "BUY" : (buy_p < sell_p ? "SELL" : "WAIT");
    base.trend_alignment = _trend_alignment(trend);
    return base;
}

// Same order as the scores in calculate_ai_probability, which SharedScans::Vote::PackedHit also
// relies on for its scorer index. The array is static, so the returned span stays valid.
std::span<const module_score::ScorerTexts* const> scorers() {
    static constexpr const module_score::ScorerTexts* kScorers[] = {
        &trend_score::SCORER, &bos_score::SCORER,       &choch_score::SCORER,   &ob_score::SCORER,
        &fvg_score::SCORER,   &liquidity_score::SCORER, &premium_score::SCORER,
    };
    return kScorers;
}

// Gives one text per vote, in the order of the votes; no votes give an empty list.
std::vector<std::string> reasons_of(const std::vector<ModuleHit>& hits) {
    std::vector<std::string> out;
    out.reserve(hits.size());
    for (const auto& hit : hits) {
        const module_score::ScorerTexts* texts = nullptr;
        for (const auto* scorer : scorers())
            if (scorer->module == hit.module) texts = scorer;
        // A module name that matches no scorer has no texts to build from, so the whole call fails
        // instead of returning a list shorter than the votes.
        if (!texts) throw std::invalid_argument("a vote of no scorer: \"" + hit.module + "\"");
        out.push_back(module_score::reason_text(*texts, hit));
    }
    return out;
}

}  // namespace solvane::ai_engine
