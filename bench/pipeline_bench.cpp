// One signal-pipeline cycle on the simulated terminal, replay throughput (the pipeline alone, and
// whole output lines as solvane-replay writes them) and backtest throughput, all on synthetic M1
// history. SOLVANE_CHECK_ANALYSIS=1 runs them in the checking mode: every cycle's analyses are then
// compared with their recomputation by columns, and a difference aborts the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "backtest/run_folder.h"

#include "core/clock.h"
#include "core/print.h"
#include "scan/auto_signal_runner_scalp.h"
#include "scan/replay.h"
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

// A month of synthetic M1 bars, up to Friday 2026-12-18.
std::vector<mt5::Rate> synthetic_month() {
    sim::SyntheticMarket market;
    std::vector<mt5::Rate> m1;
    const std::int64_t first_day = 20801 - 28;  // four weeks before Monday 2026-12-14
    for (std::int64_t day = first_day; day <= 20801 + 4; ++day) {
        const auto bars = market.day_bars(day);
        m1.insert(m1.end(), bars.begin(), bars.end());
    }
    return m1;
}

// Replay: the pipeline of a cycle every minute, without (0) and with (1) its trace. Per cycle: the
// pipeline cycle in a replay (aim: well under 30 µs).
void BM_ReplayCycles(benchmark::State& state) {
    prepare_process();
    const auto m1 = synthetic_month();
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

// Replay as solvane-replay runs it: each cycle's whole output line (trace, result, printed lines)
// written to a null device through a large buffer. Items per second are replayed cycles per second
// with the full trace (aim: over 25,000 on one core).
void BM_ReplayFullTraceLines(benchmark::State& state) {
    prepare_process();
    auto terminal = std::make_shared<sim::ReplayTerminal>(synthetic_month(), std::map<int, std::vector<mt5::Rate>>{});
    mt5::set_terminal(terminal);
    auto clock = std::make_shared<core::ManualClock>();
    core::ScopedClock scoped(clock);
    auto capture = std::make_shared<core::CaptureSink>();
    auto previous_sink = core::set_print_sink(capture);
    config::SYMBOL = std::string("XAUUSD");
    std::FILE* out = std::fopen("/dev/null", "wb");
    static char buffer[1 << 20];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    const std::int64_t first = 20801 * 86400 + 2 * 3600 + 2, last = (20801 + 4) * 86400 + 22 * 3600;
    std::int64_t t = first;
    for (auto _ : state) {
        auto outcome = replay::replay_cycle(*terminal, *clock, *capture, t);
        outcome.text.push_back('\n');
        std::fwrite(outcome.text.data(), 1, outcome.text.size(), out);
        t = t + 60 > last ? first : t + 60;
    }
    std::fclose(out);
    state.SetItemsProcessed(state.iterations());
    core::set_print_sink(previous_sink);
    mt5::set_terminal(nullptr);
}
BENCHMARK(BM_ReplayFullTraceLines)->Unit(benchmark::kMicrosecond);

// The backtest of the live loop over the last five trading days of the month, a cycle every
// minute, with every file of its run folder written. Items per second are backtest cycles per
// second (aim: over 20,000 on one core).
void BM_BacktestWeek(benchmark::State& state) {
    prepare_process();
    const auto m1 = synthetic_month();
    const auto folder = std::filesystem::temp_directory_path() / ("solvane_bench_backtest_" + std::to_string(::getpid()));
    backtest::Settings settings;
    settings.from = 20801 * 86400;
    settings.to = (20801 + 5) * 86400;
    std::size_t cycles = 0;
    for (auto _ : state) {
        std::filesystem::remove_all(folder);
        backtest::Backtest run(m1, {}, settings);
        backtest::RunFiles files;
        files.out = folder;
        files.settings = core::Json::object();
        files.elapsed_seconds = [] { return 0.0; };
        cycles += backtest::run_to_folder(run, files).cycles;
    }
    std::filesystem::remove_all(folder);
    state.SetItemsProcessed(static_cast<std::int64_t>(cycles));
}
BENCHMARK(BM_BacktestWeek)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
