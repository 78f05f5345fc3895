#include "planning/signal_builder.h"

#include <iterator>
#include <utility>

#include "core/clock.h"
#include "core/numfmt.h"

namespace solvane::signal_builder {

core::Json to_json(const TradeSignal& signal) {
    core::Json out = core::Json::object();
    out["symbol"] = signal.symbol;
    out["direction"] = signal.direction;
    out["entry_price"] = signal.entry_price;
    out["zone_low"] = signal.zone_low;
    out["zone_high"] = signal.zone_high;
    out["sl"] = signal.sl;
    out["tp1"] = signal.tp1;
    out["tp2"] = signal.tp2;
    out["tp3"] = signal.tp3;
    out["buy_probability"] = signal.buy_probability;
    out["sell_probability"] = signal.sell_probability;
    out["confidence"] = signal.confidence;
    out["quality_tier"] = signal.quality_tier;
    out["quality_stars"] = signal.quality_stars;
    out["reasons"] = signal.reasons;
    out["hits"] = module_score::to_json(signal.hits);
    out["time"] = signal.time;
    return out;
}

void write_json(core::JsonLine& out, const TradeSignal& s) {
    out.begin_object();
    out.member("symbol", s.symbol).member("direction", s.direction).member("entry_price", s.entry_price);
    out.member("zone_low", s.zone_low).member("zone_high", s.zone_high).member("sl", s.sl);
    out.member("tp1", s.tp1).member("tp2", s.tp2).member("tp3", s.tp3);
    out.member("buy_probability", s.buy_probability).member("sell_probability", s.sell_probability);
    out.member("confidence", s.confidence).member("quality_tier", s.quality_tier);
    out.member("quality_stars", s.quality_stars).member("reasons", s.reasons);
    out.key("hits");
    module_score::write_json(out, s.hits);
    out.member("time", s.time);
    out.end_object();
}

TradeSignal build_signal(std::string_view direction, std::string_view symbol,
                         const entry_optimizer::EntryCandidate& entry_candidate, double sl,
                         const tp_optimizer::TakeProfits& tp, const probability_engine_v2::ProbabilityV2& probability,
                         double confidence, const signal_quality::QualityGrade& quality,
                         std::vector<std::string> reasons, std::vector<ModuleHit> hits) {
    TradeSignal signal;
    signal.symbol = std::string(symbol);
    signal.direction = std::string(direction);
    signal.entry_price = entry_candidate.entry_price;
    signal.zone_low = entry_candidate.zone_low;
    signal.zone_high = entry_candidate.zone_high;
    signal.sl = sl;
    signal.tp1 = tp.tp1;
    signal.tp2 = tp.tp2;
    signal.tp3 = tp.tp3;
    signal.buy_probability = probability.buy_probability;
    signal.sell_probability = probability.sell_probability;
    signal.confidence = confidence;
    signal.quality_tier = quality.tier;
    signal.quality_stars = quality.stars;
    signal.reasons = std::move(reasons);
    signal.hits = std::move(hits);
    signal.time = core::format_time(core::now_local(), "%H:%M");
    return signal;
}

std::string format_signal_message(const TradeSignal& signal) {
    const bool buy = signal.direction == "BUY";
    const std::string icon = buy ? "🟢 BUY" : "🔴 SELL";
    const std::string limit = buy ? "Buy Limit" : "Sell Limit";
    const std::string side = buy ? "Buy" : "Sell";
    const double probability = buy ? signal.buy_probability : signal.sell_probability;
    const auto real = [](double value) { return core::format_real(value); };

    const std::string lines[] = {
        "📈 *TÍN HIỆU GIAO DỊCH " + signal.symbol + "*",
        "",
        icon + " | " + signal.symbol,
        "💰 Vùng vào lệnh: " + real(signal.zone_low) + " - " + real(signal.zone_high),
        "📌 Giá " + limit + ": " + real(signal.entry_price),
        "",
        "🛑 Stop Loss: " + real(signal.sl),
        "",
        "🎯 Take Profit",
        "🥇 TP1: " + real(signal.tp1),
        "🥈 TP2: " + real(signal.tp2),
        "🥉 TP3: " + real(signal.tp3),
        "",
        "📊 Xác suất thắng lệnh " + side + ": " + real(probability) + "%",
        "",
        "⚠️ Lưu ý",
        "• Chỉ vào lệnh trong vùng giá khuyến nghị.",
        "• Quản lý rủi ro phù hợp với tài khoản.",
        "• Có thể chốt một phần tại TP1 và dời SL về hòa vốn khi cần.",
        "",
        "🕐 Time: " + signal.time,
    };
    std::string text;
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

}  // namespace solvane::signal_builder
