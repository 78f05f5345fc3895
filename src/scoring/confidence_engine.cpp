/*
 * Blends entry score, risk-reward and trend alignment into one rounded figure. Both the ratio and
 * the alignment are turned into 0 to 100 scores first, with 50 standing in for a missing input.
 */
#include "scoring/confidence_engine.h"

#include <algorithm>
#include <string>

#include "core/numfmt.h"

namespace solvane::confidence_engine {
namespace {

std::string _upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

double calculate_confidence(double entry_score, std::optional<double> risk_reward,
                            const module_score::LabelMap& trend_labels, std::string_view direction) {
    // Ratios from 3 upward all give 100 and negative ones give 0, so an extreme ratio cannot
    // outweigh the other parts.
    const double rr_score =
        risk_reward ? core::round_to(std::min(std::max(*risk_reward / 3.0, 0.0), 1.0) * 100, 1) : 50.0;

    double alignment = 50.0;
    if (!trend_labels.empty()) {
        const std::string_view wanted = direction == "BUY" ? "BULLISH" : "BEARISH";
        const auto aligned = std::count_if(trend_labels.begin(), trend_labels.end(),
                                           [&](const auto& entry) { return _upper(entry.second) == wanted; });
        alignment = core::round_to(static_cast<double>(aligned) / static_cast<double>(trend_labels.size()) * 100, 1);
    }
    // Entry 80, ratio 1.5 and 3 of 4 timeframes aligned give 40 + 15 + 15 = 70.
    return core::round_to(entry_score * 0.5 + rr_score * 0.3 + alignment * 0.2, 1);
}

}  // namespace solvane::confidence_engine
