// Small hand-made bar tables for the analysis tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "analysis/analysis_frame.h"
#include "core/bar_frame.h"

namespace solvane::analysis_test {

struct Bar {
    double open, high, low, close;
};

inline core::BarFrame make_bars(const std::vector<Bar>& rows) {
    core::BarFrame bars;
    std::int64_t t = 1'735'689'600;  // 2025-01-01 00:00 server clock
    for (const auto& r : rows) bars.push_back(t += 60, r.open, r.high, r.low, r.close, 20);
    return bars;
}

// Bars with the given highs and lows; open and close sit at the middle of the bar.
inline core::BarFrame bars_from_high_low(const std::vector<double>& highs, const std::vector<double>& lows) {
    std::vector<Bar> rows;
    for (std::size_t i = 0; i < highs.size(); ++i) {
        const double mid = (highs[i] + lows[i]) / 2.0;
        rows.push_back({mid, highs[i], lows[i], mid});
    }
    return make_bars(rows);
}

// A table whose swing columns are given directly, one bar per step:
//   {'H', p}     swing high with high p (low well below)
//   {'L', p}     swing low with low p (high well above)
//   {'B', h, l}  both a swing high (high h) and a swing low (low l)
//   {'.'}        no swing
struct SwingStep {
    char kind;
    double first = 0.0;
    double second = 0.0;
};

inline analysis_frame::AnalysisFrame frame_with_swings(const std::vector<SwingStep>& steps) {
    std::vector<Bar> rows;
    analysis_frame::Flags swing_high, swing_low;
    for (const auto& s : steps) {
        double high = 100.0, low = 90.0;
        if (s.kind == 'H') { high = s.first; low = s.first - 1.0; }
        if (s.kind == 'L') { low = s.first; high = s.first + 1.0; }
        if (s.kind == 'B') { high = s.first; low = s.second; }
        const double mid = (high + low) / 2.0;
        rows.push_back({mid, high, low, mid});
        swing_high.push_back(s.kind == 'H' || s.kind == 'B');
        swing_low.push_back(s.kind == 'L' || s.kind == 'B');
    }
    analysis_frame::AnalysisFrame frame(make_bars(rows));
    frame.SwingHigh = swing_high;
    frame.SwingLow = swing_low;
    return frame;
}

// Deterministic random-walk gold bars (about 2,650 with moves of a few dollars).
inline core::BarFrame synthetic_bars(std::size_t count, std::uint64_t seed = 7) {
    core::BarFrame bars;
    bars.reserve(count);
    std::uint64_t state = seed;
    auto next_unit = [&state]() {  // uniform in [0, 1)
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    double price = 2650.0;
    std::int64_t t = 1'735'689'600;
    for (std::size_t i = 0; i < count; ++i) {
        const double open = price;
        const double close = std::round((open + (next_unit() - 0.5) * 4.0) * 100.0) / 100.0;
        const double high = std::round((std::max(open, close) + next_unit() * 1.5) * 100.0) / 100.0;
        const double low = std::round((std::min(open, close) - next_unit() * 1.5) * 100.0) / 100.0;
        bars.push_back(t, open, high, low, close, 15 + static_cast<std::int64_t>(next_unit() * 10));
        t += 60;
        price = close;
    }
    return bars;
}

inline bool same_bars(const core::BarFrame& a, const core::BarFrame& b) {
    return a.time == b.time && a.open == b.open && a.high == b.high && a.low == b.low && a.close == b.close &&
           a.spread == b.spread;
}

}  // namespace solvane::analysis_test
