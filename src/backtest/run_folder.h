// A backtest run written to its folder: trade_history.jsonl, cycles.jsonl, notifications.txt,
// summary.json and report.html. The run works in a hidden folder beside the target and moves it into
// place only when every file is written, so the target never holds half a run.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "backtest/backtest.h"
#include "backtest/run_control.h"
#include "backtest/summary.h"

namespace solvane::backtest {

struct RunFiles {
    std::filesystem::path out;  // must not exist yet, or be an empty folder
    // The work folder claimed for `out` already (refusals come before the run then); claimed by
    // run_to_folder when none is given.
    WorkFolder* folder = nullptr;
    core::Json settings;        // what summary.json and the report show as the run's settings
    // PNG pictures of the curves for the report ("equity", "pips"); none when not given.
    std::function<std::map<std::string, std::string>(const Figures&)> images;
    // Called after each cycle with the cycle's server time and the fraction of the run done.
    std::function<void(std::int64_t server_time, double fraction)> progress;
    // The run's wall time so far, in seconds (summary.json's only value that differs between runs).
    std::function<double()> elapsed_seconds;
    // Whether cycles.jsonl is written (a three-month run's is about 80 MB); without it the folder
    // holds the other files only.
    bool keep_cycles = true;
};

struct RunResult {
    std::size_t cycles = 0;
    std::map<std::string, std::size_t> statuses;
    PassedOver passed_over;  // the stretches without bars that no cycle ran in
    core::Json summary;
};

// Runs `backtest` and writes its files. Throws FolderRefused when the target is taken or another
// run writes there, Interrupted after the cycle in which a stop signal came (see StopSignals), and
// std::runtime_error (naming the path) when a file cannot be written; nothing is left behind then. The working folder is the run's
// for the time of the run and is put back afterwards.
RunResult run_to_folder(Backtest& backtest, const RunFiles& files);

}  // namespace solvane::backtest
