// Fair value gaps: three-bar gaps, marked on the third bar.
#pragma once

#include <string>

#include "analysis/analysis_frame.h"

namespace solvane::fvg_engine {

// Adds BullFVG and BearFVG. For bars 2 through n-1 (the last bar included), with bar i-2 as the
// first bar of the pattern: BullFVG when low[i] is strictly above high[i-2]; otherwise BearFVG
// when high[i] is strictly below low[i-2]. The middle bar is not consulted. Fewer than 3 bars:
// none.
analysis_frame::AnalysisFrame detect_fvg(analysis_frame::AnalysisFrame frame);

// Walking back from the last bar, the first bar with BullFVG gives "BULLISH", with BearFVG
// "BEARISH" (BullFVG tested first); "NONE" when there is none or the table has no BullFVG column.
std::string get_last_fvg(const analysis_frame::AnalysisFrame& frame);

}  // namespace solvane::fvg_engine
