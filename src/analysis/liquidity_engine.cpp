/*
 * Marks bars that pierce the previous bar's high or low but close back across it, and reports the
 * newest such mark.
 */
#include "analysis/liquidity_engine.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace solvane::liquidity_engine {

using analysis_frame::SweepMark;

analysis_frame::AnalysisFrame detect_liquidity(analysis_frame::AnalysisFrame frame) {
    const auto& b = frame.bars;
    const std::size_t n = frame.size();
    std::vector<SweepMark> sweeps(n, SweepMark::None);
    for (std::size_t i = 3; i < n; ++i) {
        // With a previous high of 10, a high of 11 and a close of 9.5 is a sweep; a close of
        // exactly 10 is not. A bar that meets both tests is marked BuySide only.
        if (b.high[i] > b.high[i - 1] && b.close[i] < b.high[i - 1]) sweeps[i] = SweepMark::BuySide;
        else if (b.low[i] < b.low[i - 1] && b.close[i] > b.low[i - 1]) sweeps[i] = SweepMark::SellSide;
    }
    frame.Liquidity = std::move(sweeps);
    return frame;
}

std::string get_last_liquidity(const analysis_frame::AnalysisFrame& frame) {
    if (!frame.Liquidity) return "NONE";
    const auto& sweeps = *frame.Liquidity;
    for (std::size_t i = sweeps.size(); i-- > 0;) {
        if (sweeps[i] != SweepMark::None) return std::string(analysis_frame::to_text(sweeps[i]));
    }
    return "NONE";
}

}  // namespace solvane::liquidity_engine
