// Small hand-made tables for the trade-planning tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/scoped_env.h"
#include "analysis/analysis_engine.h"
#include "analysis/analysis_frame.h"
#include "core/bar_frame.h"

namespace solvane::planning_test {

// `n` overlapping bars (high `high`, low `low`, open and close in the middle): no gap, no swing,
// no order block. Every zone column is present and unmarked, so a test marks what it needs.
inline analysis_frame::AnalysisFrame flat_frame(std::size_t n, double high = 100.5, double low = 99.9) {
    core::BarFrame bars;
    std::int64_t t = 1'735'689'600;
    const double mid = (high + low) / 2.0;
    for (std::size_t i = 0; i < n; ++i) bars.push_back(t += 60, mid, high, low, mid, 20);
    analysis_frame::AnalysisFrame frame(std::move(bars));
    frame.SwingHigh = analysis_frame::Flags(n, false);
    frame.SwingLow = analysis_frame::Flags(n, false);
    frame.BullOB = analysis_frame::Flags(n, false);
    frame.BearOB = analysis_frame::Flags(n, false);
    return frame;
}

inline void set_bar(analysis_frame::AnalysisFrame& frame, std::size_t i, double high, double low) {
    frame.bars.high[i] = high;
    frame.bars.low[i] = low;
    frame.bars.open[i] = frame.bars.close[i] = (high + low) / 2.0;
}

// Bars with the given closes (high/low 0.5 around the close).
inline core::BarFrame bars_from_closes(const std::vector<double>& closes) {
    core::BarFrame bars;
    std::int64_t t = 1'735'689'600;
    for (const double c : closes) bars.push_back(t += 60, c, c + 0.5, c - 0.5, c, 20);
    return bars;
}

inline analysis_engine::TimeframeAnalysis analysis_record(double close, double ema20, double ema50, double atr14,
                                                          std::string premium) {
    analysis_engine::TimeframeAnalysis record;
    record.close = close;
    record.ema20 = ema20;
    record.ema50 = ema50;
    record.atr14 = atr14;
    record.premium = std::move(premium);
    return record;
}

using ScopedEnv = solvane::testing::ScopedEnv;

}  // namespace solvane::planning_test
