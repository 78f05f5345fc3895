/*
 * Carries out the runs of a plan one at a time, each into its own folder under DIR/runs. The
 * constructor reads the histories and base weights once, and run() replays them with one run's
 * settings, sharing columns, idle cycles, analyses and scans with the runs before it. A claim on
 * the run's id keeps other processes away while the work goes on in the claim's folder. The result
 * is renamed into place as the last step, and the summary.json in it is what marks the run
 * finished.
 */
#include "optimize/worker.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "analysis/analysis_engine.h"
#include "backtest/run_control.h"
#include "backtest/run_folder.h"
#include "backtest/run_settings.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/numfmt.h"
#include "optimize/processes.h"
#include "optimize/results.h"
#include "planning/tp_optimizer.h"
#include "scan/auto_signal_runner_scalp.h"
#include "scan/signal_pipeline.h"
#include "scoring/weights_config.h"
#include "sim/history_file.h"
#include "sim/replay_terminal.h"

namespace solvane::optimize {
namespace fs = std::filesystem;
namespace {

// balance.json: the opening balance, the gross profit and loss of the deals (so that runs over
// consecutive periods add up) and the balance after each deal that changed it.
std::string balance_json(const std::vector<mt5::TradeDeal>& deals, double opening) {
    // Balance and sums stay unrounded while they add up; only the written figures are rounded, so
    // cent errors do not accumulate.
    double balance = opening, gross_profit = 0, gross_loss = 0;
    core::Json points = core::Json::array();
    for (const auto& deal : deals) {
        // What the deal did to the balance, costs included: a profit of 10 with a commission of
        // -0.7 is a gain of 9.3, and a deal with only a commission counts as a loss. Both gross
        // sums are kept positive.
        const double change = deal.profit + deal.commission + deal.swap;
        if (change == 0.0) continue;
        balance += change;
        (change > 0 ? gross_profit : gross_loss) += std::abs(change);
        points.push_back(core::Json::array(
            {core::iso_seconds(core::LocalTime{std::chrono::seconds{deal.time}}), core::round_to(balance, 2)}));
    }
    core::Json j = core::Json::object();
    j["opening_balance"] = opening;
    j["gross_profit"] = core::round_to(gross_profit, 2);
    j["gross_loss"] = core::round_to(gross_loss, 2);
    j["balance"] = points;
    return core::json_inline(j) + "\n";
}

}  // namespace

// Looks only for the file, not at its content, which is why run() also asks damage(). An error
// while looking counts as not finished.
bool is_finished(const fs::path& dir, const std::string& id) {
    std::error_code ec;
    return fs::is_regular_file(dir / "runs" / id / "summary.json", ec);
}

namespace {
// Claims are recognised by this text in clear_unfinished_work, so it must stay in step with the
// folder name a claim gets.
constexpr const char* kClaimSuffix = ".claim.partial";

// The claim's target: never made, it names the claim's folder, DIR/runs/.<id>.claim.partial.
fs::path claim_target(const fs::path& dir, const std::string& id) { return fs::absolute(dir / "runs" / (id + ".claim")); }
}  // namespace

void clear_unfinished_work(const fs::path& dir) {
    std::error_code ec;
    // With the error code a missing runs folder simply gives nothing to loop over.
    for (const auto& entry : fs::directory_iterator(dir / "runs", ec)) {
        const std::string name = entry.path().filename().string();
        // Claims, and the folders a claim is made under before it is moved into place.
        // (On Windows a claim's lock file stands beside it: it goes with its claim.)
        if (name.size() > 1 && name.front() == '.' && name.find(kClaimSuffix) != std::string::npos &&
            !name.ends_with(".lock"))
            remove_if_unheld(entry.path());
    }
}

// Loads what all runs have in common. The M1 history comes first because reading the other
// timeframes needs it.
Worker::Worker(fs::path dir, Plan plan) : dir_(std::move(dir)), plan_(std::move(plan)) {
    // Each history is kept with its files in the time order they were joined in.
    auto history = sim::read_history_files(plan_.base.m1);
    plan_.base.m1 = std::move(history.files);
    m1_ = std::move(history.rates);
    const auto timeframe = [](const std::string& key) {
        return key == "h1" ? mt5::TIMEFRAME_H1 : key == "m15" ? mt5::TIMEFRAME_M15 : mt5::TIMEFRAME_M5;
    };
    std::map<int, std::vector<std::string>> others;
    for (const auto& [key, paths] : plan_.base.others) others[timeframe(key)] = paths;
    overrides_ = sim::read_timeframe_files(others, m1_);
    // The lists are taken back after the read, so that the plan names the files in the order used.
    for (auto& [key, paths] : plan_.base.others) paths = others[timeframe(key)];
    const auto text = core::read_file(core::path_from_utf8(plan_.base.weights), core::MAX_SETTINGS_FILE_BYTES);
    if (!text) throw std::invalid_argument("weights file not found: " + plan_.base.weights);
    base_weights_text_ = *text;
    weights_config::weights_from_text(base_weights_text_, plan_.base.weights);  // checked now, not per run
    auto_signal_runner_scalp::initialize_module();
    auto_signal_runner_scalp::TELEGRAM_MUTED = true;  // history is never announced
    columns_ = std::make_shared<sim::SharedColumns>();
    idle_cycles_ = std::make_shared<backtest::IdleCycles>();
    // Every run reads the same columns: an analysis made for one cycle serves every run's.
    analysis_engine::share_analyses(std::make_shared<analysis_engine::SharedAnalyses>());
}

// Takes a new plan without loading anything again, so its files must be the ones already in
// memory, listed in the same order; otherwise runs would replay the old data under the new plan's
// name. The plan held is unchanged when this throws.
void Worker::adopt_plan(Plan plan) {
    const auto& a = plan.base;
    const auto& b = plan_.base;
    if (a.m1 != b.m1 || a.others != b.others || a.weights != b.weights)
        throw std::invalid_argument("the plan in " + dir_.string() + " reads other histories or weights");
    plan_ = std::move(plan);
}

// Makes one run, or tells why there was nothing to do: it is already finished, or another process
// holds it. A finished run whose folder is damaged is made again.
RunOutcome Worker::run(const PlannedRun& planned, bool keep_cycles) {
    RunOutcome outcome;
    if (is_finished(dir_, planned.id) && !damage(dir_, planned)) return {RunOutcome::finished_already, ""};
    const auto started = core::clock().now_utc();
    const fs::path runs = fs::absolute(dir_ / "runs");
    const fs::path target = runs / planned.id;
    // Declared outside the try blocks so that the claim is still held when the result is renamed
    // into place.
    std::optional<backtest::WorkFolder> claim;
    note_current_run(planned.id);  // before the claim is seen, so that whoever sees it finds the note
    try {
        claim.emplace(claim_target(dir_, planned.id));
    } catch (const backtest::FolderBusy&) {
        note_current_run("");
        return {RunOutcome::held_elsewhere, ""};
    } catch (const std::exception& e) {
        note_current_run("");
        throw std::runtime_error("run " + planned.id + ": " + e.what());
    }
    const fs::path work = claim->path();
    try {
        // Held: no other process touches the run's folder now. It may have been finished meanwhile.
        if (is_finished(dir_, planned.id)) {
            const auto why = damage(dir_, planned);
            if (!why) {
                note_current_run("");
                return {RunOutcome::finished_already, ""};
            }
            // The damaged folder has to leave its place, since the rename at the end cannot
            // replace a folder with files in it.
            outcome.set_aside = set_aside(dir_, planned.id).string() + " (" + *why + ")";
        }
        // Without varied weights the base file and its text are used as they are. Otherwise a full
        // table is written to the claim's folder, with unnamed modules keeping their base weights
        // and a named module's one number set on each of its timeframes.
        const RunSetup setup = run_setup(plan_, planned);
        std::string weights_file = plan_.base.weights;
        const std::string* weights_text = &base_weights_text_;
        std::string varied_text;
        if (!setup.weights.empty()) {
            auto table = weights_config::weights_from_text(base_weights_text_, plan_.base.weights);
            for (auto& [module, map] : table) {
                const auto it = setup.weights.find(module);
                if (it == setup.weights.end()) continue;
                for (auto& [timeframe, weight] : map) weight = weights_config::number_from_json(it->second);
            }
            weights_file = (work / "weights.json").string();
            varied_text = core::json_indented(weights_config::to_json(table), 2);
            core::write_file_atomic(core::path_from_utf8(weights_file), varied_text);
            weights_text = &varied_text;
        }
        // Weights and take-profit settings are set outside the Backtest object, so they must be in
        // place before it runs, and every run sets them anew to replace those of the run before.
        weights_config::use_weights_file(weights_file);
        // Scans of the same bars decide the same with the same weights.
        auto& scans = scans_[*weights_text];
        if (!scans) scans = std::make_shared<auto_signal_runner_scalp::SharedScans>();
        auto_signal_runner_scalp::share_scans(scans);
        tp_optimizer::fix_tp_settings(std::pair{setup.tp1_rr, setup.tp2_rr});

        // The shared caches go into a copy; settings_json below gets the run's settings without
        // them.
        backtest::Settings settings = setup.settings;
        settings.shared_columns = columns_;
        settings.idle_cycles = idle_cycles_;
        backtest::Backtest backtest(m1_, overrides_, settings);
        if (backtest.first_start() > backtest.last_start())
            throw std::invalid_argument("no cycle time lies in the run's period");
        backtest::RunFiles files;
        // Everything is written to a folder inside the claim's, so a run that stops halfway leaves
        // nothing under its own id.
        files.out = work / "run";
        files.keep_cycles = keep_cycles;
        files.settings = backtest::settings_json(
            backtest, setup.settings,
            {backtest::file_names(plan_.base.m1), core::path_from_utf8(weights_file).filename().string(),
             setup.tp1_rr, setup.tp2_rr});
        files.elapsed_seconds = [&] {
            return std::chrono::duration<double>(core::clock().now_utc() - started).count();
        };
        backtest::run_to_folder(backtest, files);
        // Written before the rename, because once summary.json stands in the final folder other
        // processes take the run as complete.
        core::write_file_atomic(work / "run" / "balance.json",
                                balance_json(backtest.deals(), backtest.opening_balance()));
        if (!setup.weights.empty()) fs::rename(work / "weights.json", work / "run" / "weights.json");
        // Makes all files of the run appear under its id in one step.
        fs::rename(work / "run", target);
    } catch (const backtest::Interrupted&) {
        // Passed on as it is, without the run's name, so that the caller can tell an interruption
        // from a failed run.
        note_current_run("");
        throw;
    } catch (const std::exception& e) {
        note_current_run("");
        throw std::runtime_error("run " + planned.id + ": " + e.what());
    }
    note_current_run("");
    return outcome;
}

}  // namespace solvane::optimize
