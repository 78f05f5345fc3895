#include "analysis/nadaraya_watson.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

namespace solvane::nadaraya_watson {

namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// The kernel of one line, built once per call: the weights w(0..x0+1) and their running sums,
// total[m] = w(0) + ... + w(m) added in that order (the order of each estimate's own sum).
struct Kernel {
    std::vector<double> weight;
    std::vector<double> total;

    Kernel(double h, double r, int x0) {
        if (!(h > 0.0) || !std::isfinite(h)) {
            throw std::invalid_argument("nadaraya_watson: each bandwidth (h and h - lag) must be positive, got " +
                                        std::to_string(h));
        }
        if (!(r > 0.0) || !std::isfinite(r)) {
            throw std::invalid_argument("nadaraya_watson: the relative weighting r must be positive (r = " +
                                        std::to_string(r) + ")");
        }
        if (x0 < 0) {
            throw std::invalid_argument("nadaraya_watson: x0 must be at least 0 (x0 = " + std::to_string(x0) + ")");
        }
        const std::size_t count = static_cast<std::size_t>(x0) + 2;
        const double scale = 2.0 * r * (h * h);
        weight.resize(count);
        total.resize(count);
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const double di = static_cast<double>(i);
            weight[i] = std::pow(1.0 + di * di / scale, -r);
            sum += weight[i];
            total[i] = sum;
        }
    }

    std::size_t span() const { return weight.size(); }  // bars in a full window (x0 + 2)
};

std::span<const double> source_column(const core::BarFrame& bars, std::string_view src_col) {
    if (src_col == "close") return bars.close;
    if (src_col == "open") return bars.open;
    if (src_col == "high") return bars.high;
    if (src_col == "low") return bars.low;
    throw std::invalid_argument("nadaraya_watson: unknown source column \"" + std::string(src_col) + "\"");
}

// The estimate on the last value of `src` (at least one value), summed as in `series`.
double last_estimate(std::span<const double> src, const Kernel& kernel) {
    const std::size_t t = src.size() - 1;
    const std::size_t m = std::min(kernel.span() - 1, t);
    const double newest = src[t];
    bool flat = true;
    double sum = 0.0;
    for (std::size_t i = 0; i <= m; ++i) {
        sum += src[t - i] * kernel.weight[i];
        flat = flat && src[t - i] == newest;
    }
    return flat ? newest : sum / kernel.total[m];
}

// Every estimate of `src`. The sums run lag by lag over all bars (bar t takes lag i from i on),
// so each bar's sum is still added in the order i = 0, 1, ..., m, the same as last_estimate,
// while the loop over bars has no carried dependency.
std::vector<double> series(std::span<const double> src, const Kernel& kernel) {
    const std::size_t n = src.size();
    std::vector<double> out(n, 0.0);
    const std::size_t lags = std::min(kernel.span(), n);
    for (std::size_t i = 0; i < lags; ++i) {
        const double w = kernel.weight[i];
        const double* from = src.data();
        double* to = out.data() + i;
        const std::size_t count = n - i;
        for (std::size_t k = 0; k < count; ++k) to[k] += from[k] * w;
    }
    // Divide, and put the bar's own value where its whole window is one value. `run` counts the
    // equal values ending at bar t (a NaN never equals, so it stays 1 and the NaN sum stands).
    std::size_t run = 0;
    for (std::size_t t = 0; t < n; ++t) {
        run = (t > 0 && src[t] == src[t - 1]) ? run + 1 : 1;
        const std::size_t m = std::min(kernel.span() - 1, t);
        out[t] = run > m ? src[t] : out[t] / kernel.total[m];
    }
    return out;
}

}  // namespace

std::vector<double> kernel_regression_series(std::span<const double> closes, double h, double r, int x0) {
    return series(closes, Kernel(h, r, x0));
}

LastState last_state(const core::BarFrame& bars, double h, double r, int x0, int lag, std::string_view src_col) {
    const Kernel slow(h, r, x0);
    const Kernel fast(h - lag, r, x0);
    const auto src = source_column(bars, src_col);
    if (src.empty()) return {};
    return {last_estimate(src, slow), last_estimate(src, fast)};
}

analysis_frame::AnalysisFrame compute(analysis_frame::AnalysisFrame frame, double h, double r, int x0, int lag,
                                      std::string_view src_col) {
    const Kernel slow(h, r, x0);
    const Kernel fast(h - lag, r, x0);
    const auto src = source_column(frame.bars, src_col);
    const std::size_t n = src.size();
    std::vector<double> yhat1 = series(src, slow);
    std::vector<double> yhat2 = series(src, fast);

    analysis_frame::Flags is_bullish(n, 0), is_bearish(n, 0);
    analysis_frame::Flags bullish_change(n, 0), bearish_change(n, 0);
    analysis_frame::Flags bullish_cross(n, 0), bearish_cross(n, 0);
    // Missing previous values are NaN, and every comparison with NaN is false.
    for (std::size_t t = 0; t < n; ++t) {
        const double prev1 = t >= 1 ? yhat1[t - 1] : kMissing;
        const double prev1_2 = t >= 2 ? yhat1[t - 2] : kMissing;
        const double prev2 = t >= 1 ? yhat2[t - 1] : kMissing;
        const bool bullish = prev1 < yhat1[t];
        const bool bearish = prev1 > yhat1[t];
        is_bullish[t] = bullish;
        is_bearish[t] = bearish;
        bullish_change[t] = bullish && prev1_2 > prev1;
        bearish_change[t] = bearish && prev1_2 < prev1;
        bullish_cross[t] = prev2 <= prev1 && yhat2[t] > yhat1[t];
        bearish_cross[t] = prev2 >= prev1 && yhat2[t] < yhat1[t];
    }

    frame.yhat1 = std::move(yhat1);
    frame.yhat2 = std::move(yhat2);
    frame.is_bullish = std::move(is_bullish);
    frame.is_bearish = std::move(is_bearish);
    frame.bullish_change = std::move(bullish_change);
    frame.bearish_change = std::move(bearish_change);
    frame.bullish_cross = std::move(bullish_cross);
    frame.bearish_cross = std::move(bearish_cross);
    return frame;
}

}  // namespace solvane::nadaraya_watson
