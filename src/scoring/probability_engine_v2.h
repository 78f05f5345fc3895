// Probability v2: a fixed-weight blend of each module's buy share, the structure (trend
// alignment), the entry score and the risk-reward ratio.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "scoring/module_score.h"

namespace solvane::probability_engine_v2 {

using module_score::BuySell;
using module_score::ModuleScores;

inline constexpr std::array<std::pair<std::string_view, int>, 10> WEIGHTS{{
    {"trend", 15},
    {"structure", 15},
    {"bos", 10},
    {"choch", 10},
    {"ob", 15},
    {"fvg", 10},
    {"liquidity", 10},
    {"premium", 10},
    {"entry_quality", 5},
    {"risk_reward", 10},
}};

struct ProbabilityV2 {
    double buy_probability;   // percent, 1 decimal
    double sell_probability;  // 100 - buy_probability, 1 decimal
};

// `module_scores` may hold any of the seven module keys; others are ignored. A pair whose sum is
// 0 counts as an even share. The module shares always measure the buy side; `direction` ("BUY",
// anything else counts as SELL) turns only the entry and risk-reward part. `entry_score` runs 0
// to 100; no `risk_reward` counts as a neutral half; `structure` joins when given.
ProbabilityV2 calculate_probability_v2(const ModuleScores& module_scores, std::string_view direction,
                                       double entry_score, std::optional<double> risk_reward,
                                       const std::optional<BuySell>& structure = std::nullopt);

}  // namespace solvane::probability_engine_v2
