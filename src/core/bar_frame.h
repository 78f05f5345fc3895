// BarFrame: closed bars of one timeframe, oldest first, newest (the last closed bar) last.
// Columns are typed vectors of equal length; row i is bar position i.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace solvane::core {

struct BarFrame {
    // Opening time of each bar: the terminal's seconds since 1970 read as a naive date-time,
    // so the value reads as the trade server's clock (see core::naive_from_epoch).
    std::vector<std::int64_t> time;
    std::vector<double> open;
    std::vector<double> high;
    std::vector<double> low;
    std::vector<double> close;
    std::vector<std::int64_t> spread;  // points

    std::size_t size() const { return time.size(); }
    bool empty() const { return time.empty(); }
    void reserve(std::size_t n) {
        time.reserve(n); open.reserve(n); high.reserve(n); low.reserve(n); close.reserve(n); spread.reserve(n);
    }
    void push_back(std::int64_t t, double o, double h, double l, double c, std::int64_t s = 0) {
        time.push_back(t); open.push_back(o); high.push_back(h); low.push_back(l); close.push_back(c); spread.push_back(s);
    }
};

}  // namespace solvane::core
