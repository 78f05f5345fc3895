// The four timeframes one scan cycle analyses.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/bar_frame.h"
#include "terminal/mt5_data.h"

namespace solvane::multi_timeframe_scalp {

using TimeframeSet = std::vector<std::pair<std::string, core::BarFrame>>;

// "H1", "M15", "M5", "M1", loaded one after the other in that order; the first failure is
// raised and nothing after it is requested.
TimeframeSet load_all_timeframes_scalp();

inline constexpr std::array<const char*, 4> SCALP_TIMEFRAMES{"H1", "M15", "M5", "M1"};

// The same loading, in the same order and with the same failure, into `into` (one per key of
// SCALP_TIMEFRAMES): the bars are held without copying where the terminal keeps them.
void load_all_timeframes_scalp(std::array<mt5_data::LoadedBars, 4>& into);

}  // namespace solvane::multi_timeframe_scalp
