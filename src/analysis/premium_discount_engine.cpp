/*
 * Labels each close against the middle of the latest swing range; detect_premium_discount checks
 * for the swing columns before mark_zones reads them, and get_last_zone turns the final label into
 * text.
 */
#include "analysis/premium_discount_engine.h"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace solvane::premium_discount_engine {

using analysis_frame::ZoneMark;

void mark_zones(const core::BarFrame& b, const analysis_frame::Flags& swing_high, const analysis_frame::Flags& swing_low,
                std::vector<ZoneMark>& zones) {
    const std::size_t n = b.size();
    zones.assign(n, ZoneMark::None);
    std::optional<double> last_high;
    std::optional<double> last_low;
    for (std::size_t i = 0; i < n; ++i) {
        // Both flag columns are indexed by bar and must hold at least n entries.
        if (swing_high[i]) last_high = b.high[i];
        if (swing_low[i]) last_low = b.low[i];
        if (!last_high || !last_low) continue;
        // With a swing high of 110 and a swing low of 100 the midpoint is 105: a close of 105.5 is
        // Premium, 105 is Discount.
        const double midpoint = (*last_high + *last_low) / 2.0;
        zones[i] = b.close[i] > midpoint ? ZoneMark::Premium : ZoneMark::Discount;
    }
}

analysis_frame::AnalysisFrame detect_premium_discount(analysis_frame::AnalysisFrame frame) {
    analysis_frame::require_swings(frame, "detect_premium_discount");
    std::vector<ZoneMark> zones;
    mark_zones(frame.bars, *frame.SwingHigh, *frame.SwingLow, zones);
    frame.Zone = std::move(zones);
    return frame;
}

std::string get_last_zone(const analysis_frame::AnalysisFrame& frame) {
    if (!frame.Zone || frame.Zone->empty()) return "NONE";
    return std::string(analysis_frame::to_text(frame.Zone->back()));
}

}  // namespace solvane::premium_discount_engine
