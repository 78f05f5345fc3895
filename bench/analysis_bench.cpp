// Per-timeframe analysis cost: one table of 500 bars, and the four tables (H1, M15, M5, M1) of
// one scan cycle. Bars come from a deterministic random walk around gold prices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "analysis/analysis_engine.h"
#include "analysis/indicators.h"
#include "analysis/market_structure.h"
#include "analysis/nadaraya_watson.h"
#include "core/bar_frame.h"

namespace {

using namespace solvane;

core::BarFrame random_walk_bars(std::size_t count, double step, std::uint64_t seed) {
    core::BarFrame bars;
    bars.reserve(count);
    std::uint64_t state = seed;
    auto unit = [&state]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    auto cents = [](double v) { return std::round(v * 100.0) / 100.0; };
    double price = 2650.0;
    std::int64_t t = 1'735'689'600;
    for (std::size_t i = 0; i < count; ++i) {
        const double open = price;
        const double close = cents(open + (unit() - 0.5) * step);
        const double high = cents(std::max(open, close) + unit() * step * 0.4);
        const double low = cents(std::min(open, close) - unit() * step * 0.4);
        bars.push_back(t, open, high, low, close, 20);
        t += 60;
        price = close;
    }
    return bars;
}

void BM_CalculateIndicators500(benchmark::State& state) {
    const auto bars = random_walk_bars(500, 1.0, 11);
    for (auto _ : state) benchmark::DoNotOptimize(indicators::calculate_indicators(bars));
}
BENCHMARK(BM_CalculateIndicators500)->Unit(benchmark::kMicrosecond);

void BM_FindSwings500(benchmark::State& state) {
    const auto bars = random_walk_bars(500, 1.0, 11);
    for (auto _ : state) benchmark::DoNotOptimize(market_structure::find_swings(bars));
}
BENCHMARK(BM_FindSwings500)->Unit(benchmark::kMicrosecond);

void BM_AnalyzeTimeframe500(benchmark::State& state) {
    const auto bars = random_walk_bars(500, 1.0, 11);
    for (auto _ : state) benchmark::DoNotOptimize(analysis_engine::analyze_timeframe(bars));
}
BENCHMARK(BM_AnalyzeTimeframe500)->Unit(benchmark::kMicrosecond);

// The same record the long way (every engine's whole column on a working copy): what the in-place
// analysis is checked against.
void BM_AnalyzeTimeframeByColumns500(benchmark::State& state) {
    const auto bars = random_walk_bars(500, 1.0, 11);
    for (auto _ : state) benchmark::DoNotOptimize(analysis_engine::analyze_timeframe_by_columns(bars));
}
BENCHMARK(BM_AnalyzeTimeframeByColumns500)->Unit(benchmark::kMicrosecond);

void BM_AnalyzeScanCycleFourTimeframes(benchmark::State& state) {
    const analysis_engine::TimeframeBars set = {
        {"H1", random_walk_bars(500, 8.0, 1)},
        {"M15", random_walk_bars(500, 4.0, 2)},
        {"M5", random_walk_bars(500, 2.0, 3)},
        {"M1", random_walk_bars(500, 1.0, 4)},
    };
    for (auto _ : state) benchmark::DoNotOptimize(analysis_engine::analyze_all_timeframes(set));
}
BENCHMARK(BM_AnalyzeScanCycleFourTimeframes)->Unit(benchmark::kMicrosecond);

// Kernel regression on 500 bars: the last bar's pair (aim: under 2 µs) and the whole table with
// its eight columns (aim: under 20 µs).
void BM_NadarayaWatsonLastState500(benchmark::State& state) {
    const auto bars = random_walk_bars(500, 1.0, 11);
    for (auto _ : state) benchmark::DoNotOptimize(nadaraya_watson::last_state(bars));
}
BENCHMARK(BM_NadarayaWatsonLastState500)->Unit(benchmark::kMicrosecond);

void BM_NadarayaWatsonCompute500(benchmark::State& state) {
    const analysis_frame::AnalysisFrame frame(random_walk_bars(500, 1.0, 11));
    for (auto _ : state) benchmark::DoNotOptimize(nadaraya_watson::compute(frame));
}
BENCHMARK(BM_NadarayaWatsonCompute500)->Unit(benchmark::kMicrosecond);

}  // namespace
