// What a sweep came to, from the finished runs' folders: one row per run, the ranking by the
// objective, results.csv, best.json and the walk-forward comparison.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "backtest/summary.h"
#include "optimize/plan.h"

namespace solvane::optimize {

struct Row {
    const PlannedRun* run = nullptr;
    std::int64_t legs = 0;
    double win_rate = 0.0;                // wins / (wins + losses), in %; breakevens count in neither
    double net_pips = 0.0;
    double profit = 0.0;
    std::optional<double> profit_factor;  // none without a losing deal
    double max_drawdown = 0.0;            // money
    std::optional<double> average_r;
    std::int64_t longest_losing_streak = 0;
    std::int64_t wins = 0, losses = 0;
    // The sum of each leg's pips over its risk and the legs that had one (walk-forward: read from
    // the trade history, so that runs laid end to end have their average R).
    double r_sum = 0.0;
    std::int64_t r_count = 0;
    double gross_profit = 0.0, gross_loss = 0.0;
    std::vector<backtest::CurvePoint> balance;  // after each deal that changed it
    double opening_balance = 0.0;
};

// The objective's value of a row, higher better: profit factor (a run without a losing deal
// counts as infinitely good), net pips, profit, profit over maximum drawdown (profit itself times
// a large factor when there was no drawdown), win rate.
double objective_value(const Row& row, const std::string& objective);

// The row of finished run `run` from its folder. Throws std::runtime_error naming the file and what
// is wrong with it when the folder is damaged (a file missing, not JSON, a figure missing or not
// a number of its kind).
Row read_row(const std::filesystem::path& dir, const PlannedRun& run);

// A finished run whose folder cannot be read, and why.
struct DamagedRun {
    const PlannedRun* run = nullptr;
    std::string reason;
};

// The rows of the finished runs, in plan order (unfinished runs have none). A finished run whose
// folder is damaged has none either: it is added to `damaged`.
std::vector<Row> read_rows(const std::filesystem::path& dir, const Plan& plan, std::vector<DamagedRun>& damaged);

// Why the finished run's folder is damaged, or nothing when it reads (or is not finished).
std::optional<std::string> damage(const std::filesystem::path& dir, const PlannedRun& run);

// Moves a damaged run's folder out of the runs, to DIR/damaged/<id> (or <id>-2, ...), kept as it
// was; returns where. Only while this process holds the run's claim.
std::filesystem::path set_aside(const std::filesystem::path& dir, const std::string& id);

// Ranking: runs with at least `min_legs` legs first, each group by the objective (best first),
// then by id. Returns positions into `rows`.
std::vector<std::size_t> rank(const std::vector<Row>& rows, const std::string& objective, int min_legs);

// One row per run in plan order: id, [window, part,] every varied setting, legs, win_rate,
// net_pips, profit, profit_factor, max_drawdown, average_r, longest_losing_streak, objective.
std::string results_csv(const Plan& plan, const std::vector<Row>& rows);

// Walk-forward, per window: the best train run (chosen from train runs of that window only), the
// test run with its settings, and the default settings' test run.
struct Window {
    int window = 0;
    std::string train_from, train_to, test_from, test_to;
    const Row* best_train = nullptr;    // none when the window has no finished train run
    const Row* chosen_test = nullptr;   // the test run with the best train run's settings
    const Row* default_test = nullptr;
};
// The choice reads the train rows only; `rows` may hold any runs of the plan.
std::vector<Window> walk_forward(const Plan& plan, const std::vector<Row>& rows);
// Rows laid end to end (legs, wins, losses, pips, profit, gross profit and loss, R, deepest drawdown
// of the chained balance): the stitched result of consecutive periods. The win rate, profit factor
// and average R are those of the pooled legs and deals.
Row stitch(const std::vector<const Row*>& parts);
// The win rate in % as every table gives it: wins / (wins + losses), one decimal; 0 without either.
double win_rate_of(int wins, int losses);

// The settings to trade: the best run of the ranking (walk-forward: the best train run of the last
// window), its row, its weights table and the solvane-backtest command line that reproduces it, and
// whether it reaches the plan's --min-legs (when not, no run does: "reaches_min_legs" is false and
// "warning" says so). Nothing when no run is finished.
std::optional<core::Json> best_json(const std::filesystem::path& dir, const Plan& plan, const std::vector<Row>& rows);

// Writes results.csv, best.json (and best_weights.json) into DIR; returns the best row or none.
const Row* write_results(const std::filesystem::path& dir, const Plan& plan, const std::vector<Row>& rows);

// A command line as a shell reads it: every argument that holds anything but letters, digits and
// -_./:=+, is single-quoted.
std::string shell_line(const std::vector<std::string>& arguments);

}  // namespace solvane::optimize
