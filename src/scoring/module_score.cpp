/*
 * Turns timeframe labels into weighted votes and converts votes and sums to and from JSON.
 * score_labels looks up each weight, adds it to one side and records a reason and a hit together,
 * so both lists stay parallel. The JSON tree functions and their write_json counterparts must keep
 * the same keys in the same order. Nothing here holds state between calls.
 */
#include "scoring/module_score.h"

#include <stdexcept>

namespace solvane::module_score {
namespace {

// Replaces the first occurrence only; a pattern without the placeholder stays as it is.
void _replace(std::string& text, std::string_view placeholder, std::string_view value) {
    const auto pos = text.find(placeholder);
    if (pos != std::string::npos) text.replace(pos, placeholder.size(), value);
}

std::string _reason(std::string_view pattern, std::string_view tf, const Weight& weight) {
    std::string text(pattern);
    _replace(text, "{tf}", tf);
    _replace(text, "{weight}", weights_config::format_number(weight));
    return text;
}

// The returned reference points into the JSON value, so the value must outlive its use;
// module_hit_from_json copies the text into the hit at once.
const std::string& _text_member(const core::Json& value, const char* key) {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string())
        throw std::invalid_argument(std::string("ModuleHit: missing or non-text \"") + key + "\"");
    return it->get_ref<const std::string&>();
}

}  // namespace

core::Json to_json(const ModuleHit& hit) {
    core::Json out = core::Json::object();
    out["module"] = hit.module;
    out["tf"] = hit.tf;
    out["direction"] = hit.direction;
    out["weight"] = weights_config::to_json(hit.weight);
    return out;
}

// Unknown extra keys are ignored, and the direction text is taken as it stands, without a check
// for BUY or SELL.
ModuleHit module_hit_from_json(const core::Json& value) {
    if (!value.is_object()) throw std::invalid_argument("ModuleHit: not an object");
    const auto weight = value.find("weight");
    if (weight == value.end() || !weight->is_number())
        throw std::invalid_argument("ModuleHit: missing or non-number \"weight\"");
    return ModuleHit{_text_member(value, "module"), _text_member(value, "tf"), _text_member(value, "direction"),
                     weights_config::number_from_json(*weight)};
}

core::Json to_json(const std::vector<ModuleHit>& hits) {
    core::Json out = core::Json::array();
    for (const auto& hit : hits) out.push_back(to_json(hit));
    return out;
}

core::Json to_json(const BuySell& pair) {
    core::Json out = core::Json::object();
    out["buy"] = weights_config::to_json(pair.buy);
    out["sell"] = weights_config::to_json(pair.sell);
    return out;
}

core::Json to_json(const ModuleScores& scores) {
    core::Json out = core::Json::object();
    for (const auto& [module, pair] : scores) out[module] = to_json(pair);
    return out;
}

void write_json(core::JsonLine& out, const ModuleHit& hit) {
    out.begin_object();
    out.member("module", hit.module).member("tf", hit.tf).member("direction", hit.direction);
    out.key("weight");
    weights_config::write_json(out, hit.weight);
    out.end_object();
}

void write_json(core::JsonLine& out, const std::vector<ModuleHit>& hits) {
    out.begin_array();
    for (const auto& hit : hits) write_json(out, hit);
    out.end_array();
}

void write_json(core::JsonLine& out, const BuySell& pair) {
    out.begin_object();
    out.key("buy");
    weights_config::write_json(out, pair.buy);
    out.key("sell");
    weights_config::write_json(out, pair.sell);
    out.end_object();
}

void write_json(core::JsonLine& out, const ModuleScores& scores) {
    out.begin_object();
    // Reproduces what repeated assignment to one key does in the tree form. For trend A, bos B,
    // trend C it writes trend with C, then bos with B: the backward search skips the second trend,
    // and the forward search finds the last pair for the first.
    for (std::size_t i = 0; i < scores.size(); ++i) {
        const std::string& module = scores[i].first;
        bool seen = false;
        for (std::size_t j = 0; j < i && !seen; ++j) seen = scores[j].first == module;
        if (seen) continue;
        std::size_t last = i;
        for (std::size_t j = i + 1; j < scores.size(); ++j)
            if (scores[j].first == module) last = j;
        out.key(module);
        write_json(out, scores[last].second);
    }
    out.end_object();
}

// The first match wins. The pointer refers into the list and is valid only while the list lives
// unchanged.
const BuySell* find_score(const ModuleScores& scores, std::string_view module) {
    for (const auto& [key, pair] : scores) {
        if (key == module) return &pair;
    }
    return nullptr;
}

// Any direction other than BUY takes the sell text. Sharing _reason with score_labels keeps
// rebuilt texts equal to the ones given with the votes.
std::string reason_text(const ScorerTexts& texts, const ModuleHit& hit) {
    return _reason(hit.direction == "BUY" ? texts.buy_reason : texts.sell_reason, hit.tf, hit.weight);
}

ModuleScore score_labels(const ScorerTexts& texts, const WeightMap& weights, const LabelMap& labels) {
    ModuleScore score;
    score.reason.reserve(labels.size());
    score.hits.reserve(labels.size());
    // With weights H1 20, M15 15, M5 10 and the trend texts, the labels H1 BULLISH, M15 RANGE, M5
    // BEARISH give buy 20, sell 10 and the reasons "H1 Bullish (+20)" and "M5 Bearish (+10)". M15
    // adds nothing but still needs a weight.
    for (const auto& [tf, label] : labels) {
        const Weight& weight = weights_config::weight_of(weights, tf);
        if (label == texts.buy_label) {
            score.buy += weight;
            score.reason.push_back(_reason(texts.buy_reason, tf, weight));
            score.hits.push_back(ModuleHit{std::string(texts.module), tf, "BUY", weight});
        } else if (label == texts.sell_label) {
            score.sell += weight;
            score.reason.push_back(_reason(texts.sell_reason, tf, weight));
            score.hits.push_back(ModuleHit{std::string(texts.module), tf, "SELL", weight});
        }
    }
    return score;
}

}  // namespace solvane::module_score
