// The trade signal: the record a new setup becomes, and its notification text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json_form.h"
#include "planning/entry_optimizer.h"
#include "planning/tp_optimizer.h"
#include "scoring/module_score.h"
#include "scoring/probability_engine_v2.h"
#include "scoring/signal_quality.h"

namespace solvane::signal_builder {

using module_score::ModuleHit;

struct TradeSignal {
    std::string symbol;
    std::string direction;          // "BUY" or "SELL"
    double entry_price = 0.0;       // also the limit order's price
    double zone_low = 0.0;
    double zone_high = 0.0;
    double sl = 0.0;
    double tp1 = 0.0;
    double tp2 = 0.0;
    double tp3 = 0.0;               // announced, never traded
    double buy_probability = 0.0;   // percent, 1 decimal
    double sell_probability = 0.0;  // percent, 1 decimal
    double confidence = 0.0;        // percent, 1 decimal
    std::string quality_tier;       // "S+", "S", "A", "B", "C" or "D"
    std::string quality_stars;
    std::vector<std::string> reasons;
    std::vector<ModuleHit> hits;    // empty when built without votes
    std::string time;               // local wall clock at building, "HH:MM"

    friend bool operator==(const TradeSignal&, const TradeSignal&) = default;
};

// Keys in field order; hits in their stored form.
core::Json to_json(const TradeSignal& signal);
void write_json(core::JsonLine& out, const TradeSignal& signal);  // the same, written in place

// Copies the values unchanged (nothing is rounded or checked) and stamps the local time "%H:%M"
// from the clock seam.
TradeSignal build_signal(std::string_view direction, std::string_view symbol,
                         const entry_optimizer::EntryCandidate& entry_candidate, double sl,
                         const tp_optimizer::TakeProfits& tp, const probability_engine_v2::ProbabilityV2& probability,
                         double confidence, const signal_quality::QualityGrade& quality,
                         std::vector<std::string> reasons, std::vector<ModuleHit> hits = {});

// The 21-line notification text (Markdown), BUY forms for "BUY", SELL forms otherwise.
std::string format_signal_message(const TradeSignal& signal);

}  // namespace solvane::signal_builder
