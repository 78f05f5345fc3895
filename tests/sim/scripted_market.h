// Hand-written M1 bars for trade-server tests: minutes of Tuesday 2026-12-15 on the server clock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/market.h"
#include "terminal/mt5.h"

namespace solvane::sim::scripted {

inline constexpr std::int64_t kTuesday = 20802 * kDay;           // 2026-12-15 00:00 server time
inline constexpr std::int64_t kTen = kTuesday + 10 * 3600;       // 10:00 server time
inline constexpr std::int64_t kTenMs = kTen * 1000;

struct Ohlc {
    double open, high, low, close;
    int spread = 20;
};

// One bar per minute from `first` (server seconds), in order.
inline std::vector<mt5::Rate> minutes(std::int64_t first, const std::vector<Ohlc>& bars) {
    std::vector<mt5::Rate> out;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const auto& b = bars[i];
        out.push_back(mt5::Rate{first + static_cast<std::int64_t>(i) * 60, b.open, b.high, b.low, b.close, 10, b.spread, 0});
    }
    return out;
}

// `count` flat minutes at `price` from `first`.
inline std::vector<mt5::Rate> flat(std::int64_t first, int count, double price, int spread = 20) {
    return minutes(first, std::vector<Ohlc>(static_cast<std::size_t>(count), Ohlc{price, price, price, price, spread}));
}

inline std::shared_ptr<HistoryMarket> market(std::vector<mt5::Rate> bars) {
    return std::make_shared<HistoryMarket>(std::move(bars), 0);
}

}  // namespace solvane::sim::scripted
