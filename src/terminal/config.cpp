/*
 * Finds a key by linear, case-sensitive search: "M5" gives its constant, "m5" throws.
 */
#include "terminal/config.h"

#include <stdexcept>

namespace solvane::config {

int timeframe_of(const std::string& key) {
    for (const auto& [name, tf] : TIMEFRAMES)
        if (name == key) return tf;
    throw std::out_of_range("unknown timeframe key '" + key + "'");
}

}  // namespace solvane::config
