// The optimizer's costs on a real history: reading an M1 file (every run and replay pays it before
// its first cycle), and a 16-run grid made by solvane-optimize on 2 workers against 16
// solvane-backtest runs of the same settings, 2 at a time, measured in the same run.
//   SOLVANE_BENCH_M1=FILE bench_optimize    (an M1 history exported from your terminal; a few months)
// Without SOLVANE_BENCH_M1 the benchmarks say so and skip.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/json_form.h"
#include "sim/history_file.h"

namespace {

using namespace solvane;
namespace fs = std::filesystem;

const char* history() { return std::getenv("SOLVANE_BENCH_M1"); }

fs::path programs() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
}

void BM_ReadM1History(benchmark::State& state) {
    if (!history()) return state.SkipWithError("set SOLVANE_BENCH_M1 to an M1 history file");
    std::size_t bars = 0;
    for (auto _ : state) bars = sim::read_history_file(history()).rates.size();
    state.counters["bars"] = static_cast<double>(bars);
}
BENCHMARK(BM_ReadM1History)->Unit(benchmark::kMillisecond);

int shell(const std::string& command) {
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The grid: tp1-rr 2, 3 × tp2-rr 4, 6 × expiry 30, 60 × limit-only false, true.
const char* kSpace = R"({"tp1-rr": [2, 3], "tp2-rr": [4, 6], "expiry": [30, 60], "limit-only": [false, true]})";

void BM_SixteenRunGrid(benchmark::State& state) {
    if (!history()) return state.SkipWithError("set SOLVANE_BENCH_M1 to an M1 history file");
    const fs::path work = fs::temp_directory_path() / ("solvane_bench_optimize_" + std::to_string(::getpid()));
    const fs::path bin = programs();
    const std::string weights = (fs::path(SOLVANE_SOURCE_DIR) / "config/weights_scalp.json").string();
    double sweep_seconds = 0, backtests_seconds = 0, cycles = 0;
    for (auto _ : state) {
        fs::remove_all(work);
        fs::create_directories(work);
        std::ofstream(work / "space.json") << kSpace;
        const auto t0 = std::chrono::steady_clock::now();
        if (shell("'" + (bin / "solvane-optimize").string() + "' --m1 '" + history() + "' --weights '" + weights +
                  "' --space '" + (work / "space.json").string() + "' --out '" + (work / "sweep").string() +
                  "' --workers 2 2>/dev/null") != 0)
            return state.SkipWithError("solvane-optimize failed");
        const auto t1 = std::chrono::steady_clock::now();
        // The same 16 runs as backtests, two at a time.
        const core::Json plan = core::json_parse(*core::read_file(work / "sweep/plan.json"));
        std::string pairs;
        for (std::size_t i = 0; i < plan["runs"].size(); ++i) {
            const auto& s = plan["runs"][i]["settings"];
            pairs += "'" + (bin / "solvane-backtest").string() + "' --m1 '" + history() + "' --weights '" + weights +
                     "' --tp1-rr " + core::json_inline(s["tp1-rr"]) + " --tp2-rr " + core::json_inline(s["tp2-rr"]) +
                     " --expiry " + core::json_inline(s["expiry"]) + (s["limit-only"].get<bool>() ? " --limit-only" : "") +
                     " --out '" + (work / ("bt" + std::to_string(i))).string() + "' 2>/dev/null &";
            if (i % 2 == 1) pairs += " wait;";
        }
        if (shell("bash -c \"" + pairs + " wait\"") != 0) return state.SkipWithError("solvane-backtest failed");
        const auto t2 = std::chrono::steady_clock::now();
        sweep_seconds = std::chrono::duration<double>(t1 - t0).count();
        backtests_seconds = std::chrono::duration<double>(t2 - t1).count();
        cycles = core::json_parse(*core::read_file(work / "sweep/runs/0001/summary.json"))["cycles"].get<double>();
    }
    fs::remove_all(work);
    state.counters["sweep_s"] = sweep_seconds;
    state.counters["backtests_s"] = backtests_seconds;
    state.counters["ratio"] = sweep_seconds / backtests_seconds;
    // Wall time of the sweep per run and cycle, on 2 workers (so each worker's cost is twice this).
    state.counters["sweep_us_per_run_cycle"] = sweep_seconds * 1e6 / (16 * cycles);
    state.counters["backtest_us_per_run_cycle"] = backtests_seconds * 1e6 / (16 * cycles);
}
BENCHMARK(BM_SixteenRunGrid)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
