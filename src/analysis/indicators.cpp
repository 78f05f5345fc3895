/*
 * Builds whole indicator columns by driving the recursions of indicator_steps.h. Each column
 * function checks the window, fills its output with NaN, returns early when there are too few rows
 * to seed, then seeds once and steps forward. Rows must be stepped in order, since each value
 * builds on the state left by the previous one.
 */
#include "analysis/indicators.h"

#include <cstddef>
#include <stdexcept>

#include "analysis/indicator_steps.h"

namespace solvane::indicators {

namespace {

using steps::kMissing;

std::size_t checked_window(int window) {
    // Checked before the cast, which would turn a negative window into a huge unsigned one; a
    // window of 0 would make the seeds divide by zero.
    if (window < 1) throw std::invalid_argument("indicator window must be at least 1");
    return static_cast<std::size_t>(window);
}

}  // namespace

std::vector<double> ema(std::span<const double> values, int window) {
    const std::size_t n = checked_window(window);
    std::vector<double> out(values.size(), kMissing);
    // Also protects seed, which reads the first n values without a bounds check.
    if (values.size() < n) return out;
    steps::Ema ema(n);
    ema.seed(values);
    out[n - 1] = ema.value;
    for (std::size_t i = n; i < values.size(); ++i) {
        ema.step(values[i]);
        out[i] = ema.value;
    }
    return out;
}

std::vector<double> rsi(std::span<const double> close, int window) {
    const std::size_t n = checked_window(window);
    std::vector<double> out(close.size(), kMissing);
    // The first n changes take n+1 closes: window 14 needs 15 rows and gives its first value at
    // row 14.
    if (close.size() < n + 1) return out;
    steps::Rsi rsi(n);
    rsi.seed(close);
    out[n] = rsi.value();
    for (std::size_t i = n + 1; i < close.size(); ++i) {
        rsi.step(close[i] - close[i - 1]);
        out[i] = rsi.value();
    }
    return out;
}

std::vector<double> atr(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        int window) {
    const std::size_t n = checked_window(window);
    // The row count comes from close alone, so high and low must be at least as long.
    const std::size_t rows = close.size();
    std::vector<double> out(rows, kMissing);
    if (rows < n + 1) return out;
    steps::Atr atr(n);
    atr.seed(high, low, close);
    out[n] = atr.value;
    for (std::size_t i = n + 1; i < rows; ++i) {
        atr.step(steps::true_range(high[i], low[i], close[i - 1]));
        out[i] = atr.value;
    }
    return out;
}

std::vector<double> adx(std::span<const double> high, std::span<const double> low, std::span<const double> close,
                        int window) {
    const std::size_t n = checked_window(window);
    const std::size_t rows = close.size();
    std::vector<double> out(rows, kMissing);
    // For window 14 the seed reads rows 0 to 27, so 28 rows are the minimum; the first value lands
    // at row 27 and stepping starts at row 28.
    if (rows < 2 * n) return out;
    steps::Adx adx(n);
    adx.seed(high, low, close);
    out[2 * n - 1] = adx.value;
    for (std::size_t i = 2 * n; i < rows; ++i) {
        adx.step(high, low, steps::true_range(high[i], low[i], close[i - 1]), i);
        out[i] = adx.value;
    }
    return out;
}

analysis_frame::AnalysisFrame calculate_indicators(const core::BarFrame& bars) {
    analysis_frame::AnalysisFrame frame(bars);
    // Refers to the frame's own copy of the bars, which the column assignments below leave
    // untouched.
    const auto& b = frame.bars;
    frame.EMA20 = ema(b.close, 20);
    frame.EMA50 = ema(b.close, 50);
    frame.RSI14 = rsi(b.close, 14);
    frame.ATR14 = atr(b.high, b.low, b.close, 14);
    frame.ADX14 = adx(b.high, b.low, b.close, 14);
    return frame;
}

}  // namespace solvane::indicators
