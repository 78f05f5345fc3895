// The simulated terminal's start and its bar requests.
#include <benchmark/benchmark.h>

#include "core/clock.h"
#include "sim/market.h"
#include "sim/sim_terminal.h"

namespace {

using namespace solvane;

std::shared_ptr<core::ManualClock> weekday_clock() {
    return std::make_shared<core::ManualClock>(core::make_utc(2026, 12, 15, 10, 0, 30), std::chrono::hours{7});
}

// Start: build the synthetic market and the terminal, attach, and answer the first requests of
// a cycle (the tick, the forming M5 bar and 500 closed bars of H1, M15, M5 and M1).
void BM_StartSyntheticMarket(benchmark::State& state) {
    core::ScopedClock scoped(weekday_clock());
    for (auto _ : state) {
        auto terminal = std::make_shared<sim::SimTerminal>(std::make_shared<sim::SyntheticMarket>(), sim::SimSettings{});
        terminal->initialize();
        benchmark::DoNotOptimize(terminal->symbol_info_tick("XAUUSD"));
        benchmark::DoNotOptimize(terminal->copy_rates_from_pos("XAUUSD", mt5::TIMEFRAME_M5, 0, 1));
        for (int tf : {mt5::TIMEFRAME_H1, mt5::TIMEFRAME_M15, mt5::TIMEFRAME_M5, mt5::TIMEFRAME_M1})
            benchmark::DoNotOptimize(terminal->copy_rates_from_pos("XAUUSD", tf, 1, 500));
    }
}
BENCHMARK(BM_StartSyntheticMarket)->Unit(benchmark::kMillisecond);

void BM_CopyRates500(benchmark::State& state) {
    core::ScopedClock scoped(weekday_clock());
    auto terminal = std::make_shared<sim::SimTerminal>(std::make_shared<sim::SyntheticMarket>(), sim::SimSettings{});
    terminal->initialize();
    const int tf = static_cast<int>(state.range(0));
    benchmark::DoNotOptimize(terminal->copy_rates_from_pos("XAUUSD", tf, 1, 500));  // warm the day cache
    for (auto _ : state) benchmark::DoNotOptimize(terminal->copy_rates_from_pos("XAUUSD", tf, 1, 500));
}
BENCHMARK(BM_CopyRates500)
    ->Arg(solvane::mt5::TIMEFRAME_H1)
    ->Arg(solvane::mt5::TIMEFRAME_M1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
