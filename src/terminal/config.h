// Shared market settings.
#pragma once

#include <map>
#include <string>
#include <vector>
#include <utility>

#include "core/shared_value.h"
#include "terminal/mt5.h"

namespace solvane::config {

// The trading symbol: "XAUUSD" at start, replaced by the broker's own name for gold at every
// successful connection. Written by whichever thread connects, read by all.
inline core::SharedValue<std::string> SYMBOL{"XAUUSD"};

inline constexpr int BARS = 500;
inline constexpr int SWING_LENGTH = 2;

// Timeframe key -> terminal timeframe.
inline const std::vector<std::pair<std::string, int>> TIMEFRAMES = {
    {"M1", mt5::TIMEFRAME_M1},   {"M5", mt5::TIMEFRAME_M5}, {"M15", mt5::TIMEFRAME_M15},
    {"H1", mt5::TIMEFRAME_H1},   {"H4", mt5::TIMEFRAME_H4}, {"D1", mt5::TIMEFRAME_D1},
};

// The terminal timeframe of a key; throws std::out_of_range for a key outside TIMEFRAMES.
int timeframe_of(const std::string& key);

}  // namespace solvane::config
