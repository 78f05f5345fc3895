// Makes a plan's runs on this machine: each run is the backtest's live loop with the run's
// settings, written to DIR/runs/<id>/ (summary.json, trade_history.jsonl, notifications.txt,
// report.html, balance.json, weights.json when the run varies weights, cycles.jsonl on request),
// prepared in the run's claim, DIR/runs/.<id>.claim.partial, and moved into place whole. A claim
// is a folder locked by the process that made it: whichever process of the sweep (a local
// worker, a --run on any node that shares the folder) holds it makes the run, the others leave it
// alone; a claim whose process has ended holds no lock and is taken over. What does not depend on the settings
// (the bars, the columns of every timeframe, each cycle's market analysis and what the scan
// decides from the bars before the take-profits) is made once per worker and shared by its runs.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "backtest/backtest.h"
#include "optimize/plan.h"
#include "scan/signal_pipeline.h"
#include "sim/sim_terminal.h"
#include "terminal/mt5.h"

namespace solvane::optimize {

// A run's folder is finished when it is in place: DIR/runs/<id>/summary.json.
bool is_finished(const std::filesystem::path& dir, const std::string& id);
// Removes the claims that no live process holds (left by a process that was killed).
void clear_unfinished_work(const std::filesystem::path& dir);

// What became of a run asked of a worker.
struct RunOutcome {
    enum Kind { made, finished_already, held_elsewhere } kind = made;
    std::string set_aside;  // made again: where its damaged folder was set aside, and why
};

class Worker {
public:
    // Reads the plan's histories (throws std::invalid_argument naming the file on a fault).
    Worker(std::filesystem::path dir, Plan plan);

    // Makes run `run` unless it is finished already or another live process holds its claim. A
    // finished run whose folder is damaged is set aside and made again. Throws std::runtime_error
    // when it fails and backtest::Interrupted when a stop signal came; nothing is left in
    // DIR/runs then.
    RunOutcome run(const PlannedRun& run, bool keep_cycles);

    // Takes `plan` (as read back from DIR/plan.json) in place of the one it was made with; its
    // histories and weights must be the same ones (std::invalid_argument otherwise).
    void adopt_plan(Plan plan);

    const Plan& plan() const { return plan_; }
    const std::vector<mt5::Rate>& m1() const { return m1_; }

private:
    std::filesystem::path dir_;
    Plan plan_;
    std::vector<mt5::Rate> m1_;
    std::map<int, std::vector<mt5::Rate>> overrides_;
    std::string base_weights_text_;
    std::shared_ptr<sim::SharedColumns> columns_;  // built once, shared by every run
    std::shared_ptr<backtest::IdleCycles> idle_cycles_;  // the idle cycles the runs have seen
    // What the scans decide from their bars, shared by the runs that read the same weights (by
    // the weights file's text).
    std::map<std::string, std::shared_ptr<auto_signal_runner_scalp::SharedScans>> scans_;
};

}  // namespace solvane::optimize
