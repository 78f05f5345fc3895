// Stop-loss placement: beyond the latest swing point, at least a minimum and at most a maximum
// number of ATRs from the entry, widened by a spread buffer.
#pragma once

#include <optional>
#include <string_view>

#include "analysis/analysis_frame.h"
#include "planning/entry_optimizer.h"

namespace solvane::sl_optimizer {

inline constexpr double MIN_SL_ATR_MULT = 0.8;           // nearest stop-loss distance, in ATRs
inline constexpr double MAX_SL_ATR_MULT = 3.0;           // farthest stop-loss distance, in ATRs
inline constexpr double SCALP_SPREAD_BUFFER_MULT = 2.0;  // spreads added beyond the stop-loss
inline constexpr double XAUUSD_POINT = 0.001;            // point size when the caller gives none
inline constexpr double ATR_BUFFER_MULT = 0.5;           // ATR buffer of optimize_sl
inline constexpr double SCALP_SL_ATR_MULT = 1.0;         // multiplier of optimize_sl_atr

// The scalp stop-loss, 2 decimals. "BUY" (every other direction is SELL): the lower of
// entry - atr*min_atr_mult and the low of the latest SwingLow bar of `df_swing` (when it has one),
// minus spread_points*point_size*spread_buffer_mult, but never below entry - atr*max_atr_mult.
// SELL mirrors it with the latest SwingHigh bar's high. A point size that is not a positive
// number counts as none (XAUUSD_POINT); an ATR that is not a number counts as 0.
double optimize_sl_scalp_swing(std::string_view direction, double entry_price, double atr,
                               const analysis_frame::AnalysisFrame& df_swing, double spread_points,
                               double min_atr_mult = MIN_SL_ATR_MULT, double max_atr_mult = MAX_SL_ATR_MULT,
                               double spread_buffer_mult = SCALP_SPREAD_BUFFER_MULT,
                               double point_size = XAUUSD_POINT);

// Structure stop-loss with an ATR buffer (not used by the scan): the farthest of the latest swing
// point, the order block edge (when given) and 0.8 ATR, plus 0.5 ATR beyond, capped at 3 ATR.
double optimize_sl(std::string_view direction, double entry_price, const analysis_frame::AnalysisFrame& df, double atr,
                   const std::optional<entry_optimizer::Zone>& ob_zone = std::nullopt);

// entry -/+ atr*multiplier for BUY / SELL, 2 decimals (not used by the scan).
double optimize_sl_atr(std::string_view direction, double entry_price, double atr,
                       double multiplier = SCALP_SL_ATR_MULT);

}  // namespace solvane::sl_optimizer
