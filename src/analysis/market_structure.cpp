/*
 * Marks local highs and lows by comparing each bar with two neighbours on either side. Both
 * find_swings overloads end in mark_swings, which fills plain flag vectors that are then moved
 * into the frame.
 */
#include "analysis/market_structure.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace solvane::market_structure {

void mark_swings(const core::BarFrame& bars, int swing_length, analysis_frame::Flags& swing_high,
                 analysis_frame::Flags& swing_low) {
    const auto& high = bars.high;
    const auto& low = bars.low;
    // Signed, so that on a short table the loop bound can go negative and the loop is skipped: 2
    // bars with margin 2 give -1.
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(bars.size());
    // Assigning zeros clears marks left in a reused buffer, and untested end bars keep that 0.
    swing_high.assign(static_cast<std::size_t>(n), 0);
    swing_low.assign(static_cast<std::size_t>(n), 0);
    // At least 2 keeps i-2 and i+2 in range. With swing_length 5 and 20 bars, rows 5 to 14 are
    // tested.
    const std::ptrdiff_t margin = std::max<std::ptrdiff_t>(swing_length, 2);
    for (std::ptrdiff_t i = margin; i <= n - 1 - margin; ++i) {
        const double h = high[i];
        swing_high[i] = h > high[i - 2] && h > high[i - 1] && h > high[i + 1] && h > high[i + 2];
        const double l = low[i];
        swing_low[i] = l < low[i - 2] && l < low[i - 1] && l < low[i + 1] && l < low[i + 2];
    }
}

analysis_frame::AnalysisFrame find_swings(analysis_frame::AnalysisFrame frame, int swing_length) {
    analysis_frame::Flags swing_high;
    analysis_frame::Flags swing_low;
    mark_swings(frame.bars, swing_length, swing_high, swing_low);
    frame.SwingHigh = std::move(swing_high);
    frame.SwingLow = std::move(swing_low);
    return frame;
}

analysis_frame::AnalysisFrame find_swings(const core::BarFrame& bars, int swing_length) {
    return find_swings(analysis_frame::AnalysisFrame(bars), swing_length);
}

}  // namespace solvane::market_structure
