#include "analysis/analysis_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>
#include <utility>

#include "analysis/bos_engine.h"
#include "analysis/choch_engine.h"
#include "analysis/fvg_engine.h"
#include "analysis/indicators.h"
#include "analysis/liquidity_engine.h"
#include "analysis/market_structure.h"
#include "analysis/indicator_steps.h"
#include "analysis/orderblock_engine.h"
#include "analysis/premium_discount_engine.h"
#include "analysis/structure_engine.h"
#include "analysis/trend_engine.h"
#include "core/numfmt.h"
#include "terminal/config.h"
#include "terminal/multi_timeframe.h"

namespace solvane::analysis_engine {
namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

using Column = std::span<const double>;

// The last values of the five indicators: the steps of their column forms, sharing one loop.
// Warm-ups run on their own, then every recursion that has started steps once per row.
using indicators::steps::true_range;

struct LastIndicators {
    double ema20 = kMissing, ema50 = kMissing, rsi14 = kMissing, atr14 = kMissing, adx14 = kMissing;
};

LastIndicators last_indicators(const core::BarView& b) {
    const Column high = b.high, low = b.low, close = b.close;
    const std::size_t rows = close.size();
    indicators::steps::Ema ema20(20), ema50(50);
    indicators::steps::Rsi rsi(14);
    indicators::steps::Atr atr(14);
    indicators::steps::Adx adx(14);
    // First row each recursion steps on: the row after its seed.
    const std::size_t e20 = ema20.n, e50 = ema50.n, r14 = rsi.n + 1, a14 = atr.n + 1, d14 = 2 * adx.n;
    const bool has_e20 = rows >= ema20.n, has_e50 = rows >= ema50.n, has_rsi = rows >= rsi.n + 1,
               has_atr = rows >= atr.n + 1, has_adx = rows >= 2 * adx.n;
    if (has_e20) ema20.seed(close);
    if (has_e50) ema50.seed(close);
    if (has_rsi) rsi.seed(close);
    if (has_atr) atr.seed(high, low, close);
    if (has_adx) adx.seed(high, low, close);
    // Rows before the last recursion starts: each steps on its own.
    const std::size_t joint = std::min(rows, std::max({e20, e50, r14, a14, d14}));
    for (std::size_t i = 1; i < joint; ++i) {
        if (has_e20 && i >= e20) ema20.step(close[i]);
        if (has_e50 && i >= e50) ema50.step(close[i]);
        if (has_rsi && i >= r14) rsi.step(close[i] - close[i - 1]);
        const double tr = true_range(high[i], low[i], close[i - 1]);
        if (has_atr && i >= a14) atr.step(tr);
        if (has_adx && i >= d14) adx.step(high, low, tr, i);
    }
    // From there on, all five side by side.
    for (std::size_t i = joint; i < rows; ++i) {
        const double c = close[i];
        const double tr = true_range(high[i], low[i], close[i - 1]);
        ema20.step(c);
        ema50.step(c);
        rsi.step(c - close[i - 1]);
        atr.step(tr);
        adx.step(high, low, tr, i);
    }
    LastIndicators out;
    if (has_e20) out.ema20 = ema20.value;
    if (has_e50) out.ema50 = ema50.value;
    if (has_rsi) out.rsi14 = rsi.value();
    if (has_atr) out.atr14 = atr.value;
    if (has_adx) out.adx14 = adx.value;
    return out;
}

// Trend, BOS, CHoCH and zone from one walk over the swing bars, oldest first.
void swing_labels(const core::BarView& b, int swing_length, TimeframeAnalysis& record) {
    using analysis_frame::ChochMark;
    using analysis_frame::StructureMark;
    const Column high = b.high, low = b.low;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(b.size());
    const std::ptrdiff_t margin = std::max<std::ptrdiff_t>(swing_length, 2);

    int highs = 0, lows = 0;               // swing highs and lows seen
    double high_last = 0, high_before = 0;  // prices of the last two swing highs
    double low_last = 0, low_before = 0;
    std::size_t swing_bars = 0;             // bars that are a swing high or a swing low
    bool last_is_high = false, last_is_low = false;  // the last swing bar's kinds
    StructureMark remembered = StructureMark::None;
    ChochMark last_choch = ChochMark::None;
    const auto is_up = [](StructureMark s) { return s == StructureMark::HH || s == StructureMark::HL; };
    const auto is_down = [](StructureMark s) { return s == StructureMark::LH || s == StructureMark::LL; };

    for (std::ptrdiff_t i = margin; i <= n - 1 - margin; ++i) {
        // The four comparisons of each test all made (no early exit): the same answer without a
        // branch per comparison.
        const double h = high[i];
        const bool swing_high = (h > high[i - 2]) & (h > high[i - 1]) & (h > high[i + 1]) & (h > high[i + 2]);
        const double l = low[i];
        const bool swing_low = (l < low[i - 2]) & (l < low[i - 1]) & (l < low[i + 1]) & (l < low[i + 2]);
        if (!(swing_high | swing_low)) continue;
        ++swing_bars;
        last_is_high = swing_high;
        last_is_low = swing_low;
        // Structure: the high's label, then the low's over it when the low has one.
        StructureMark label = StructureMark::None;
        if (swing_high) {
            if (highs > 0) label = h > high_last ? StructureMark::HH : StructureMark::LH;
            high_before = high_last;
            high_last = h;
            ++highs;
        }
        if (swing_low) {
            if (lows > 0) label = l > low_last ? StructureMark::HL : StructureMark::LL;
            low_before = low_last;
            low_last = l;
            ++lows;
        }
        if (label == StructureMark::None) continue;
        if (remembered != StructureMark::None) {
            if (is_up(remembered) && is_down(label)) last_choch = ChochMark::Bearish;
            else if (is_down(remembered) && is_up(label)) last_choch = ChochMark::Bullish;
        }
        remembered = label;
    }

    if (highs < 2 || lows < 2) record.trend = "UNKNOWN";
    else if (high_last > high_before && low_last > low_before) record.trend = "BULLISH";
    else if (high_last < high_before && low_last < low_before) record.trend = "BEARISH";
    else record.trend = "RANGE";

    record.bos = "NONE";
    if (swing_bars >= 2) {
        if (last_is_high && highs >= 2 && high_last > high_before) record.bos = "BULLISH_BOS";
        else if (last_is_low && lows >= 2 && low_last < low_before) record.bos = "BEARISH_BOS";
    }

    record.choch = std::string(analysis_frame::to_text(last_choch));

    if (highs > 0 && lows > 0) {
        const double midpoint = (high_last + low_last) / 2.0;
        record.premium = b.close[b.size() - 1] > midpoint ? "PREMIUM" : "DISCOUNT";
    } else {
        record.premium = "NONE";
    }
}

// The bar detectors: the newest flagged bar decides, so each is read from the end back.
void bar_labels(const core::BarView& b, TimeframeAnalysis& record) {
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(b.size());
    record.orderblock = "NONE";
    for (std::ptrdiff_t i = n - 3; i >= 2; --i) {
        if (b.close[i] < b.open[i] && b.high[i + 1] > b.high[i]) { record.orderblock = "BULLISH"; break; }
        if (b.close[i] > b.open[i] && b.low[i + 1] < b.low[i]) { record.orderblock = "BEARISH"; break; }
    }
    record.fvg = "NONE";
    for (std::ptrdiff_t i = n - 1; i >= 2; --i) {
        if (b.low[i] > b.high[i - 2]) { record.fvg = "BULLISH"; break; }
        if (b.high[i] < b.low[i - 2]) { record.fvg = "BEARISH"; break; }
    }
    record.liquidity = "NONE";
    for (std::ptrdiff_t i = n - 1; i >= 3; --i) {
        if (b.high[i] > b.high[i - 1] && b.close[i] < b.high[i - 1]) { record.liquidity = "BUY_SIDE"; break; }
        if (b.low[i] < b.low[i - 1] && b.close[i] > b.low[i - 1]) { record.liquidity = "SELL_SIDE"; break; }
    }
}

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool same_column(const std::vector<double>& kept, Column now) {
    return kept.size() == now.size() && (now.empty() || std::memcmp(kept.data(), now.data(), now.size_bytes()) == 0);
}

}  // namespace

