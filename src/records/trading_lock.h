// The one process-wide trading lock: held across each whole operation on the order group, the
// cool-down and losing-count files and the trade history (a progress step, a start, a cancel, an
// expiry, an append, a load, a load-remove-rewrite, a clear), whichever thread runs it. It is
// recursive so that a group operation may append to the history while holding it. Never hold it
// across a sleep or while waiting for the user.
#pragma once

#include <mutex>

namespace solvane::trading_lock {

inline std::recursive_mutex& mutex() {
    static std::recursive_mutex m;
    return m;
}

using Guard = std::lock_guard<std::recursive_mutex>;

}  // namespace solvane::trading_lock
