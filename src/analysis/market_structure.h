// Swing points: bars whose high (low) is strictly above (below) the two bars on each side.
#pragma once

#include "analysis/analysis_frame.h"
#include "core/bar_frame.h"
#include "terminal/config.h"

namespace solvane::market_structure {

// Returns a copy of the table with SwingHigh and SwingLow added. swing_length, the number of
// untested bars at each end, defaults to the market setting config::SWING_LENGTH. Bar i (for
// swing_length <= i <= n-1-swing_length) is a swing high when its high is strictly greater than
// the highs of bars i-2, i-1, i+1 and i+2, and a swing low when its low is strictly less than
// their lows; the two tests are independent (an outside bar can be both). Every other bar is
// false in both columns, so a table of fewer than 5 bars has no swing and the last two bars are
// never swings. The comparison always uses two bars on each side; a swing_length below 2 still
// leaves the first and last two bars untested, as their neighbours do not exist.
analysis_frame::AnalysisFrame find_swings(analysis_frame::AnalysisFrame frame,
                                          int swing_length = config::SWING_LENGTH);
analysis_frame::AnalysisFrame find_swings(const core::BarFrame& bars, int swing_length = config::SWING_LENGTH);

// The two columns alone, written into `swing_high` and `swing_low` (their storage reused).
void mark_swings(const core::BarFrame& bars, int swing_length, analysis_frame::Flags& swing_high,
                 analysis_frame::Flags& swing_low);

}  // namespace solvane::market_structure
