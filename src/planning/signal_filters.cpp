#include "planning/signal_filters.h"

#include <algorithm>
#include <cmath>

#include "analysis/nadaraya_watson.h"

namespace solvane::signal_filters {

namespace {

constexpr std::size_t SMA_WINDOW = 20;
constexpr int DXY_EMA_SPAN = 34;

// Mean of the last SMA_WINDOW closes (NaN when one of them is NaN); needs at least that many bars.
// Twenty equal closes average to exactly that close: summing them would drift by the rounding of
// each addition (20 × 100.1 / 20 gives 100.09999999999997), and a flat market would then pass.
double last_sma20(const core::BarFrame& bars) {
    const std::size_t first = bars.size() - SMA_WINDOW;
    const double last = bars.close.back();
    bool flat = true;
    double sum = 0.0;
    for (std::size_t i = first; i < bars.size(); ++i) {
        sum += bars.close[i];
        flat = flat && bars.close[i] == last;
    }
    return flat ? last : sum / static_cast<double>(SMA_WINDOW);
}

// Recursive EMA of all closes, started at the first close, without bias adjustment.
double last_ema(const core::BarFrame& bars, int span) {
    const double alpha = 2.0 / (span + 1.0);
    double ema = bars.close.front();
    for (std::size_t i = 1; i < bars.size(); ++i) ema = alpha * bars.close[i] + (1.0 - alpha) * ema;
    return ema;
}

}  // namespace

bool trend_ma_filter_passed(std::string_view direction, const core::BarFrame& bars) {
    if (bars.size() < MIN_TREND_MA_BARS) return false;
    const double average = last_sma20(bars);
    const double last_close = bars.close.back();
    if (direction == "BUY") return last_close > average;
    return last_close < average;
}

bool m5_consensus_passed(std::string_view direction, std::span<const module_score::ModuleHit> hits, int min_agree) {
    const auto strong = [](std::string_view module) {
        return std::find(STRONG_M5_MODULES.begin(), STRONG_M5_MODULES.end(), module) != STRONG_M5_MODULES.end();
    };
    const auto agreeing = std::count_if(hits.begin(), hits.end(), [&](const module_score::ModuleHit& hit) {
        return hit.tf == "M5" && strong(hit.module) && hit.direction == direction;
    });
    return agreeing >= min_agree;
}

bool dxy_confirms(std::string_view direction, const core::BarFrame& bars) {
    if (bars.size() < MIN_DXY_BARS) return false;
    const double last_close = bars.close.back();
    const double sma20 = last_sma20(bars);
    const double ema34 = last_ema(bars, DXY_EMA_SPAN);
    const bool dollar_falling = last_close < sma20 && sma20 < ema34;
    const bool dollar_rising = last_close > sma20 && sma20 > ema34;
    return direction == "BUY" ? dollar_falling : dollar_rising;
}

bool sma20_multi_tf_passed(std::string_view direction, std::span<const core::BarFrame> frames) {
    return std::all_of(frames.begin(), frames.end(),
                       [&](const core::BarFrame& bars) { return trend_ma_filter_passed(direction, bars); });
}

bool nadaraya_watson_confirms(std::string_view direction, const core::BarFrame& bars) {
    if (bars.size() < MIN_NW_BARS) return false;
    const auto state = nadaraya_watson::last_state(bars);
    if (std::isnan(state.yhat1) || std::isnan(state.yhat2)) return false;
    if (direction == "BUY") return state.yhat2 > state.yhat1;
    return state.yhat2 < state.yhat1;
}

}  // namespace solvane::signal_filters
