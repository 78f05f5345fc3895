// Order blocks: a bar that closes against a direction and whose extreme the next bar breaks in
// that direction.
#pragma once

#include <string>

#include "analysis/analysis_frame.h"

namespace solvane::orderblock_engine {

// Adds BullOB and BearOB. Only bars 2 through n-3 are tested (the first two and the last two
// never are, although only the next bar is consulted): BullOB when the bar closes strictly below
// its open and the next bar's high is strictly above its high; BearOB when it closes strictly
// above its open and the next bar's low is strictly below its low. Fewer than 5 bars: none.
analysis_frame::AnalysisFrame detect_order_blocks(analysis_frame::AnalysisFrame frame);
// The two columns alone, written into `bull` and `bear` (their storage reused).
void mark_order_blocks(const core::BarFrame& bars, analysis_frame::Flags& bull, analysis_frame::Flags& bear);

// Walking back from the last bar, the first bar with BullOB gives "BULLISH", with BearOB
// "BEARISH" (BullOB tested first); "NONE" when there is none or the table has no BullOB column.
std::string get_last_orderblock(const analysis_frame::AnalysisFrame& frame);

}  // namespace solvane::orderblock_engine
