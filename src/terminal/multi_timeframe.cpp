/*
 * Loads closed bars one timeframe at a time through get_data; an exception there ends the loop and
 * discards frames already loaded.
 */
#include "terminal/multi_timeframe.h"

#include "terminal/mt5_data.h"

namespace solvane::multi_timeframe {

std::vector<std::pair<std::string, core::BarFrame>> load_all_timeframes() {
    std::vector<std::pair<std::string, core::BarFrame>> set;
    for (const char* key : {"D1", "H4", "H1", "M15", "M5"}) set.emplace_back(key, mt5_data::get_data(key));
    return set;
}

}  // namespace solvane::multi_timeframe
