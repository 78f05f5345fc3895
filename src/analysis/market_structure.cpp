#include "analysis/market_structure.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace solvane::market_structure {

analysis_frame::AnalysisFrame find_swings(analysis_frame::AnalysisFrame frame, int swing_length) {
    const auto& high = frame.bars.high;
    const auto& low = frame.bars.low;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(frame.size());
    analysis_frame::Flags swing_high(static_cast<std::size_t>(n), 0);
    analysis_frame::Flags swing_low(static_cast<std::size_t>(n), 0);
    const std::ptrdiff_t margin = std::max<std::ptrdiff_t>(swing_length, 2);
    for (std::ptrdiff_t i = margin; i <= n - 1 - margin; ++i) {
        const double h = high[i];
        swing_high[i] = h > high[i - 2] && h > high[i - 1] && h > high[i + 1] && h > high[i + 2];
        const double l = low[i];
        swing_low[i] = l < low[i - 2] && l < low[i - 1] && l < low[i + 1] && l < low[i + 2];
    }
    frame.SwingHigh = std::move(swing_high);
    frame.SwingLow = std::move(swing_low);
    return frame;
}

analysis_frame::AnalysisFrame find_swings(const core::BarFrame& bars, int swing_length) {
    return find_swings(analysis_frame::AnalysisFrame(bars), swing_length);
}

}  // namespace solvane::market_structure
