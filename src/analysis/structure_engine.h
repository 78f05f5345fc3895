// Swing labels: each swing high against the previous swing high ("HH"/"LH"), each swing low
// against the previous swing low ("HL"/"LL").
#pragma once

#include "analysis/analysis_frame.h"

namespace solvane::structure_engine {

// Adds Structure (needs SwingHigh/SwingLow; throws std::invalid_argument without them).
// Swing highs are labelled first, in bar order: "HH" when the high is strictly above the previous
// swing high's, else "LH" (equal is "LH"). Then swing lows: "HL" when the low is strictly above
// the previous swing low's, else "LL" (equal is "LL"). The first swing high and the first swing
// low get no label. A bar that is both keeps its low label, unless it is the first swing low,
// in which case its high label stays. Prices, never labels, are compared.
analysis_frame::AnalysisFrame classify_structure(analysis_frame::AnalysisFrame frame);

}  // namespace solvane::structure_engine
