// One step of each indicator's recursion: shared by the column forms (indicators.h) and the pass
// that computes only the last values for an analysis, so both perform the very same operations in
// the same order and give the same bits. Seeds and steps follow the rules written in indicators.h.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

namespace solvane::indicators::steps {

using Column = std::span<const double>;

inline constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// The largest of high-low, |high-prev close|, |low-prev close|.
inline double true_range(double high, double low, double prev_close) {
    return std::max(std::max(high - low, std::fabs(high - prev_close)), std::fabs(low - prev_close));
}

// Wilder's smoothing avg = (avg*(n-1) + x)/n, written as avg*(n-1)/n + x/n so that the running
// value's dependency chain carries no division.
struct Wilder {
    double decay;    // (n-1)/n
    double inverse;  // 1/n
    explicit Wilder(std::size_t n)
        : decay((static_cast<double>(n) - 1.0) / static_cast<double>(n)), inverse(1.0 / static_cast<double>(n)) {}
    double operator()(double average, double x) const { return average * decay + x * inverse; }
};

struct Ema {
    std::size_t n;
    double alpha, keep, value = kMissing;
    explicit Ema(std::size_t window) : n(window), alpha(2.0 / (static_cast<double>(window) + 1.0)), keep(1.0 - alpha) {}
    void seed(Column v) {  // rows 0..n-1; the value of row n-1
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) sum += v[i];
        value = sum / static_cast<double>(n);
    }
    void step(double x) { value = alpha * x + keep * value; }
};

struct Rsi {
    std::size_t n;
    Wilder wilder;
    double gain = 0.0, loss = 0.0;
    explicit Rsi(std::size_t window) : n(window), wilder(window) {}
    void seed(Column close) {  // rows 1..n; the value of row n
        const double nd = static_cast<double>(n);
        for (std::size_t i = 1; i <= n; ++i) {
            const double change = close[i] - close[i - 1];
            if (change > 0) gain += change; else loss -= change;
        }
        gain /= nd;
        loss /= nd;
    }
    void step(double change) {
        gain = wilder(gain, change > 0 ? change : 0.0);
        loss = wilder(loss, change < 0 ? -change : 0.0);
    }
    double value() const {
        if (loss == 0.0) return gain == 0.0 ? 50.0 : 100.0;
        return 100.0 - 100.0 / (1.0 + gain / loss);
    }
};

struct Atr {
    std::size_t n;
    Wilder wilder;
    double value = 0.0;
    explicit Atr(std::size_t window) : n(window), wilder(window) {}
    void seed(Column high, Column low, Column close) {  // rows 1..n; the value of row n
        double sum = 0.0;
        for (std::size_t i = 1; i <= n; ++i) sum += true_range(high[i], low[i], close[i - 1]);
        value = sum / static_cast<double>(n);
    }
    void step(double tr) { value = wilder(value, tr); }
};

struct Adx {
    std::size_t n;
    double nd, keep;  // keep: the Wilder sum S - S/n = S*(n-1)/n
    Wilder wilder;
    double s_tr = 0.0, s_plus = 0.0, s_minus = 0.0, value = 0.0;
    explicit Adx(std::size_t window)
        : n(window), nd(static_cast<double>(window)), keep((nd - 1.0) / nd), wilder(window) {}
    void add_row(Column high, Column low, double tr, std::size_t i, bool smooth) {
        const double up = high[i] - high[i - 1];
        const double down = low[i - 1] - low[i];
        const double plus_dm = (up > down && up > 0) ? up : 0.0;
        const double minus_dm = (down > up && down > 0) ? down : 0.0;
        if (smooth) {
            s_tr *= keep;
            s_plus *= keep;
            s_minus *= keep;
        }
        s_tr += tr;
        s_plus += plus_dm;
        s_minus += minus_dm;
    }
    double dx_now() const {
        if (s_tr == 0.0) return 0.0;
        const double per_tr = 100.0 / s_tr;
        const double plus_di = s_plus * per_tr;
        const double minus_di = s_minus * per_tr;
        const double di_sum = plus_di + minus_di;
        return di_sum == 0.0 ? 0.0 : 100.0 * std::fabs(plus_di - minus_di) / di_sum;
    }
    void seed(Column high, Column low, Column close) {  // rows 1..2n-1; the value of row 2n-1
        for (std::size_t i = 1; i <= n; ++i) add_row(high, low, true_range(high[i], low[i], close[i - 1]), i, false);
        double dx_sum = dx_now();  // DX of row n
        for (std::size_t i = n + 1; i <= 2 * n - 1; ++i) {
            add_row(high, low, true_range(high[i], low[i], close[i - 1]), i, true);
            dx_sum += dx_now();
        }
        value = dx_sum / nd;
    }
    void step(Column high, Column low, double tr, std::size_t i) {
        add_row(high, low, tr, i, true);
        value = wilder(value, dx_now());
    }
};

}  // namespace solvane::indicators::steps
