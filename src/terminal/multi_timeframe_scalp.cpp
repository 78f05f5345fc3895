#include "terminal/multi_timeframe_scalp.h"

#include "terminal/mt5_data.h"

namespace solvane::multi_timeframe_scalp {

TimeframeSet load_all_timeframes_scalp() {
    TimeframeSet set;
    for (const char* key : {"H1", "M15", "M5", "M1"}) set.emplace_back(key, mt5_data::get_data(key));
    return set;
}

}  // namespace solvane::multi_timeframe_scalp
