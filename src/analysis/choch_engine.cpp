/*
 * Reduces the swing labels to up (HH, HL) or down (LH, LL) and marks the bars where that direction
 * flips. detect_choch writes the column, and get_last_choch reads it backwards for the newest
 * mark.
 */
#include "analysis/choch_engine.h"

#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

namespace solvane::choch_engine {

using analysis_frame::ChochMark;
using analysis_frame::StructureMark;

analysis_frame::AnalysisFrame detect_choch(analysis_frame::AnalysisFrame frame) {
    if (!frame.Structure) {
        throw std::invalid_argument("detect_choch: the table has no Structure column (run classify_structure first)");
    }
    const auto& structure = *frame.Structure;
    // Sized by the bars while the loop below runs over Structure, so the two must have equal
    // lengths.
    std::vector<ChochMark> choch(frame.size(), ChochMark::None);
    auto is_up = [](StructureMark s) { return s == StructureMark::HH || s == StructureMark::HL; };
    auto is_down = [](StructureMark s) { return s == StructureMark::LH || s == StructureMark::LL; };

    StructureMark remembered = StructureMark::None;
    for (std::size_t i = 0; i < structure.size(); ++i) {
        const StructureMark s = structure[i];
        if (s == StructureMark::None) continue;
        if (remembered != StructureMark::None) {
            if (is_up(remembered) && is_down(s)) choch[i] = ChochMark::Bearish;
            else if (is_down(remembered) && is_up(s)) choch[i] = ChochMark::Bullish;
        }
        // Updated on every labelled bar, so HH, LL, LL, HL gives NONE, BEARISH, NONE, BULLISH.
        // Unlabelled bars in between leave it unchanged.
        remembered = s;
    }
    frame.CHoCH = std::move(choch);
    return frame;
}

std::string get_last_choch(const analysis_frame::AnalysisFrame& frame) {
    // A missing column reads as NONE here, whereas detect_choch throws when its input is missing.
    if (!frame.CHoCH) return "NONE";
    const auto& choch = *frame.CHoCH;
    for (std::size_t i = choch.size(); i-- > 0;) {
        if (choch[i] != ChochMark::None) return std::string(analysis_frame::to_text(choch[i]));
    }
    return "NONE";
}

}  // namespace solvane::choch_engine
