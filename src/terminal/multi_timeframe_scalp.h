// The four timeframes one scan cycle analyses.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/bar_frame.h"

namespace solvane::multi_timeframe_scalp {

using TimeframeSet = std::vector<std::pair<std::string, core::BarFrame>>;

// "H1", "M15", "M5", "M1", loaded one after the other in that order; the first failure is
// raised and nothing after it is requested.
TimeframeSet load_all_timeframes_scalp();

}  // namespace solvane::multi_timeframe_scalp