TimeframeAnalysis analyze_timeframe(core::BarView bars, int swing_length) {
    if (bars.empty()) throw std::invalid_argument("analyze_timeframe: the bar table is empty");
    TimeframeAnalysis record;
    swing_labels(bars, swing_length, record);
    bar_labels(bars, record);
    const LastIndicators last = last_indicators(bars);
    record.close = core::round_to(bars.close[bars.size() - 1], 2);
    record.ema20 = core::round_to(last.ema20, 2);
    record.ema50 = core::round_to(last.ema50, 2);
    record.rsi14 = core::round_to(last.rsi14, 2);
    record.atr14 = core::round_to(last.atr14, 2);
    record.adx14 = core::round_to(last.adx14, 2);
    return record;
}

TimeframeAnalysis analyze_timeframe_by_columns(const core::BarFrame& bars, int swing_length) {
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

bool same_record(const TimeframeAnalysis& a, const TimeframeAnalysis& b) {
    return same_bits(a.close, b.close) && same_bits(a.ema20, b.ema20) && same_bits(a.ema50, b.ema50) &&
           same_bits(a.rsi14, b.rsi14) && same_bits(a.atr14, b.atr14) && same_bits(a.adx14, b.adx14) &&
           a.trend == b.trend && a.bos == b.bos && a.choch == b.choch && a.orderblock == b.orderblock &&
           a.fvg == b.fvg && a.liquidity == b.liquidity && a.premium == b.premium;
}

bool checking_mode() {
    static const bool on = [] {
        const char* value = std::getenv("SOLVANE_CHECK_ANALYSIS");
        return value && std::string_view(value) == "1";
    }();
    return on;
}

void check_failed(const std::string& what) {
    std::fprintf(stderr, "solvane: analysis check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

namespace {
std::mutex shared_analyses_mutex;
std::shared_ptr<SharedAnalyses> shared_analyses_;

std::shared_ptr<SharedAnalyses> installed_shared_analyses() {
    std::lock_guard lock(shared_analyses_mutex);
    return shared_analyses_;
}
}  // namespace

std::shared_ptr<SharedAnalyses> share_analyses(std::shared_ptr<SharedAnalyses> shared) {
    std::lock_guard lock(shared_analyses_mutex);
    std::swap(shared, shared_analyses_);
    return shared;
}

std::optional<TimeframeAnalysis> SharedAnalyses::find(const std::shared_ptr<const void>& holder, core::BarView bars,
                                                      int swing_length) const {
    std::lock_guard lock(mutex_);
    const auto it = records_.find(Key{holder.get(), bars.close.data(), bars.close.size(), swing_length});
    if (it == records_.end()) return std::nullopt;
    return it->second;
}

void SharedAnalyses::keep(const std::shared_ptr<const void>& holder, core::BarView bars, int swing_length,
                          const TimeframeAnalysis& record) {
    std::lock_guard lock(mutex_);
    if (records_.size() >= max_entries_) return;
    holders_.emplace(holder.get(), holder);
    records_.emplace(Key{holder.get(), bars.close.data(), bars.close.size(), swing_length}, record);
}

std::size_t SharedAnalyses::size() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

const TimeframeAnalysis& AnalysisCache::analyze(std::size_t slot, core::BarView bars, int swing_length,
                                                const std::shared_ptr<const void>& holder) {
    if (entries_.size() <= slot) entries_.resize(slot + 1);
    Entry& e = entries_[slot];
    const auto same_place = [&](std::span<const double> kept, std::span<const double> now) {
        return kept.data() == now.data() && kept.size() == now.size();
    };
    bool same = e.valid && e.swing_length == swing_length;
    if (same && e.holder) {
        same = holder == e.holder && same_place(e.place.open, bars.open) && same_place(e.place.high, bars.high) &&
               same_place(e.place.low, bars.low) && same_place(e.place.close, bars.close);
    } else if (same) {
        same = same_column(e.close, bars.close) && same_column(e.high, bars.high) && same_column(e.low, bars.low) &&
               same_column(e.open, bars.open);
    }
    if (!same) {
        e.valid = false;
        const auto shared = holder ? installed_shared_analyses() : nullptr;
        std::optional<TimeframeAnalysis> kept = shared ? shared->find(holder, bars, swing_length) : std::nullopt;
        if (kept) {
            e.record = std::move(*kept);
        } else {
            e.record = analyze_timeframe(bars, swing_length);
            if (shared) shared->keep(holder, bars, swing_length, e.record);
        }
        if (holder) {
            e.holder = holder;
            e.place = bars;
        } else {
            e.holder.reset();
            e.place = {};
            e.open.assign(bars.open.begin(), bars.open.end());
            e.high.assign(bars.high.begin(), bars.high.end());
            e.low.assign(bars.low.begin(), bars.low.end());
            e.close.assign(bars.close.begin(), bars.close.end());
        }
        e.swing_length = swing_length;
        e.valid = true;
        ++fresh_;
    }
    if (checking_mode()) {
        core::BarFrame copy;
        bars.copy_to(copy);
        if (!same_record(e.record, analyze_timeframe_by_columns(copy, swing_length)))
            check_failed("the record of slot " + std::to_string(slot) + " (" + std::to_string(bars.size()) +
                         " bars, newest opened at " + std::to_string(bars.time.empty() ? 0 : bars.time.back()) +
                         (same ? ", kept from the previous call" : ", built afresh") +
                         ") differs from its recomputation by columns");
    }
    return e.record;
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
