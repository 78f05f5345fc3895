/*
 * Maps each mark enum to its fixed text and guards the steps that read the swing columns. The
 * returned views point at string literals, so they stay valid however long a caller keeps them.
 */
#include "analysis/analysis_frame.h"

#include <stdexcept>
#include <string>

namespace solvane::analysis_frame {

std::string_view to_text(StructureMark mark) {
    switch (mark) {
        case StructureMark::HH: return "HH";
        case StructureMark::LH: return "LH";
        case StructureMark::HL: return "HL";
        case StructureMark::LL: return "LL";
        case StructureMark::None: break;
    }
    // No swing label gives empty text here, while the other overloads give NONE.
    return "";
}

std::string_view to_text(ChochMark mark) {
    switch (mark) {
        case ChochMark::Bullish: return "BULLISH";
        case ChochMark::Bearish: return "BEARISH";
        case ChochMark::None: break;
    }
    return "NONE";
}

std::string_view to_text(SweepMark mark) {
    switch (mark) {
        case SweepMark::BuySide: return "BUY_SIDE";
        case SweepMark::SellSide: return "SELL_SIDE";
        case SweepMark::None: break;
    }
    return "NONE";
}

std::string_view to_text(ZoneMark mark) {
    switch (mark) {
        case ZoneMark::Premium: return "PREMIUM";
        case ZoneMark::Discount: return "DISCOUNT";
        case ZoneMark::None: break;
    }
    return "NONE";
}

void require_swings(const AnalysisFrame& frame, std::string_view step) {
    // Both columns are checked together because detect_bos dereferences the two optionals straight
    // after this call, which is undefined on an empty one.
    if (!frame.SwingHigh || !frame.SwingLow) {
        throw std::invalid_argument(std::string(step) + ": the table has no SwingHigh/SwingLow columns (run find_swings first)");
    }
}

}  // namespace solvane::analysis_frame
