// Per-timeframe analysis: the last bar's price and indicators plus one label from each
// structure and zone detector, built from the closed bars of one timeframe.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/bar_frame.h"
#include "terminal/config.h"

namespace solvane::analysis_engine {

// One timeframe's analysis. Built afresh in every cycle, never stored.
//
// The six numbers are the last bar's values rounded to 2 decimals (ties to even, core::round_to).
// An indicator whose window the table cannot fill yet (fewer bars than its warm-up, see
// indicators.h) is NaN here; `close` is always a number. Writers of JSON forms print NaN as null.
//
// The seven labels are the detectors' text codes, compared literally by their readers:
//   trend       "BULLISH", "BEARISH", "RANGE", "UNKNOWN"
//   bos         "BULLISH_BOS", "BEARISH_BOS", "NONE"
//   choch       "BULLISH", "BEARISH", "NONE"
//   orderblock  "BULLISH", "BEARISH", "NONE"
//   fvg         "BULLISH", "BEARISH", "NONE"
//   liquidity   "BUY_SIDE", "SELL_SIDE", "NONE"
//   premium     "PREMIUM", "DISCOUNT", "NONE"
struct TimeframeAnalysis {
    double close = 0.0;
    double ema20 = 0.0;
    double ema50 = 0.0;
    double rsi14 = 0.0;
    double atr14 = 0.0;
    double adx14 = 0.0;
    std::string trend;
    std::string bos;
    std::string choch;
    std::string orderblock;
    std::string fvg;
    std::string liquidity;
    std::string premium;

    // Field-wise equality; NaN numbers compare unequal, as doubles do.
    bool operator==(const TimeframeAnalysis&) const = default;
};

// A timeframe set as the bar loader delivers it: timeframe key -> closed bars, in loading order.
using TimeframeBars = std::vector<std::pair<std::string, core::BarFrame>>;

// Timeframe key -> analysis, in the order of the input set.
using TimeframeAnalyses = std::vector<std::pair<std::string, TimeframeAnalysis>>;

// Analyses one timeframe's closed bars (at least one bar). Runs indicators, swings (with
// `swing_length` untested bars at each end; by default the market setting config::SWING_LENGTH),
// structure labels, trend, BOS, CHoCH, order blocks, fair value gaps, liquidity sweeps and
// premium/discount on a working copy; `bars` is never changed. Throws std::invalid_argument on an empty table.
TimeframeAnalysis analyze_timeframe(const core::BarFrame& bars, int swing_length = config::SWING_LENGTH);

// Runs analyze_timeframe on every table of a loaded timeframe set, in the set's order.
TimeframeAnalyses analyze_all_timeframes(const TimeframeBars& frames, int swing_length = config::SWING_LENGTH);

// Loads D1, H4, H1, M15 and M5 from the terminal (multi_timeframe::load_all_timeframes; its first
// failure propagates) and analyses each with the market's swing length. The scan cycle does not
// use this; it analyses the timeframes it loads itself.
TimeframeAnalyses analyze_all_timeframes();

}  // namespace solvane::analysis_engine
