// Liquidity sweeps: a bar that runs past the previous bar's extreme and closes back inside it.
#pragma once

#include <string>

#include "analysis/analysis_frame.h"

namespace solvane::liquidity_engine {

// Adds Liquidity. Bars 3 through n-1 are tested (bars 0 to 2 never are, although only the
// previous bar is consulted): "BUY_SIDE" when high[i] is strictly above high[i-1] and close[i]
// strictly below high[i-1]; otherwise "SELL_SIDE" when low[i] is strictly below low[i-1] and
// close[i] strictly above low[i-1]; else "NONE". Fewer than 4 bars: none.
analysis_frame::AnalysisFrame detect_liquidity(analysis_frame::AnalysisFrame frame);

// The Liquidity of the last bar whose mark is not "NONE", however old; "NONE" when there is none
// or the table has no Liquidity column.
std::string get_last_liquidity(const analysis_frame::AnalysisFrame& frame);

}  // namespace solvane::liquidity_engine
