#include "planning/sl_optimizer.h"

#include <algorithm>
#include <cmath>

#include "core/numfmt.h"

namespace solvane::sl_optimizer {

namespace {

using analysis_frame::AnalysisFrame;

// An ATR that is not a number cannot place anything: it counts as no distance at all.
double usable_atr(double atr) { return std::isfinite(atr) ? atr : 0.0; }

// The low of the latest SwingLow bar (buy side) or the high of the latest SwingHigh bar.
std::optional<double> latest_swing(const AnalysisFrame& df, bool buy) {
    const auto& flags = buy ? df.SwingLow : df.SwingHigh;
    if (!flags) return std::nullopt;
    for (std::size_t i = flags->size(); i-- > 0;) {
        if ((*flags)[i]) return buy ? df.bars.low[i] : df.bars.high[i];
    }
    return std::nullopt;
}

}  // namespace

double optimize_sl_scalp_swing(std::string_view direction, double entry_price, double atr,
                               const AnalysisFrame& df_swing, double spread_points, double min_atr_mult,
                               double max_atr_mult, double spread_buffer_mult, double point_size) {
    const bool buy = direction == "BUY";
    atr = usable_atr(atr);
    if (!(std::isfinite(point_size) && point_size > 0.0)) point_size = XAUUSD_POINT;
    const double buffer = spread_points * point_size * spread_buffer_mult;
    const std::optional<double> swing = latest_swing(df_swing, buy);

    if (buy) {
        double nearest = entry_price - atr * min_atr_mult;
        if (swing) nearest = std::min(nearest, *swing);
        const double sl = nearest - buffer;
        const double floor = entry_price - atr * max_atr_mult;
        return core::round_to(std::max(sl, floor), 2);
    }
    double nearest = entry_price + atr * min_atr_mult;
    if (swing) nearest = std::max(nearest, *swing);
    const double sl = nearest + buffer;
    const double ceiling = entry_price + atr * max_atr_mult;
    return core::round_to(std::min(sl, ceiling), 2);
}

double optimize_sl(std::string_view direction, double entry_price, const AnalysisFrame& df, double atr,
                   const std::optional<entry_optimizer::Zone>& ob_zone) {
    const bool buy = direction == "BUY";
    atr = usable_atr(atr);
    std::vector<double> candidates;
    if (const auto swing = latest_swing(df, buy)) candidates.push_back(core::round_to(*swing, 2));
    if (ob_zone) candidates.push_back(buy ? ob_zone->low : ob_zone->high);
    if (buy) {
        candidates.push_back(core::round_to(entry_price - MIN_SL_ATR_MULT * atr, 2));
        const double sl = core::round_to(*std::min_element(candidates.begin(), candidates.end()) - ATR_BUFFER_MULT * atr, 2);
        return std::max(sl, core::round_to(entry_price - MAX_SL_ATR_MULT * atr, 2));
    }
    candidates.push_back(core::round_to(entry_price + MIN_SL_ATR_MULT * atr, 2));
    const double sl = core::round_to(*std::max_element(candidates.begin(), candidates.end()) + ATR_BUFFER_MULT * atr, 2);
    return std::min(sl, core::round_to(entry_price + MAX_SL_ATR_MULT * atr, 2));
}

double optimize_sl_atr(std::string_view direction, double entry_price, double atr, double multiplier) {
    atr = usable_atr(atr);
    if (direction == "BUY") return core::round_to(entry_price - atr * multiplier, 2);
    return core::round_to(entry_price + atr * multiplier, 2);
}

}  // namespace solvane::sl_optimizer
