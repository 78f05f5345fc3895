// One signal-pipeline cycle on the simulated terminal, and replay throughput.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "core/clock.h"
#include "core/print.h"
#include "scan/auto_signal_runner_scalp.h"
#include "scoring/weights_config.h"
#include "sim/market.h"
#include "sim/replay_terminal.h"
#include "sim/sim_terminal.h"
#include "terminal/config.h"

namespace {

using namespace solvane;

class NullSink final : public core::PrintSink {
public:
    void write(std::string_view) override {}
};

// The shipped weights in a temporary file, and quiet printing.
void prepare_process() {
    static bool done = false;
    if (done) return;
    done = true;
    const auto path = std::filesystem::temp_directory_path() / ("solvane_bench_weights_" + std::to_string(::getpid()) + ".json");
    ::setenv("WEIGHTS_FILE_OVERRIDE", path.c_str(), 1);
    weights_config::WeightsTable table;
    for (auto [module, weights] : weights_config::DEFAULT_WEIGHTS) {
        weights.emplace_back("M1", weights_config::Weight(5));
        table.emplace_back(module, weights);
    }
    weights_config::save_all_weights(table);
    core::set_print_sink(std::make_shared<NullSink>());
}

void BM_PipelineCycleOnSimulatedTerminal(benchmark::State& state) {
    prepare_process();
    auto clock = std::make_shared<core::ManualClock>(core::make_utc(2026, 12, 15, 9, 0, 2), std::chrono::hours{7});
    core::ScopedClock scoped(clock);
    auto terminal = std::make_shared<sim::SimTerminal>(std::make_shared<sim::SyntheticMarket>(), sim::SimSettings{});
    terminal->initialize();
    mt5::set_terminal(terminal);
    config::SYMBOL = std::string("XAUUSD");
    benchmark::DoNotOptimize(auto_signal_runner_scalp::_scan_new_signal());
    for (auto _ : state) benchmark::DoNotOptimize(auto_signal_runner_scalp::_scan_new_signal());
    mt5::set_terminal(nullptr);
}
BENCHMARK(BM_PipelineCycleOnSimulatedTerminal)->Unit(benchmark::kMicrosecond);

// Replay: a month of synthetic M1 bars, a cycle every minute, each with its full trace.
void BM_ReplayCycles(benchmark::State& state) {
    prepare_process();
    sim::SyntheticMarket market;
    std::vector<mt5::Rate> m1;
    const std::int64_t first_day = 20801 - 28;  // four weeks before Monday 2026-12-14
    for (std::int64_t day = first_day; day <= 20801 + 4; ++day) {
        const auto bars = market.day_bars(day);
        m1.insert(m1.end(), bars.begin(), bars.end());
    }
    auto terminal = std::make_shared<sim::ReplayTerminal>(m1, std::map<int, std::vector<mt5::Rate>>{});
    mt5::set_terminal(terminal);
    auto clock = std::make_shared<core::ManualClock>();
    core::ScopedClock scoped(clock);
    config::SYMBOL = std::string("XAUUSD");
    std::int64_t t = 20801 * 86400 + 2 * 3600 + 2;
    const bool traced = state.range(0) != 0;
    for (auto _ : state) {
        clock->set_utc(core::UtcTime{std::chrono::seconds{t}});
        terminal->set_time(t);
        auto_signal_runner_scalp::PipelineTrace trace;
        benchmark::DoNotOptimize(auto_signal_runner_scalp::_scan_new_signal(traced ? &trace : nullptr));
        t += 60;
        if (t > (20801 + 4) * 86400 + 22 * 3600) t = 20801 * 86400 + 2 * 3600 + 2;
    }
    state.SetItemsProcessed(state.iterations());
    mt5::set_terminal(nullptr);
}
BENCHMARK(BM_ReplayCycles)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
