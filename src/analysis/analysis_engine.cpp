#include "analysis/analysis_engine.h"

#include <stdexcept>
#include <utility>

#include "analysis/bos_engine.h"
#include "analysis/choch_engine.h"
#include "analysis/fvg_engine.h"
#include "analysis/indicators.h"
#include "analysis/liquidity_engine.h"
#include "analysis/market_structure.h"
#include "analysis/orderblock_engine.h"
#include "analysis/premium_discount_engine.h"
#include "analysis/structure_engine.h"
#include "analysis/trend_engine.h"
#include "core/numfmt.h"
#include "terminal/config.h"
#include "terminal/multi_timeframe.h"

namespace solvane::analysis_engine {

TimeframeAnalysis analyze_timeframe(const core::BarFrame& bars, int swing_length) {
    if (bars.empty()) throw std::invalid_argument("analyze_timeframe: the bar table is empty");

    auto frame = indicators::calculate_indicators(bars);
    frame = market_structure::find_swings(std::move(frame), swing_length);
    frame = structure_engine::classify_structure(std::move(frame));

    TimeframeAnalysis record;
    record.trend = trend_engine::detect_trend(frame);
    record.bos = bos_engine::detect_bos(frame);
    frame = choch_engine::detect_choch(std::move(frame));
    record.choch = choch_engine::get_last_choch(frame);
    frame = orderblock_engine::detect_order_blocks(std::move(frame));
    record.orderblock = orderblock_engine::get_last_orderblock(frame);
    frame = fvg_engine::detect_fvg(std::move(frame));
    record.fvg = fvg_engine::get_last_fvg(frame);
    frame = liquidity_engine::detect_liquidity(std::move(frame));
    record.liquidity = liquidity_engine::get_last_liquidity(frame);
    frame = premium_discount_engine::detect_premium_discount(std::move(frame));
    record.premium = premium_discount_engine::get_last_zone(frame);

    const std::size_t last = frame.size() - 1;
    record.close = core::round_to(frame.bars.close[last], 2);
    record.ema20 = core::round_to((*frame.EMA20)[last], 2);
    record.ema50 = core::round_to((*frame.EMA50)[last], 2);
    record.rsi14 = core::round_to((*frame.RSI14)[last], 2);
    record.atr14 = core::round_to((*frame.ATR14)[last], 2);
    record.adx14 = core::round_to((*frame.ADX14)[last], 2);
    return record;
}

TimeframeAnalyses analyze_all_timeframes(const TimeframeBars& frames, int swing_length) {
    TimeframeAnalyses out;
    out.reserve(frames.size());
    for (const auto& [key, bars] : frames) out.emplace_back(key, analyze_timeframe(bars, swing_length));
    return out;
}

TimeframeAnalyses analyze_all_timeframes() {
    return analyze_all_timeframes(multi_timeframe::load_all_timeframes(), config::SWING_LENGTH);
}

}  // namespace solvane::analysis_engine
