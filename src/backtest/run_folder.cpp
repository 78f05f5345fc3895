/*
 * Runs a backtest inside a claimed work folder, writes its results there, and moves the folder to
 * the target as the last step. Each cycle is counted and written out as it ends; the trade history
 * is then read back and, with the account's deals, turned into figures, a summary and a report. An
 * exception on the way, a stop signal included, skips the move, so the target does not receive a
 * partial run.
 */
#include "backtest/run_folder.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "core/files.h"
#include "core/json_form.h"
#include "records/trade_history.h"

namespace solvane::backtest {
namespace fs = std::filesystem;
namespace {

// Appends whole lines to a file, failing loudly on the first write that does not land.
class LineFile {
public:
    // Binary mode keeps each line end a single byte on every platform.
    explicit LineFile(const fs::path& path) : path_(path), out_(path, std::ios::binary | std::ios::trunc) {
        if (!out_) throw std::runtime_error("cannot create " + path_.string());
    }
    void write(const std::string& text) {
        out_ << text;
        if (!out_) throw std::runtime_error("cannot write " + path_.string());
    }
    // The stream buffers, so a full disk may show only here. Its destructor would swallow that
    // error, so a file counts as written only after this call.
    void close() {
        out_.flush();
        out_.close();
        if (out_.fail()) throw std::runtime_error("cannot write " + path_.string());
    }

private:
    fs::path path_;
    std::ofstream out_;
};

// The working folder of the run, put back whatever happens.
class InFolder {
public:
    explicit InFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() {
        std::error_code ec;
        // Takes an error code because a throw during unwinding would end the program.
        fs::current_path(previous_, ec);
    }

private:
    fs::path previous_;
};

// A new output file must be listed here too, or it is removed before the folder is published.
const char* const OUTPUT_FILES[] = {"trade_history.jsonl", "cycles.jsonl", "notifications.txt", "summary.json",
                                    "report.html"};

}  // namespace

RunResult run_to_folder(Backtest& backtest, const RunFiles& files) {
    // Filled only when the caller brought no folder. It outlives the InFolder below, so the
    // process has left the folder before it is removed.
    std::optional<WorkFolder> own;
    WorkFolder& folder = files.folder ? *files.folder : own.emplace(files.out);
    const fs::path& work = folder.path();
    // A stop signal ends the run after its cycle; the work folder goes with `folder`.
    const auto stop_if_asked = [] {
        if (const int signal = StopSignals::received()) throw Interrupted(signal);
    };

    RunResult result;
    stop_if_asked();
    {
        // The backtest keeps its state files in the current folder. `work` is absolute, so paths
        // built from it still hold after the change.
        InFolder in_work(work);
        std::optional<LineFile> cycles;
        if (files.keep_cycles) cycles.emplace(work / "cycles.jsonl");
        LineFile notices(work / "notifications.txt");
        std::string line;
        result.cycles = backtest.run([&](const Cycle& cycle) {
            ++result.statuses[cycle.status];
            if (cycles) {
                line.clear();
                core::JsonLine out(line);
                write_json(out, cycle);
                line.push_back('\n');
                cycles->write(line);
            }
            // A cycle with notifications has its time filled even when no details are kept.
            for (const auto& text : cycle.notifications) notices.write("[" + cycle.time + "]\n" + text + "\n\n");
            if (files.progress) files.progress(cycle.start, backtest.fraction_done(cycle.start));
            // Comes after the cycle's output is written; the throw leaves through backtest.run().
            stop_if_asked();
        }, files.keep_cycles);
        result.passed_over = backtest.passed_over();
        if (cycles) cycles->close();
        notices.close();
        // A run may leave no history file; an empty one gives the target the same set of files.
        if (!fs::exists(work / "trade_history.jsonl")) core::write_file_atomic(work / "trade_history.jsonl", "");
        const auto legs = trade_history::load_history_without_texts();
        const Figures figures = compute_figures(legs, backtest.deals(), backtest.opening_balance());
        result.summary = summary_json(files.settings, legs, figures, result.statuses,
                                      files.elapsed_seconds ? files.elapsed_seconds() : 0.0);
        // Added before both the summary file and the report are made, so both receive it.
        if (backtest.without_spread()) result.summary["notes"] = core::Json::array({sim::ZERO_SPREAD_NOTE});
        core::write_file_atomic(work / "summary.json", core::json_indented(result.summary, 2) + "\n");
        const auto images = files.images ? files.images(figures) : std::map<std::string, std::string>{};
        core::write_file_atomic(work / "report.html", report_html(result.summary, legs, images));
    }
    // Only the run's files go to the target: the program's own state files stay behind.
    for (const auto& entry : fs::directory_iterator(work)) {
        // The claim mark is not listed either and goes here, while the output files keep the
        // folder from being empty.
        bool keep = false;
        for (const char* name : OUTPUT_FILES) keep = keep || entry.path().filename() == name;
        if (!keep) fs::remove_all(entry.path());
    }
    // The last point at which a signal can still discard the run.
    stop_if_asked();
    folder.publish();
    return result;
}

}  // namespace solvane::backtest
