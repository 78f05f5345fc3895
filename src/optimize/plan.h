// A sweep's plan: the history, the period, the settings every run shares, the space, the objective
// and the list of runs, each with an id and its own settings. Written to DIR/plan.json first; every
// run, made on this machine or on a cluster's node, is made from it alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backtest/backtest.h"
#include "core/json_form.h"
#include "core/server_clock.h"
#include "optimize/inputs.h"
#include "optimize/space.h"
#include "sim/trading_costs.h"

namespace solvane::optimize {

// What every run shares unless its settings vary it: the backtest's options.
struct Base {
    std::vector<std::string> m1;         // absolute paths: one file, or several joined in time order
    std::map<std::string, std::vector<std::string>> others;  // "h1", "m15", "m5" -> absolute paths, likewise
    std::string weights;                 // the weights file (absolute)
    std::optional<std::string> from, to;  // "YYYY-MM-DDTHH:MM" on the server clock; none: the whole history
    double balance = 10000.0;
    int every_minutes = 1;
    int server_offset_hours = 2;
    core::SummerTime server_dst = core::SummerTime::none;  // in plan.json only when kept
    double tp1_rr = 3.0, tp2_rr = 5.0;
    int expiry_minutes = 60;
    bool limit_only = false;
    double lot_tp1 = 0.01, lot_tp2 = 0.01;
    sim::TradingCosts costs;  // in plan.json only when set
};

struct PlannedRun {
    std::string id;                      // "0001", ... the run's folder under DIR/runs
    Combination settings;                // the varied settings; empty for the default settings
    std::optional<std::string> from, to;  // its own period (walk-forward), else the plan's
    int window = 0;                      // walk-forward: the window, from 1; else 0
    std::string part;                    // walk-forward: "train", "test" or "default"; else ""
};

struct WalkForward {
    int train_days = 0, test_days = 0;
};

struct Plan {
    Base base;
    core::Json space;  // the space file as given
    std::string objective = "profit_factor";
    int min_legs = 30;
    std::optional<WalkForward> walk_forward;
    std::vector<PlannedRun> runs;
    InputStamps inputs;  // none in a plan made before stamps were kept
};

// Sets the plan's setting that option `flag` gives (--from, --to, --balance, --every,
// --server-offset, --server-dst, --tp1-rr, --tp2-rr, --expiry, --lot-tp1, --lot-tp2, --objective, --min-legs,
// --walk-forward) from its text, with the option's checks: std::invalid_argument with the
// option's message when the value is not one it takes. False for any other flag.
bool set_plan_option(Plan& plan, const std::string& flag, const std::string& value);

// The stamps of the plan's histories and weights file as they are now.
InputStamps stamp_inputs(const Base& base);

inline const std::vector<std::string> OBJECTIVES{"profit_factor", "net_pips", "profit", "profit_over_drawdown",
                                                 "win_rate"};

// The runs: one per combination over the period; with walk-forward, per window (`train_days` to
// choose, the next `test_days` to test, stepping by `test_days`, whole server days from the first
// day of the period while the test days lie inside it) every combination on the train days and on
// the test days, and the default settings on the test days. Throws std::invalid_argument when the
// period holds no window. `first`/`last` are the period's first and last minute (server seconds).
std::vector<PlannedRun> plan_runs(const std::vector<Combination>& combinations, std::optional<WalkForward> walk_forward,
                                  std::int64_t first, std::int64_t last);

core::Json to_json(const Plan& plan);
// Throws std::invalid_argument on a plan it cannot use: a setting the options would refuse is
// refused with their message.
Plan plan_from_json(const core::Json& json);
Plan read_plan(const std::filesystem::path& dir);  // DIR/plan.json
void write_plan(const std::filesystem::path& dir, const Plan& plan);

// A run's backtest settings, take-profit multiples and weights file choice.
struct RunSetup {
    backtest::Settings settings;
    double tp1_rr = 0.0, tp2_rr = 0.0;
    std::map<std::string, core::Json> weights;  // module -> weight on every timeframe; empty: the base file
};
RunSetup run_setup(const Plan& plan, const PlannedRun& run);

// The minute text the options take ("YYYY-MM-DDTHH:MM") as server seconds, and back.
std::optional<std::int64_t> parse_minute(const std::string& text);
std::string minute_text(std::int64_t server_seconds);

}  // namespace solvane::optimize
