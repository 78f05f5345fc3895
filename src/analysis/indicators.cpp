#include "analysis/indicators.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

namespace solvane::indicators {

namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

std::size_t checked_window(int window) {
    if (window < 1) throw std::invalid_argument("indicator window must be at least 1");
    return static_cast<std::size_t>(window);
}

inline double true_range(double high, double low, double prev_close) {
    return std::max(std::max(high - low, std::fabs(high - prev_close)), std::fabs(low - prev_close));
}

// Wilder's smoothing avg = (avg*(n-1) + x)/n, written as avg*(n-1)/n + x/n so that the running
// value's dependency chain carries no division.
struct WilderStep {
    double decay;    // (n-1)/n
    double inverse;  // 1/n
    explicit WilderStep(std::size_t n)
        : decay((static_cast<double>(n) - 1.0) / static_cast<double>(n)), inverse(1.0 / static_cast<double>(n)) {}
    double operator()(double average, double x) const { return average * decay + x * inverse; }
};

}  // namespace

std::vector<double> ema(std::span<const double> values, int window) {
    const std::size_t n = checked_window(window);
    std::vector<double> out(values.size(), kMissing);
    if (values.size() < n) return out;
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += values[i];
    double value = sum / static_cast<double>(n);
    out[n - 1] = value;
    const double alpha = 2.0 / (static_cast<double>(n) + 1.0);
    for (std::size_t i = n; i < values.size(); ++i) {
        value = alpha * values[i] + (1.0 - alpha) * value;
        out[i] = value;
    }
    return out;
}

std::vector<double> rsi(std::span<const double> close, int window) {
    const std::size_t n = checked_window(window);
    std::vector<double> out(close.size(), kMissing);
    if (close.size() < n + 1) return out;
    const double nd = static_cast<double>(n);
    const WilderStep wilder(n);
    auto rsi_of = [](double gain, double loss) {
        if (loss == 0.0) return gain == 0.0 ? 50.0 : 100.0;
        return 100.0 - 100.0 / (1.0 + gain / loss);
    };
    double gain = 0.0;
    double loss = 0.0;
    for (std::size_t i = 1; i <= n; ++i) {
        const double change = close[i] - close[i - 1];
        if (change > 0) gain += change; else loss -= change;
    }
    gain /= nd;
    loss /= nd;
    out[n] = rsi_of(gain, loss);
    for (std::size_t i = n + 1; i < close.size(); ++i) {
        const double change = close[i] - close[i - 1];
        gain = wilder(gain, change > 0 ? change : 0.0);
        loss = wilder(loss, change < 0 ? -change : 0.0);
        out[i] = rsi_of(gain, loss);
    }
    return out;
}

std::vector<double> atr(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        int window) {
    const std::size_t n = checked_window(window);
    const std::size_t rows = close.size();
    std::vector<double> out(rows, kMissing);
    if (rows < n + 1) return out;
    const WilderStep wilder(n);
    double sum = 0.0;
    for (std::size_t i = 1; i <= n; ++i) sum += true_range(high[i], low[i], close[i - 1]);
    double value = sum / static_cast<double>(n);
    out[n] = value;
    for (std::size_t i = n + 1; i < rows; ++i) {
        value = wilder(value, true_range(high[i], low[i], close[i - 1]));
        out[i] = value;
    }
    return out;
}

std::vector<double> adx(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        int window) {
    const std::size_t n = checked_window(window);
    const std::size_t rows = close.size();
    std::vector<double> out(rows, kMissing);
    if (rows < 2 * n) return out;
    const double nd = static_cast<double>(n);
    const WilderStep wilder(n);
    const double keep = (nd - 1.0) / nd;  // Wilder sum: S - S/n = S*(n-1)/n

    double s_tr = 0.0;
    double s_plus = 0.0;
    double s_minus = 0.0;
    auto add_row = [&](std::size_t i, bool smooth) {
        const double up = high[i] - high[i - 1];
        const double down = low[i - 1] - low[i];
        const double plus_dm = (up > down && up > 0) ? up : 0.0;
        const double minus_dm = (down > up && down > 0) ? down : 0.0;
        const double tr = true_range(high[i], low[i], close[i - 1]);
        if (smooth) {
            s_tr *= keep;
            s_plus *= keep;
            s_minus *= keep;
        }
        s_tr += tr;
        s_plus += plus_dm;
        s_minus += minus_dm;
    };
    auto dx_now = [&]() {
        if (s_tr == 0.0) return 0.0;
        const double per_tr = 100.0 / s_tr;
        const double plus_di = s_plus * per_tr;
        const double minus_di = s_minus * per_tr;
        const double di_sum = plus_di + minus_di;
        return di_sum == 0.0 ? 0.0 : 100.0 * std::fabs(plus_di - minus_di) / di_sum;
    };

    for (std::size_t i = 1; i <= n; ++i) add_row(i, false);
    double dx_sum = dx_now();  // DX of row n
    for (std::size_t i = n + 1; i <= 2 * n - 1; ++i) {
        add_row(i, true);
        dx_sum += dx_now();
    }
    double value = dx_sum / nd;  // rows n..2n-1
    out[2 * n - 1] = value;
    for (std::size_t i = 2 * n; i < rows; ++i) {
        add_row(i, true);
        value = wilder(value, dx_now());
        out[i] = value;
    }
    return out;
}

analysis_frame::AnalysisFrame calculate_indicators(const core::BarFrame& bars) {
    analysis_frame::AnalysisFrame frame(bars);
    const auto& b = frame.bars;
    frame.EMA20 = ema(b.close, 20);
    frame.EMA50 = ema(b.close, 50);
    frame.RSI14 = rsi(b.close, 14);
    frame.ATR14 = atr(b.high, b.low, b.close, 14);
    frame.ADX14 = adx(b.high, b.low, b.close, 14);
    return frame;
}

}  // namespace solvane::indicators
