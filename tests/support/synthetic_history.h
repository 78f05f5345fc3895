// The synthetic market's bars: of a Friday and the Monday after it as the terminal's CSV export of an
// M1 history (what the console entries read in their tests), and of five weeks before a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/numfmt.h"
#include "sim/market.h"

namespace solvane::testing {

inline constexpr std::int64_t kHistoryFriday = 20798;  // 2026-12-11, server day index
inline constexpr std::int64_t kHistoryMonday = 20801;

inline std::string synthetic_m1_history_csv() {
    sim::SyntheticMarket market;
    std::string csv = "time,open,high,low,close,tick_volume,spread,real_volume\n";
    for (const std::int64_t day : {kHistoryFriday, kHistoryMonday}) {
        for (const auto& r : market.day_bars(day)) {
            std::string time = core::iso_seconds(core::naive_from_epoch(r.time));
            time[10] = ' ';
            csv += time + "," + core::format_fixed(r.open, 2) + "," + core::format_fixed(r.high, 2) + "," +
                   core::format_fixed(r.low, 2) + "," + core::format_fixed(r.close, 2) + "," +
                   std::to_string(r.tick_volume) + "," + std::to_string(r.spread) + ",0\n";
        }
    }
    return csv;
}

// Five weeks of the synthetic market's bars up to `end` (excluded).
inline std::vector<mt5::Rate> synthetic_until(std::int64_t end) {
    sim::SyntheticMarket market;
    std::vector<mt5::Rate> bars;
    for (std::int64_t day = end / sim::kDay - 35; day <= end / sim::kDay; ++day)
        for (const auto& bar : market.day_bars(day))
            if (bar.time < end) bars.push_back(bar);
    return bars;
}

}  // namespace solvane::testing
