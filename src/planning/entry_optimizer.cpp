#include "planning/entry_optimizer.h"

#include <algorithm>
#include <cmath>

#include "analysis/market_structure.h"
#include "analysis/orderblock_engine.h"
#include "analysis/premium_discount_engine.h"
#include "core/numfmt.h"

namespace solvane::entry_optimizer {

namespace {

using analysis_frame::AnalysisFrame;

// An ATR that can scale a distance: a positive number.
bool usable_atr(double atr) { return std::isfinite(atr) && atr > 0.0; }

// 100 at the zone's midpoint, 20 points less per ATR of distance, 0 from 5 ATR on; 50 without an ATR.
double distance_score(double price, const Zone& zone, double atr) {
    if (!usable_atr(atr)) return 50.0;
    const double midpoint = (zone.low + zone.high) / 2.0;
    const double distance = std::fabs(price - midpoint);
    const double raw = 100.0 - distance / atr * 20.0;
    return core::round_to(std::min(std::max(0.0, raw), 100.0), 1);
}

int ema_score(std::string_view direction, double close, double ema20, double ema50) {
    if (direction == "BUY") {
        if (ema20 > ema50 && close > ema20) return 90;
        if (ema20 > ema50) return 70;
        return 40;
    }
    if (ema20 < ema50 && close < ema20) return 90;
    if (ema20 < ema50) return 70;
    return 40;
}

int discount_score(std::string_view direction, std::string_view premium) {
    const std::string_view wanted = direction == "BUY" ? "DISCOUNT" : "PREMIUM";
    return premium == wanted ? 90 : 45;
}

// The low of the latest SwingLow bar ("BUY") or the high of the latest SwingHigh bar.
std::optional<double> latest_swing_price(const AnalysisFrame& df, std::string_view direction) {
    const bool buy = direction == "BUY";
    const auto& flags = buy ? df.SwingLow : df.SwingHigh;
    if (!flags) return std::nullopt;
    for (std::size_t i = flags->size(); i-- > 0;) {
        if ((*flags)[i]) return buy ? df.bars.low[i] : df.bars.high[i];
    }
    return std::nullopt;
}

int liquidity_score(double price, const std::optional<double>& reference) {
    if (!reference) return 50;
    const double percent = std::fabs(*reference - price) / std::max(price, 1.0) * 100.0;
    if (percent < 0.05) return 95;
    if (percent < 0.15) return 75;
    return 55;
}

Zone make_zone(double low, double high, std::size_t position) {
    return Zone{core::round_to(low, 2), core::round_to(high, 2), position};
}

}  // namespace

core::Json to_json(const EntryCandidate& candidate) {
    core::Json out = core::Json::object();
    out["entry_price"] = candidate.entry_price;
    out["zone_low"] = candidate.zone_low;
    out["zone_high"] = candidate.zone_high;
    out["ob_score"] = candidate.ob_score;
    out["fvg_score"] = candidate.fvg_score;
    out["ema_score"] = candidate.ema_score;
    out["liquidity_score"] = candidate.liquidity_score;
    out["discount_score"] = candidate.discount_score;
    out["entry_score"] = candidate.entry_score;
    return out;
}

core::Json to_json(const std::vector<EntryCandidate>& candidates) {
    core::Json out = core::Json::array();
    for (const auto& candidate : candidates) out.push_back(to_json(candidate));
    return out;
}

void write_json(core::JsonLine& out, const EntryCandidate& c) {
    out.begin_object();
    out.member("entry_price", c.entry_price).member("zone_low", c.zone_low).member("zone_high", c.zone_high);
    out.member("ob_score", c.ob_score).member("fvg_score", c.fvg_score).member("ema_score", c.ema_score);
    out.member("liquidity_score", c.liquidity_score).member("discount_score", c.discount_score);
    out.member("entry_score", c.entry_score);
    out.end_object();
}

void write_json(core::JsonLine& out, const std::vector<EntryCandidate>& candidates) {
    out.begin_array();
    for (const auto& candidate : candidates) write_json(out, candidate);
    out.end_array();
}

AnalysisFrame prepare_m5(const core::BarFrame& bars) {
    AnalysisFrame frame = market_structure::find_swings(bars);
    frame = orderblock_engine::detect_order_blocks(std::move(frame));
    return premium_discount_engine::detect_premium_discount(std::move(frame));
}

void prepare_m5_into(AnalysisFrame& frame, core::BarView bars) {
    bars.copy_to(frame.bars);
    if (!frame.SwingHigh) frame.SwingHigh.emplace();
    if (!frame.SwingLow) frame.SwingLow.emplace();
    if (!frame.BullOB) frame.BullOB.emplace();
    if (!frame.BearOB) frame.BearOB.emplace();
    if (!frame.Zone) frame.Zone.emplace();
    market_structure::mark_swings(frame.bars, config::SWING_LENGTH, *frame.SwingHigh, *frame.SwingLow);
    orderblock_engine::mark_order_blocks(frame.bars, *frame.BullOB, *frame.BearOB);
    premium_discount_engine::mark_zones(frame.bars, *frame.SwingHigh, *frame.SwingLow, *frame.Zone);
}

std::vector<Zone> find_fvg_zones(const core::BarFrame& bars, std::string_view direction, std::size_t lookback) {
    std::vector<Zone> zones;
    const std::size_t n = bars.size();
    if (n < 3 || (direction != "BUY" && direction != "SELL")) return zones;
    const std::size_t first = std::max<std::size_t>(1, n > lookback ? n - lookback : 0);
    for (std::size_t i = first; i + 2 <= n; ++i) {
        const std::size_t before = i - 1;
        const std::size_t after = i + 1;
        if (direction == "BUY") {
            if (bars.low[after] > bars.high[before]) zones.push_back(make_zone(bars.high[before], bars.low[after], i));
        } else if (bars.high[after] < bars.low[before]) {
            zones.push_back(make_zone(bars.high[after], bars.low[before], i));
        }
    }
    std::reverse(zones.begin(), zones.end());
    return zones;
}

std::vector<Zone> find_fvg_zones(const AnalysisFrame& frame, std::string_view direction, std::size_t lookback) {
    return find_fvg_zones(frame.bars, direction, lookback);
}

std::vector<Zone> find_ob_zones(const AnalysisFrame& frame, std::string_view direction, std::size_t lookback) {
    std::vector<Zone> zones;
    const auto& marks = direction == "BUY" ? frame.BullOB : frame.BearOB;
    if (!marks) return zones;
    const std::size_t n = frame.size();
    const std::size_t stop = n > lookback ? n - lookback : 0;
    for (std::size_t i = n; i-- > stop;) {
        if ((*marks)[i]) zones.push_back(make_zone(frame.bars.low[i], frame.bars.high[i], i));
    }
    return zones;
}

std::vector<EntryCandidate> find_entry_candidates(const AnalysisFrame& df, std::string_view direction,
                                                  const analysis_engine::TimeframeAnalysis& m5_data) {
    const double atr = m5_data.atr14;

    const std::vector<Zone> ob_zones = find_ob_zones(df, direction, DEFAULT_LOOKBACK);
    const std::vector<Zone> fvg_zones = find_fvg_zones(df, direction, DEFAULT_LOOKBACK);
    const Zone* ob = ob_zones.empty() ? nullptr : &ob_zones.front();
    const Zone* fvg = fvg_zones.empty() ? nullptr : &fvg_zones.front();

    std::vector<double> prices;
    const auto add_price = [&prices](double price) {
        if (std::find(prices.begin(), prices.end(), price) == prices.end()) prices.push_back(price);
    };
    if (ob) {
        add_price(ob->low);
        add_price(ob->high);
    }
    if (fvg) {
        add_price(fvg->low);
        add_price(fvg->high);
    }
    if (prices.empty()) return {};

    const int ema = ema_score(direction, m5_data.close, m5_data.ema20, m5_data.ema50);
    const int discount = discount_score(direction, m5_data.premium);
    const std::optional<double> swing_reference = latest_swing_price(df, direction);
    const double pad = (std::isfinite(atr) && atr != 0.0) ? core::round_to(atr * 0.3, 2) : 0.3;

    std::vector<EntryCandidate> candidates;
    candidates.reserve(prices.size());
    for (const double price : prices) {
        EntryCandidate c;
        c.entry_price = price;
        const double edge_a = core::round_to(price - pad, 2);
        const double edge_b = core::round_to(price, 2);
        c.zone_low = std::min(edge_a, edge_b);
        c.zone_high = std::max(edge_a, edge_b);
        c.ob_score = ob ? distance_score(price, *ob, atr) : 50.0;
        c.fvg_score = fvg ? distance_score(price, *fvg, atr) : 50.0;
        c.ema_score = ema;
        c.liquidity_score = liquidity_score(price, swing_reference);
        c.discount_score = discount;
        c.entry_score = core::round_to(c.ob_score * OB_WEIGHT + c.fvg_score * FVG_WEIGHT +
                                           c.liquidity_score * LIQUIDITY_WEIGHT + c.ema_score * EMA_WEIGHT +
                                           c.discount_score * DISCOUNT_WEIGHT,
                                       1);
        candidates.push_back(c);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const EntryCandidate& a, const EntryCandidate& b) { return a.entry_score > b.entry_score; });
    return candidates;
}

std::optional<EntryCandidate> pick_best_entry(const std::vector<EntryCandidate>& candidates) {
    if (candidates.empty()) return std::nullopt;
    return candidates.front();
}

}  // namespace solvane::entry_optimizer
