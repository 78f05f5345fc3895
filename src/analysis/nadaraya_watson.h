// Nadaraya-Watson kernel regression: a causal smoothing of a price column with a rational
// quadratic kernel, as a slow line (yhat1, bandwidth h) and a faster line (yhat2, bandwidth
// h - lag). Not used by the scan; its only caller is signal_filters::nadaraya_watson_confirms.
//
// Kernel weights, for i = 0 .. x0+1: w(i) = (1 + i² / (2·r·h²))^(-r); w(0) = 1 and the weights
// fall with i. The estimate on bar t (positions 0..n-1), with m = min(x0+1, t), is
//   sum(src[t-i] · w(i)) / sum(w(i)),  both sums over i = 0..m, added in that order,
// so from bar x0+1 on each estimate averages its own bar and the x0+1 bars before it (27 bars
// with the defaults), an earlier bar averages every bar up to itself, and bar 0 is its own value.
// h shapes only how fast the weights fall, never how many bars are summed. Later bars are never
// used.
//
// A window whose values are all equal gives exactly that value (the weighted sum alone would be
// off by the rounding of its additions, and a flat market would then show a slope or a cross).
// A NaN source value makes every estimate whose window holds it NaN.
//
// Parameters: h - lag and h must be positive, r positive and x0 at least 0; otherwise
// std::invalid_argument. The source column is "open", "high", "low" or "close"; another name
// throws std::invalid_argument.
#pragma once

#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "analysis/analysis_frame.h"
#include "core/bar_frame.h"

namespace solvane::nadaraya_watson {

inline constexpr double DEFAULT_H = 8.0;  // bandwidth of the slow line
inline constexpr double DEFAULT_R = 8.0;  // relative weighting of the kernel
inline constexpr int DEFAULT_X0 = 25;     // each estimate spans x0 + 2 bars (27)
inline constexpr int DEFAULT_LAG = 2;     // the fast line uses bandwidth h - lag (6.0)
inline constexpr std::string_view DEFAULT_SRC_COL = "close";

// The two lines on one bar; NaN when missing.
struct LastState {
    double yhat1 = std::numeric_limits<double>::quiet_NaN();
    double yhat2 = std::numeric_limits<double>::quiet_NaN();
};

// One estimate per value (same length as `closes`).
std::vector<double> kernel_regression_series(std::span<const double> closes, double h = DEFAULT_H,
                                             double r = DEFAULT_R, int x0 = DEFAULT_X0);

// yhat1 and yhat2 on the last bar only, computed from the last x0+2 bars without the series
// (bit for bit the last row of `compute`); both NaN for an empty table.
LastState last_state(const core::BarFrame& bars, double h = DEFAULT_H, double r = DEFAULT_R, int x0 = DEFAULT_X0,
                     int lag = DEFAULT_LAG, std::string_view src_col = DEFAULT_SRC_COL);

// Adds yhat1, yhat2 and the six state flags. A comparison with a missing value (no previous bar,
// or a NaN estimate) is false:
// - is_bullish: yhat1[t-1] < yhat1[t];  is_bearish: yhat1[t-1] > yhat1[t].
// - bullish_change: is_bullish and yhat1[t-2] > yhat1[t-1];
//   bearish_change: is_bearish and yhat1[t-2] < yhat1[t-1].
// - bullish_cross: yhat2[t-1] <= yhat1[t-1] and yhat2[t] > yhat1[t];
//   bearish_cross: yhat2[t-1] >= yhat1[t-1] and yhat2[t] < yhat1[t].
analysis_frame::AnalysisFrame compute(analysis_frame::AnalysisFrame frame, double h = DEFAULT_H,
                                      double r = DEFAULT_R, int x0 = DEFAULT_X0, int lag = DEFAULT_LAG,
                                      std::string_view src_col = DEFAULT_SRC_COL);

}  // namespace solvane::nadaraya_watson
