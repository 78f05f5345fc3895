// Technical indicators over a whole bar table: EMA, Wilder's RSI, ATR and ADX.
//
// Every function returns one value per input row. Rows that the window cannot produce yet
// (the warm-up at the start of the table) are NaN; nothing is back-filled. On a table shorter
// than an indicator's warm-up every value is NaN. With at least as many bars as the longest
// window (50) all five values of the last bar are numbers.
//
// Seeding (n = window):
// - ema: recursive, smoothing 2/(n+1), seeded with the simple mean of the first n values at
//   row n-1. Rows 0..n-2 are NaN; needs n rows.
// - rsi: close-to-close gains and losses from row 1. Average gain and loss at row n are the
//   simple means of the first n changes (rows 1..n), then Wilder's smoothing
//   avg = (avg*(n-1) + x)/n. RSI = 100 - 100/(1 + avg_gain/avg_loss); 100 when the average loss
//   is 0 and the average gain is not; 50 when both are 0 (no movement). Rows 0..n-1 are NaN;
//   needs n+1 rows.
// - atr: true range from row 1 (largest of high-low, |high-prev close|, |low-prev close|).
//   The first ATR, at row n, is the simple mean of the true ranges of rows 1..n, then Wilder's
//   smoothing. Rows 0..n-1 are NaN; needs n+1 rows.
// - adx: +DM/-DM from row 1 (the larger move when positive, else 0; both 0 on a tie), true range
//   as for atr. Wilder sums of TR, +DM, -DM start at row n as the plain sums of rows 1..n and
//   continue as S = S - S/n + x. +DI = 100*S(+DM)/S(TR), -DI likewise (0 when S(TR) is 0);
//   DX = 100*|+DI - -DI|/(+DI + -DI) (0 when both are 0), from row n. The first ADX, at row
//   2n-1, is the mean of DX over rows n..2n-1, then Wilder's smoothing of DX. Rows 0..2n-2 are
//   NaN; needs 2n rows (28 for window 14).
#pragma once

#include <span>
#include <vector>

#include "analysis/analysis_frame.h"
#include "core/bar_frame.h"

namespace solvane::indicators {

std::vector<double> ema(std::span<const double> values, int window);
std::vector<double> rsi(std::span<const double> close, int window);
std::vector<double> atr(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        int window);
std::vector<double> adx(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        int window);

// A copy of `bars` with EMA20, EMA50, RSI14, ATR14 and ADX14 added (NaN during warm-up).
analysis_frame::AnalysisFrame calculate_indicators(const core::BarFrame& bars);

}  // namespace solvane::indicators
