// Premium and discount: where each close lies within the latest confirmed swing range.
#pragma once

#include <string>

#include "analysis/analysis_frame.h"

namespace solvane::premium_discount_engine {

// Adds Zone (needs SwingHigh/SwingLow; throws std::invalid_argument without them). Walking the
// bars in order and carrying the latest swing high price and swing low price (a bar's own swing
// updates them before its test): "NONE" until both have been seen, then "PREMIUM" when the close
// is strictly above their midpoint, else "DISCOUNT" (a close on the midpoint is "DISCOUNT").
// The two prices need not be in order.
analysis_frame::AnalysisFrame detect_premium_discount(analysis_frame::AnalysisFrame frame);
// The column alone, written into `zones` (its storage reused).
void mark_zones(const core::BarFrame& bars, const analysis_frame::Flags& swing_high,
                const analysis_frame::Flags& swing_low, std::vector<analysis_frame::ZoneMark>& zones);

// The Zone of the last bar; "NONE" for an empty table or one without a Zone column.
std::string get_last_zone(const analysis_frame::AnalysisFrame& frame);

}  // namespace solvane::premium_discount_engine
