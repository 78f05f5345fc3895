/*
 * Flags bars whose candle the next bar breaks the other way, then reports the newest flag as text;
 * detect_order_blocks runs mark_order_blocks on the frame's own bars and stores both columns in
 * the frame.
 */
#include "analysis/orderblock_engine.h"

#include <cstddef>
#include <utility>

namespace solvane::orderblock_engine {

void mark_order_blocks(const core::BarFrame& b, analysis_frame::Flags& bull, analysis_frame::Flags& bear) {
    // Signed, so that a table of 2 bars gives the bound -1 and no pass; unsigned, n - 3 would wrap
    // to a huge index.
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(b.size());
    bull.assign(static_cast<std::size_t>(n), 0);
    bear.assign(static_cast<std::size_t>(n), 0);
    for (std::ptrdiff_t i = 2; i <= n - 3; ++i) {
        bull[i] = b.close[i] < b.open[i] && b.high[i + 1] > b.high[i];
        bear[i] = b.close[i] > b.open[i] && b.low[i + 1] < b.low[i];
    }
}

analysis_frame::AnalysisFrame detect_order_blocks(analysis_frame::AnalysisFrame frame) {
    analysis_frame::Flags bull;
    analysis_frame::Flags bear;
    mark_order_blocks(frame.bars, bull, bear);
    frame.BullOB = std::move(bull);
    frame.BearOB = std::move(bear);
    return frame;
}

std::string get_last_orderblock(const analysis_frame::AnalysisFrame& frame) {
    if (!frame.BullOB || !frame.BearOB) return "NONE";
    const auto& bull = *frame.BullOB;
    const auto& bear = *frame.BearOB;
    // The test precedes the decrement, so the body sees size-1 down to 0 and an empty column is
    // skipped.
    for (std::size_t i = bull.size(); i-- > 0;) {
        if (bull[i]) return "BULLISH";
        if (bear[i]) return "BEARISH";
    }
    return "NONE";
}

}  // namespace solvane::orderblock_engine
