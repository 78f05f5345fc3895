// The trade signal the order-group tests start their groups from: entry 2650.0 with a zone of half a
// point on the far side, a 2.0 stop-loss (R), TP1 at 3 R and TP2 at 5 R.
#pragma once

#include <string>

#include "planning/signal_builder.h"

namespace solvane::testing {

inline signal_builder::TradeSignal group_signal(const std::string& direction = "BUY") {
    signal_builder::TradeSignal s;
    s.symbol = "XAUUSD";
    s.direction = direction;
    const double sign = direction == "BUY" ? 1 : -1;
    s.entry_price = 2650.0;
    s.zone_low = direction == "BUY" ? 2649.5 : 2650.0;
    s.zone_high = direction == "BUY" ? 2650.0 : 2650.5;
    s.sl = 2650.0 - sign * 2.0;
    s.tp1 = 2650.0 + sign * 6.0;
    s.tp2 = 2650.0 + sign * 10.0;
    s.buy_probability = 72.5;
    s.sell_probability = 27.5;
    s.confidence = 80.0;
    s.quality_tier = "A";
    s.reasons = {"Xu hướng H1 tăng"};
    s.hits = {module_score::ModuleHit{"trend", "H1", "BUY", 20}};
    return s;
}

}  // namespace solvane::testing
