// "Now" on the clock that decides the trading windows and stamps the records: GMT+7, taken from
// the trade server's time when one is known, else from the system clock in UTC.
//
// The core knows no terminal. The layer that talks to the terminal installs where the server's
// time comes from; until it does (and whenever that source has no answer) the system clock in UTC
// is used.
#pragma once

#include <optional>

#include "core/clock.h"

namespace solvane::core {

inline constexpr int GMT7_OFFSET_HOURS = 7;

// The trade server's current time as UTC, or nothing when it cannot be told now. Must not throw.
using ServerTimeSource = std::optional<UtcTime> (*)();

// Installs the source of the server's time (nullptr: none); returns the previous one.
ServerTimeSource set_server_time_source(ServerTimeSource source);

// The current GMT+7 wall time without zone.
LocalTime now_gmt7();

}  // namespace solvane::core
