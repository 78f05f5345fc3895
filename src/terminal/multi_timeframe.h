// All timeframes from D1 down to M5 (for the all-timeframes analysis; the scan does not use it).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/bar_frame.h"

namespace solvane::multi_timeframe {

// "D1", "H4", "H1", "M15", "M5", loaded in that order; the first failure is raised.
std::vector<std::pair<std::string, core::BarFrame>> load_all_timeframes();

}  // namespace solvane::multi_timeframe
