/*
 * Reads the trend from swing prices: last_two picks the newest two flagged prices of a column, and
 * detect_trend compares the high pair and the low pair.
 */
#include "analysis/trend_engine.h"

#include <cstddef>
#include <vector>

namespace solvane::trend_engine {

namespace {

// The prices of the last two flagged bars (older first); false when there are fewer than two.
bool last_two(const analysis_frame::Flags& flags, const std::vector<double>& price, double& older, double& newer) {
    int found = 0;
    for (std::size_t i = flags.size(); i-- > 0;) {
        if (!flags[i]) continue;
        // The walk runs backwards, so the first hit is the newer price. With a single hit `newer`
        // is already written, hence callers use the outputs only after true.
        if (found == 0) newer = price[i]; else older = price[i];
        if (++found == 2) return true;
    }
    return false;
}

}  // namespace

std::string detect_trend(const analysis_frame::AnalysisFrame& frame) {
    analysis_frame::require_swings(frame, "detect_trend");
    double high_before = 0, high_last = 0, low_before = 0, low_last = 0;
    if (!last_two(*frame.SwingHigh, frame.bars.high, high_before, high_last) ||
        !last_two(*frame.SwingLow, frame.bars.low, low_before, low_last)) {
        return "UNKNOWN";
    }
    // Highs 10 then 12 with lows 5 then 5 fail both tests and give RANGE.
    if (high_last > high_before && low_last > low_before) return "BULLISH";
    if (high_last < high_before && low_last < low_before) return "BEARISH";
    return "RANGE";
}

}  // namespace solvane::trend_engine
