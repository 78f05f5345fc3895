// Trend from the last two swing highs and the last two swing lows.
#pragma once

#include <string>

#include "analysis/analysis_frame.h"

namespace solvane::trend_engine {

// "BULLISH" when the last swing high and the last swing low are each strictly above the one
// before; "BEARISH" when each is strictly below; "RANGE" otherwise (mixed or equal); "UNKNOWN"
// with fewer than two swing highs or fewer than two swing lows. Needs SwingHigh/SwingLow
// (throws std::invalid_argument without them).
std::string detect_trend(const analysis_frame::AnalysisFrame& frame);

}  // namespace solvane::trend_engine
