/*
 * Flags price gaps between a bar and the one two rows earlier, then reports the newest flag by
 * scanning backwards.
 */
#include "analysis/fvg_engine.h"

#include <cstddef>
#include <utility>

namespace solvane::fvg_engine {

analysis_frame::AnalysisFrame detect_fvg(analysis_frame::AnalysisFrame frame) {
    const auto& b = frame.bars;
    const std::size_t n = frame.size();
    analysis_frame::Flags bull(n, 0);
    analysis_frame::Flags bear(n, 0);
    for (std::size_t i = 2; i < n; ++i) {
        const bool bullish = b.low[i] > b.high[i - 2];
        // With high[i-2] = 10, a low of 11 sets the flag and a low of 10 does not.
        bull[i] = bullish;
        // Excluding the bullish case keeps the two flags from both being set on one bar.
        bear[i] = !bullish && b.high[i] < b.low[i - 2];
    }
    frame.BullFVG = std::move(bull);
    frame.BearFVG = std::move(bear);
    return frame;
}

std::string get_last_fvg(const analysis_frame::AnalysisFrame& frame) {
    if (!frame.BullFVG || !frame.BearFVG) return "NONE";
    const auto& bull = *frame.BullFVG;
    const auto& bear = *frame.BearFVG;
    for (std::size_t i = bull.size(); i-- > 0;) {
        if (bull[i]) return "BULLISH";
        if (bear[i]) return "BEARISH";
    }
    return "NONE";
}

}  // namespace solvane::fvg_engine
