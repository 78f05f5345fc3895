/*
 * Computes a weighted average of buy shares between 0 and 1 and returns it as a percentage with
 * its complement. Inputs that are absent from the module list or the structure add neither share
 * nor weight, so the rest are rescaled.
 */
#include "scoring/probability_engine_v2.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/numfmt.h"

namespace solvane::probability_engine_v2 {
namespace {

constexpr std::array<std::string_view, 7> _MODULE_KEYS{"trend", "bos", "choch", "ob", "fvg", "liquidity", "premium"};

constexpr double _weight(std::string_view key) {
    for (const auto& [name, weight] : WEIGHTS) {
        if (name == key) return weight;
    }
    throw std::logic_error("no probability weight for " + std::string(key));
}

// Without this test an empty pair would divide zero by zero.
double _buy_share(const BuySell& pair) {
    const double sum = pair.buy.value() + pair.sell.value();
    return sum == 0 ? 0.5 : pair.buy.value() / sum;
}

}  // namespace

ProbabilityV2 calculate_probability_v2(const ModuleScores& module_scores, std::string_view direction,
                                       double entry_score, std::optional<double> risk_reward,
                                       const std::optional<BuySell>& structure) {
    double weighted_sum = 0.0;
    double total_weight = 0.0;
    for (const std::string_view key : _MODULE_KEYS) {
        const BuySell* pair = module_score::find_score(module_scores, key);
        if (!pair) continue;
        weighted_sum += _buy_share(*pair) * _weight(key);
        total_weight += _weight(key);
    }
    if (structure) {
        weighted_sum += _buy_share(*structure) * _weight("structure");
        total_weight += _weight("structure");
    }

    const double rr_share = risk_reward ? std::clamp(*risk_reward / 3.0, 0.0, 1.0) : 0.5;
    const double entry_weight = _weight("entry_quality");
    const double rr_weight = _weight("risk_reward");
    const double directional = entry_score / 100 * entry_weight + rr_share * rr_weight;
    // The directional part measures support for the setup, so a sell setup mirrors it into a buy
    // share. Entry 80 and ratio 3 give 4 + 10 = 14 of 15; for SELL only 1 of 15 goes to the buy
    // side.
    weighted_sum += direction == "BUY" ? directional : (entry_weight + rr_weight) - directional;
    // This weight is added on every call, so the division below never meets a zero total.
    total_weight += entry_weight + rr_weight;

    const double buy = core::round_to(weighted_sum / total_weight * 100, 1);
    return ProbabilityV2{buy, core::round_to(100 - buy, 1)};
}

}  // namespace solvane::probability_engine_v2
