// Change of character: a swing whose label turns against the label of the swing before it,
// highs and lows taken as one sequence.
#pragma once

#include <string>

#include "analysis/analysis_frame.h"

namespace solvane::choch_engine {

// Adds CHoCH (needs Structure; throws std::invalid_argument without it). Walking the labelled
// bars in order: after "HH"/"HL", a "LH"/"LL" is "BEARISH"; after "LH"/"LL", a "HH"/"HL" is
// "BULLISH"; every other bar is "NONE".
analysis_frame::AnalysisFrame detect_choch(analysis_frame::AnalysisFrame frame);

// The CHoCH of the last bar whose mark is not "NONE", however old; "NONE" when there is none or
// the table has no CHoCH column.
std::string get_last_choch(const analysis_frame::AnalysisFrame& frame);

}  // namespace solvane::choch_engine
