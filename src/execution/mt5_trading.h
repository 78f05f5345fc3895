// Order settings the window changes, and the system's GMT+7 time base.
// (Order requests and ticket states are added with the order-execution work.)
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "core/clock.h"

namespace solvane::mt5_trading {

inline constexpr std::uint64_t MAGIC_NUMBER = 194920250722ULL;
inline constexpr double PIP_SIZE = 0.1;
inline constexpr double CAPITAL_PER_UNIT = 1000.0;
inline constexpr double LOT_PER_UNIT = 0.01;
inline constexpr double TP1_LOT_RATIO = 0.5;
inline constexpr double TP2_LOT_RATIO = 0.5;

// Written by the window's thread, read by the scan thread at each use.
inline std::atomic<bool> AUTO_TRADE_ENABLED{false};
inline std::atomic<double> MANUAL_LOT_TP1{0.0};
inline std::atomic<double> MANUAL_LOT_TP2{0.0};
inline std::atomic<bool> LIMIT_ONLY_MODE{false};

// The latest tick's server time with the broker's whole-hour offset taken off; nothing when no
// tick can be read.
std::optional<core::UtcTime> get_server_time_utc();
// Current GMT+7 wall time (from the terminal's time, else the system clock in UTC).
core::LocalTime now_gmt7();
// True when the free margin covers a buy of the minimum volume, and when that cannot be told.
bool has_min_margin();

}  // namespace solvane::mt5_trading
