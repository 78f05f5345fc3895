/*
 * Finds the newest swing bar by scanning backwards, then compares it with the nearest earlier
 * swing of the same kind.
 */
#include "analysis/bos_engine.h"

#include <cstddef>

namespace solvane::bos_engine {

std::string detect_bos(const analysis_frame::AnalysisFrame& frame) {
    analysis_frame::require_swings(frame, "detect_bos");
    const auto& swing_high = *frame.SwingHigh;
    const auto& swing_low = *frame.SwingLow;
    const std::size_t n = frame.size();

    // The value n means not found, as no row has that index. The countdown form visits row 0
    // without unsigned wrap.
    std::size_t last = n;
    for (std::size_t i = n; i-- > 0;) {
        if (swing_high[i] || swing_low[i]) { last = i; break; }
    }
    if (last == n) return "NONE";
    bool has_earlier_swing = false;
    for (std::size_t i = last; i-- > 0;) {
        if (swing_high[i] || swing_low[i]) { has_earlier_swing = true; break; }
    }
    if (!has_earlier_swing) return "NONE";

    if (swing_high[last]) {
        for (std::size_t i = last; i-- > 0;) {
            if (!swing_high[i]) continue;
            // Only the nearest earlier high counts: after swing highs 12 and 10, a last one of 11
            // is a break although 12 still stands.
            if (frame.bars.high[last] > frame.bars.high[i]) return "BULLISH_BOS";
            break;
        }
    }
    if (swing_low[last]) {
        for (std::size_t i = last; i-- > 0;) {
            if (!swing_low[i]) continue;
            if (frame.bars.low[last] < frame.bars.low[i]) return "BEARISH_BOS";
            break;
        }
    }
    return "NONE";
}

}  // namespace solvane::bos_engine
