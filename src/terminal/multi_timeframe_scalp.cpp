/*
 * Fills one scan's bars sequentially, as owned frames or in caller-held slots.
 */
#include "terminal/multi_timeframe_scalp.h"

#include "terminal/mt5_data.h"

namespace solvane::multi_timeframe_scalp {

TimeframeSet load_all_timeframes_scalp() {
    TimeframeSet set;
    for (const char* key : SCALP_TIMEFRAMES) set.emplace_back(key, mt5_data::get_data(key));
    return set;
}

// After a throw, earlier slots hold new bars while later ones stay unchanged.
void load_all_timeframes_scalp(std::array<mt5_data::LoadedBars, 4>& into) {
    for (std::size_t i = 0; i < SCALP_TIMEFRAMES.size(); ++i) mt5_data::load_bars(SCALP_TIMEFRAMES[i], into[i]);
}

}  // namespace solvane::multi_timeframe_scalp
