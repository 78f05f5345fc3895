// A scripted market for the simulated terminal: flat minutes at a base price with some minutes
// given their own path, on two whole days around 2026-12-15 (server clock), so the session is open
// throughout.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "core/clock.h"
#include "sim/market.h"

namespace solvane::testing {

inline constexpr std::int64_t kServerOffset = 2 * 3600;  // the simulated server's default clock: UTC+2

// A market of flat minutes at a base price, with some minutes scripted; every minute of two days
// has a bar, so the session is open throughout.
class ScriptedPrices {
public:
    explicit ScriptedPrices(double base, std::int32_t spread_points = 20) : base_(base), spread_(spread_points) {}
    // From server time `hhmm` on 2026-12-15 on, every minute is flat at `price` (until the next step).
    void flat_from(int hhmm, double price) { steps_[minute(hhmm)] = price; }
    // One minute with its own path (open, high, low, close).
    void bar(int hhmm, double open, double high, double low, double close) {
        bars_[minute(hhmm)] = {open, high, low, close};
    }
    void spread(std::int32_t points) { spread_ = points; }
    std::shared_ptr<sim::M1Source> market() const {
        std::vector<mt5::Rate> rates;
        const std::int64_t start = day_start() - sim::kDay;
        double level = base_;
        for (std::int64_t t = start; t < day_start() + 2 * sim::kDay; t += 60) {
            if (const auto it = steps_.find(t); it != steps_.end()) level = it->second;
            mt5::Rate r{t, level, level, level, level, 10, spread_, 0};
            if (const auto it = bars_.find(t); it != bars_.end()) {
                r.open = it->second[0];
                r.high = it->second[1];
                r.low = it->second[2];
                r.close = it->second[3];
            }
            rates.push_back(r);
        }
        return std::make_shared<sim::HistoryMarket>(std::move(rates), 0);
    }
    static std::int64_t day_start() { return core::epoch_seconds(core::make_utc(2026, 12, 15)); }
    static std::int64_t minute(int hhmm) { return day_start() + (hhmm / 100) * 3600 + (hhmm % 100) * 60; }

private:
    double base_;
    std::int32_t spread_;
    std::map<std::int64_t, double> steps_;
    std::map<std::int64_t, std::array<double, 4>> bars_;
};

}  // namespace solvane::testing
