// BarFrame: closed bars of one timeframe, oldest first, newest (the last closed bar) last.
// Columns are typed vectors of equal length; row i is bar position i.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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

// The same columns read in place, owned elsewhere (a BarFrame, or the bars a terminal keeps);
// valid while their owner lives unchanged.
struct BarView {
    std::span<const std::int64_t> time;
    std::span<const double> open;
    std::span<const double> high;
    std::span<const double> low;
    std::span<const double> close;
    std::span<const std::int64_t> spread;

    BarView() = default;
    BarView(const BarFrame& frame)  // NOLINT: a frame is read as a view wherever one is asked
        : time(frame.time), open(frame.open), high(frame.high), low(frame.low), close(frame.close), spread(frame.spread) {}

    std::size_t size() const { return time.size(); }
    bool empty() const { return time.empty(); }
    // Rows [first, first + count).
    BarView rows(std::size_t first, std::size_t count) const {
        BarView v;
        v.time = time.subspan(first, count);
        v.open = open.subspan(first, count);
        v.high = high.subspan(first, count);
        v.low = low.subspan(first, count);
        v.close = close.subspan(first, count);
        v.spread = spread.subspan(first, count);
        return v;
    }
    // The rows copied into `frame`, whose storage is reused.
    void copy_to(BarFrame& frame) const {
        frame.time.assign(time.begin(), time.end());
        frame.open.assign(open.begin(), open.end());
        frame.high.assign(high.begin(), high.end());
        frame.low.assign(low.begin(), low.end());
        frame.close.assign(close.begin(), close.end());
        frame.spread.assign(spread.begin(), spread.end());
    }
};

}  // namespace solvane::core
