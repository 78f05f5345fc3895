// Break of structure, judged on the most recent swing bar only.
#pragma once

#include <string>

#include "analysis/analysis_frame.h"

namespace solvane::bos_engine {

// Takes the last bar that is a swing high or a swing low (L); "NONE" when fewer than two swing
// bars exist. "BULLISH_BOS" when L is a swing high strictly above the latest earlier swing high;
// otherwise "BEARISH_BOS" when L is a swing low strictly below the latest earlier swing low
// (a bar that is both is judged as a high first); otherwise "NONE". Closes play no part.
// Needs SwingHigh/SwingLow (throws std::invalid_argument without them).
std::string detect_bos(const analysis_frame::AnalysisFrame& frame);

}  // namespace solvane::bos_engine
