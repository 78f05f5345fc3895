/*
 * Labels swings by two separate passes over the bars, one for highs and one for lows, both writing
 * into one column that then joins the frame.
 */
#include "analysis/structure_engine.h"

#include <cstddef>
#include <optional>
#include <utility>

namespace solvane::structure_engine {

using analysis_frame::StructureMark;

analysis_frame::AnalysisFrame classify_structure(analysis_frame::AnalysisFrame frame) {
    analysis_frame::require_swings(frame, "classify_structure");
    const std::size_t n = frame.size();
    const auto& high = frame.bars.high;
    const auto& low = frame.bars.low;
    const auto& swing_high = *frame.SwingHigh;
    const auto& swing_low = *frame.SwingLow;
    std::vector<StructureMark> structure(n, StructureMark::None);

    std::optional<double> previous;
    for (std::size_t i = 0; i < n; ++i) {
        if (!swing_high[i]) continue;
        if (previous) structure[i] = high[i] > *previous ? StructureMark::HH : StructureMark::LH;
        previous = high[i];
    }
    // Without the reset the first swing low would be compared with the last swing high's price and
    // get a label.
    previous.reset();
    for (std::size_t i = 0; i < n; ++i) {
        if (!swing_low[i]) continue;
        // Swing lows of 10, 12 and 11 give no label, HL and LL; each is compared with its direct
        // predecessor, not with an extreme.
        if (previous) structure[i] = low[i] > *previous ? StructureMark::HL : StructureMark::LL;
        previous = low[i];
    }
    frame.Structure = std::move(structure);
    return frame;
}

}  // namespace solvane::structure_engine
