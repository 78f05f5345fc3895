/*
 * Builds the list of runs of a sweep, stores it as plan.json and turns each stored run back into
 * simulation settings. Shared settings enter a Plan through set_plan_option, by flag and text, and
 * plan_from_json sends the stored values through the same function, so both ways in have the same
 * limits. plan_runs expands the combinations, over walk-forward windows when asked, and numbers
 * the runs. to_json and plan_from_json have to stay in step: what one leaves out, the other must
 * accept as absent. run_setup comes last and lays a run's own settings over the shared ones.
 */
#include "optimize/plan.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "core/arguments.h"
#include "core/clock.h"
#include "core/files.h"
#include "planning/tp_optimizer.h"

namespace solvane::optimize {
namespace {

constexpr std::int64_t kDay = 86400;

// Rounds down to midnight for times before the epoch as well. Integer division cuts toward zero,
// so -1 is first moved to -86400, giving day -1 and not day 0; 90000 gives 86400.
std::int64_t day_of(std::int64_t t) { return (t >= 0 ? t : t - (kDay - 1)) / kDay * kDay; }

std::string id_text(std::size_t n, std::size_t width) {
    std::string s = std::to_string(n);
    // The comparison guards the unsigned subtraction, which would wrap for a number wider than
    // `width`. 7 at width 4 becomes "0007".
    return std::string(width > s.size() ? width - s.size() : 0, '0') + s;
}

core::Json combination_json(const Combination& c) {
    core::Json j = core::Json::object();
    for (const auto& [name, value] : c) j[name] = value;
    return j;
}

template <typename T>
T get(const core::Json& j, const char* key) {
    const auto it = j.find(key);
    // A missing key gets a message that names it here. A value of the wrong type throws from the
    // JSON library instead, and plan_from_json rewords that.
    if (it == j.end()) throw std::invalid_argument(std::string("the plan has no \"") + key + "\"");
    return it->get<T>();
}

std::optional<std::string> optional_text(const core::Json& j, const char* key) {
    const auto it = j.find(key);
    // Absent and null mean the same: the run has no value of its own.
    if (it == j.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
}

// "A:B" of whole numbers from `low` to `high`.
std::pair<int, int> parse_pair(const std::string& flag, const std::string& text, char separator, int low, int high,
                               const char* what) {
    // Splits at the first separator and checks each half against the same range, so "60:20" gives
    // 60 and 20.
    const auto at = text.find(separator);
    if (at == std::string::npos) throw std::invalid_argument(flag + " needs " + what + ", got '" + text + "'");
    return {core::parse_whole(flag, text.substr(0, at), low, high, what),
            core::parse_whole(flag, text.substr(at + 1), low, high, what)};
}

// A history's files as the plan keeps them: one path as text, several as a list.
core::Json files_json(const std::vector<std::string>& paths) {
    return paths.size() == 1 ? core::Json(paths.front()) : core::Json(paths);
}

std::vector<std::string> files_from_json(const core::Json& j, const char* key) {
    std::vector<std::string> paths;
    if (j.is_string()) paths.push_back(j.get<std::string>());
    else if (j.is_array()) {
        for (const auto& path : j) {
            if (!path.is_string()) break;
            paths.push_back(path.get<std::string>());
        }
        // One entry that is not text spoils the whole list: ["a", 3] stops with one path out of
        // two, is cleared and ends in the error below, as an empty list does.
        if (paths.size() != j.size()) paths.clear();
    }
    if (paths.empty())
        throw std::invalid_argument(std::string("\"") + key + "\" needs a file or a list of files, got " +
                                    core::json_excerpt(j));
    return paths;
}

// A plan's value as the text an option would have given: numbers as written, text as it is.
std::string option_text(const core::Json& j, const char* key, const std::string& flag) {
    const auto it = j.find(key);
    if (it == j.end()) throw std::invalid_argument(std::string("the plan has no \"") + key + "\"");
    if (it->is_string()) return it->get<std::string>();
    // A number goes back to text so that set_plan_option can parse and range-check it like a typed
    // option.
    if (it->is_number()) return core::json_inline(*it);
    throw std::invalid_argument(flag + " needs a number or text, got " + core::json_excerpt(*it));
}

}  // namespace

// Returns false for a flag it does not know, which leaves it to the caller; a bad value for a
// known flag is an exception. Values are parsed before they are stored, so a parser that throws
// leaves the plan as it was. Rules between options, such as --from not lying after --to, are not
// checked here.
bool set_plan_option(Plan& plan, const std::string& flag, const std::string& value) {
    using core::parse_number;
    using core::parse_whole;
    Base& b = plan.base;
    if (flag == "--from" || flag == "--to") {
        // Kept as YYYY-MM-DDTHH:MM (a date alone is its midnight).
        (flag == "--from" ? b.from : b.to) = minute_text(core::parse_minute(flag, value));
    } else if (flag == "--balance") b.balance = parse_number(flag, value, 1, 1e9, "an opening balance from 1 to 1e9 USD");
    else if (flag == "--every") b.every_minutes = parse_whole(flag, value, 1, 1440, "a whole number of minutes from 1 to 1440");
    else if (flag == "--server-offset") b.server_offset_hours = parse_whole(flag, value, -12, 14, "whole hours from -12 to 14");
    else if (flag == "--server-dst") b.server_dst = core::parse_summer_time_option(flag, value);
    else if (flag == "--tp1-rr") b.tp1_rr = tp_optimizer::parse_rr_setting(flag, value);
    else if (flag == "--tp2-rr") b.tp2_rr = tp_optimizer::parse_rr_setting(flag, value);
    else if (flag == "--expiry") b.expiry_minutes = parse_whole(flag, value, 5, 2880, "a whole number of minutes from 5 to 2880");
    else if (flag == "--lot-tp1") b.lot_tp1 = parse_number(flag, value, 0, 200, "a lot size from 0 to 200 (0 = from the balance)");
    else if (flag == "--lot-tp2") b.lot_tp2 = parse_number(flag, value, 0, 200, "a lot size from 0 to 200 (0 = from the balance)");
    else if (flag == "--objective") {
        if (std::find(OBJECTIVES.begin(), OBJECTIVES.end(), value) == OBJECTIVES.end())
            throw std::invalid_argument("--objective needs one of profit_factor, net_pips, profit, "
                                        "profit_over_drawdown, win_rate, got '" + value + "'");
        plan.objective = value;
    } else if (flag == "--min-legs") plan.min_legs = parse_whole(flag, value, 0, 1'000'000, "a whole number of legs from 0");
    else if (flag == "--walk-forward") {
        const auto [train, test] = parse_pair(flag, value, ':', 1, 3650, "whole days TRAIN_DAYS:TEST_DAYS from 1 to 3650");
        plan.walk_forward = WalkForward{train, test};
    } else {
        return false;
    }
    return true;
}

// Reads every input from start to end, so it takes time with long histories, and throws at the
// first file that cannot be read. The role names become the keys under "inputs" in the plan.
InputStamps stamp_inputs(const Base& base) {
    InputStamps stamps;
    for (const auto& path : base.m1) stamps["m1"].push_back(stamp_file(path));
    for (const auto& [key, paths] : base.others) {
        for (const auto& path : paths) stamps[key].push_back(stamp_file(path));
    }
    stamps["weights"].push_back(stamp_file(base.weights));
    return stamps;
}

std::optional<std::int64_t> parse_minute(const std::string& text) {
    // Exactly the 16 characters of YYYY-MM-DDTHH:MM are accepted; a date alone or a time with
    // seconds gives nothing. The ":00" completes the text for parse_iso.
    const auto t = text.size() == 16 ? core::parse_iso(text + ":00") : std::nullopt;
    if (!t) return std::nullopt;
    return core::naive_epoch_seconds(*t);
}

// Writes the form that parse_minute reads, so period ends survive being stored and read again.
// Seconds past the minute are dropped.
std::string minute_text(std::int64_t server_seconds) {
    return core::format_time(core::LocalTime{std::chrono::seconds{server_seconds}}, "%Y-%m-%dT%H:%M");
}

// Lists the runs in a fixed order and numbers them at the end. `first` and `last` are the period's
// first and last minute, and matter only for walk-forward. Its day counts must be at least 1, as
// set_plan_option ensures, because the loop moves on by the test days.
std::vector<PlannedRun> plan_runs(const std::vector<Combination>& combinations, std::optional<WalkForward> wf,
                                  std::int64_t first, std::int64_t last) {
    std::vector<PlannedRun> runs;
    if (!wf) {
        // No period of their own: run_setup falls back to the plan's from and to. Window 0 marks a
        // run outside walk-forward.
        for (const auto& c : combinations) runs.push_back({"", c, std::nullopt, std::nullopt, 0, ""});
    } else {
        const std::int64_t start_day = day_of(first);
        int window = 0;
        // Each window starts one test length after the previous one, so test parts follow each
        // other without gap or overlap while training parts may overlap. With 10:5 from day 0,
        // window 1 trains on days 0 to 9 and tests on 10 to 14; window 2 trains on 5 to 14 and
        // tests on 15 to 19.
        for (std::int64_t train = start_day;; train += wf->test_days * kDay) {
            const std::int64_t test = train + wf->train_days * kDay;
            const std::int64_t test_end = test + wf->test_days * kDay;  // the midnight after the last test day
            // Period ends are whole minutes and inclusive, so the last test minute is 23:59. A
            // window is planned only when its whole test part fits: data ending at 23:59 on that
            // day is enough, at 23:58 it is not.
            if (test_end - 60 > last) break;
            // Only the first window can begin before `first`, since start_day is that day's
            // midnight; max then moves its start to the first minute there is. With data from
            // 09:00 it trains from 09:00, and later windows start at midnight.
            ++window;
            // Train: its days up to the last minute before the test's first; test: its days.
            const auto from_train = minute_text(std::max(train, first)), to_train = minute_text(test - 60);
            const auto from_test = minute_text(test), to_test = minute_text(test_end - 60);
            for (const auto& c : combinations) runs.push_back({"", c, from_train, to_train, window, "train"});
            for (const auto& c : combinations) runs.push_back({"", c, from_test, to_test, window, "test"});
            // The empty combination runs the plan's shared settings over the same test days, a
            // baseline for the chosen ones. A window therefore adds two runs per combination and
            // one more: 12 combinations over 2 windows make 50 runs.
            runs.push_back({"", {}, from_test, to_test, window, "default"});
        }
        if (window == 0)
            throw std::invalid_argument("--walk-forward " + std::to_string(wf->train_days) + ":" +
                                        std::to_string(wf->test_days) + " needs " +
                                        std::to_string(wf->train_days + wf->test_days) +
                                        " whole days in the period, which is shorter");
    }
    // Ids are given last because their width depends on the total. Equal widths make text order
    // the same as run order: up to 9999 runs get four digits, 12000 get five, from "00001".
    const std::size_t width = std::max<std::size_t>(4, std::to_string(runs.size()).size());
    for (std::size_t i = 0; i < runs.size(); ++i) runs[i].id = id_text(i + 1, width);
    return runs;
}

// Optional values at their neutral setting are left out, not written as defaults, and
// plan_from_json then leaves its fresh Plan as it is. A new optional field needs the same
// treatment in both functions for older plans to stay readable.
core::Json to_json(const Plan& plan) {
    core::Json j = core::Json::object();
    const Base& b = plan.base;
    core::Json history = core::Json::object();
    history["m1"] = files_json(b.m1);
    for (const auto& [key, paths] : b.others) history[key] = files_json(paths);
    j["history"] = history;
    j["from"] = core::json_or_null(b.from);
    j["to"] = core::json_or_null(b.to);
    core::Json base = core::Json::object();
    base["weights"] = b.weights;
    base["balance"] = b.balance;
    base["every"] = b.every_minutes;
    base["server-offset"] = b.server_offset_hours;
    if (b.server_dst != core::SummerTime::none) base["server-dst"] = core::summer_time_name(b.server_dst);
    base["tp1-rr"] = b.tp1_rr;
    base["tp2-rr"] = b.tp2_rr;
    base["expiry"] = b.expiry_minutes;
    base["limit-only"] = b.limit_only;
    base["lot-tp1"] = b.lot_tp1;
    base["lot-tp2"] = b.lot_tp2;
    if (b.costs.spread_points) base["spread"] = *b.costs.spread_points;
    if (b.costs.spread_always) base["spread-always"] = true;
    if (b.costs.commission_per_lot != 0.0) base["commission"] = b.costs.commission_per_lot;
    j["base"] = base;
    j["space"] = plan.space;
    j["objective"] = plan.objective;
    j["min_legs"] = plan.min_legs;
    if (plan.walk_forward) {
        j["walk_forward"] = core::Json{{"train_days", plan.walk_forward->train_days},
                                       {"test_days", plan.walk_forward->test_days}};
    } else {
        j["walk_forward"] = nullptr;
    }
    core::Json runs = core::Json::array();
    for (const auto& r : plan.runs) {
        core::Json run = core::Json::object();
        run["id"] = r.id;
        run["settings"] = combination_json(r.settings);
        if (r.from) run["from"] = *r.from;
        if (r.to) run["to"] = *r.to;
        // Windows count from 1, so 0 means that neither key is written; the reader's defaults of 0
        // and empty text restore it.
        if (r.window) {
            run["window"] = r.window;
            run["part"] = r.part;
        }
        runs.push_back(run);
    }
    j["runs"] = runs;
    if (!plan.inputs.empty()) {
        core::Json inputs = core::Json::object();
        const auto stamp_json = [](const InputStamp& stamp) {
            return core::Json{{"file", stamp.file}, {"bytes", stamp.bytes}, {"sha256", stamp.sha256}};
        };
        for (const auto& [role, stamps] : plan.inputs) {
            // One file is stored as a plain object and several as a list, like the history paths;
            // plan_from_json takes both shapes.
            if (stamps.size() == 1) {
                inputs[role] = stamp_json(stamps.front());
            } else {
                inputs[role] = core::Json::array();
                for (const auto& stamp : stamps) inputs[role].push_back(stamp_json(stamp));
            }
        }
        j["inputs"] = inputs;
    }
    return j;
}

// Rebuilds a Plan and refuses it at the first value that does not hold. All failures that derive
// from std::exception leave as std::invalid_argument, so callers have one type to catch.
Plan plan_from_json(const core::Json& j) {
    try {
        Plan p;
        const auto& history = j.at("history");
        if (!history.contains("m1")) throw std::invalid_argument("the plan has no \"m1\"");
        p.base.m1 = files_from_json(history["m1"], "m1");
        // These three are optional and the only other histories read; other keys under "history"
        // are passed over.
        for (const char* key : {"h1", "m15", "m5"}) {
            if (history.contains(key)) p.base.others[key] = files_from_json(history[key], key);
        }
        // Every shared setting is checked as its option is: a plan edited by hand is refused as
        // the command line would have been.
        for (const char* key : {"from", "to"}) {
            if (const auto it = j.find(key); it != j.end() && !it->is_null())
                set_plan_option(p, std::string("--") + key, option_text(j, key, std::string("--") + key));
        }
        // Both texts were written by minute_text a moment ago, so parse_minute can read them and
        // the results are dereferenced directly. Equal ends are allowed.
        if (p.base.from && p.base.to && *parse_minute(*p.base.from) > *parse_minute(*p.base.to))
            throw std::invalid_argument("--from lies after --to");
        const auto& base = j.at("base");
        p.base.weights = get<std::string>(base, "weights");
        // All eight are required: option_text throws when one is missing, unlike the settings that
        // to_json may leave out.
        for (const char* key : {"balance", "every", "server-offset", "tp1-rr", "tp2-rr", "expiry", "lot-tp1", "lot-tp2"}) {
            const std::string flag = std::string("--") + key;
            set_plan_option(p, flag, option_text(base, key, flag));
        }
        if (base.contains("server-dst")) set_plan_option(p, "--server-dst", option_text(base, "server-dst", "--server-dst"));
        // Presence is tested first, because [] on a const JSON object needs the key to exist.
        if (!base.contains("limit-only") || !base["limit-only"].is_boolean())
            throw std::invalid_argument("\"limit-only\" needs true or false");
        p.base.limit_only = base["limit-only"].get<bool>();
        // The trading costs, written only when given.
        for (const char* key : {"spread", "commission"}) {
            if (base.contains(key)) {
                const std::string flag = std::string("--") + key;
                sim::read_cost_option(p.base.costs, flag, option_text(base, key, flag));
            }
        }
        if (const auto it = base.find("spread-always"); it != base.end()) {
            if (!it->is_boolean()) throw std::invalid_argument("\"spread-always\" needs true or false");
            p.base.costs.spread_always = it->get<bool>();
        }
        // Runs after spread, commission and spread-always are all in place, since it is given the
        // costs as a whole.
        sim::check_costs(p.base.costs);
        // Taken over as it stands; the settings that will really be used are checked run by run
        // below.
        p.space = j.at("space");
        set_plan_option(p, "--objective", get<std::string>(j, "objective"));
        set_plan_option(p, "--min-legs", option_text(j, "min_legs", "--min-legs"));
        if (const auto it = j.find("walk_forward"); it != j.end() && !it->is_null()) {
            // Joins the two numbers to the option's own form, such as "60:20", so that its range
            // check applies here too.
            set_plan_option(p, "--walk-forward", option_text(*it, "train_days", "--walk-forward") + ":" +
                                                     option_text(*it, "test_days", "--walk-forward"));
        }
        // A plan without "inputs" is accepted and leaves the stamps empty, which gives
        // check_inputs nothing to compare.
        if (const auto it = j.find("inputs"); it != j.end()) {
            const auto stamp_from = [](const core::Json& stamp) {
                return InputStamp{get<std::string>(stamp, "file"), get<std::uintmax_t>(stamp, "bytes"),
                                  get<std::string>(stamp, "sha256")};
            };
            for (const auto& [role, stamps] : it->items()) {
                if (stamps.is_array()) {
                    for (const auto& stamp : stamps) p.inputs[role].push_back(stamp_from(stamp));
                } else {
                    p.inputs[role].push_back(stamp_from(stamps));
                }
            }
        }
        for (const auto& r : j.at("runs")) {
            PlannedRun run;
            run.id = get<std::string>(r, "id");
            // Digits only, and at least one; the id stays text so that its leading zeros are kept.
            if (run.id.empty() || run.id.find_first_not_of("0123456789") != std::string::npos)
                throw std::invalid_argument("a run id is not a number: " + core::json_excerpt(r["id"]));
            for (const auto& [name, value] : r.at("settings").items()) {
                // Checked before it is stored, because run_setup later reads the value as a number
                // or a boolean by its name alone and passes over names it does not know.
                check_setting(name, value);
                run.settings.emplace_back(name, value);
            }
            run.from = optional_text(r, "from");
            run.to = optional_text(r, "to");
            for (const auto& moment : {run.from, run.to}) {
                // Needed here because run_setup hands these texts to parse_minute and stores the
                // result as it comes: an unreadable end would turn into no limit at all, and the
                // run would cover a different period.
                if (moment && !parse_minute(*moment))
                    throw std::invalid_argument("run " + run.id + " has a period end that is not YYYY-MM-DDTHH:MM: " +
                                                core::json_excerpt(core::Json(*moment)));
            }
            run.window = r.value("window", 0);
            run.part = r.value("part", std::string());
            p.runs.push_back(std::move(run));
        }
        return p;
    } catch (const std::invalid_argument&) {
        // These messages already say what is wrong, so they pass unchanged; other exceptions, such
        // as the JSON library's for a missing "runs", get the prefix below.
        throw;
    } catch (const std::exception& e) {
        throw std::invalid_argument(std::string("the plan cannot be read: ") + e.what());
    }
}

Plan read_plan(const std::filesystem::path& dir) {
    const auto text = core::read_file(dir / "plan.json");
    if (!text) throw std::invalid_argument("no plan.json in " + dir.string() + ": make one with --plan-only first");
    try {
        return plan_from_json(core::json_parse(*text));
    } catch (const std::exception& e) {
        // Adds the path for syntax errors and refused values alike, since plan_from_json does not
        // know which file it was given.
        throw std::invalid_argument((dir / "plan.json").string() + ": " + e.what());
    }
}

void write_plan(const std::filesystem::path& dir, const Plan& plan) {
    core::write_file_atomic(dir / "plan.json", core::json_indented(to_json(plan), 2) + "\n");
}

// Starts from the plan's shared settings and then overwrites those the run names. A run can vary
// the reward ratios, expiry, limit-only, the two lot sizes and single weights; balance, interval,
// server time and costs are the same for all runs of a plan.
RunSetup run_setup(const Plan& plan, const PlannedRun& run) {
    const Base& b = plan.base;
    RunSetup s;
    s.settings.balance = b.balance;
    s.settings.every_minutes = b.every_minutes;
    s.settings.server_offset_hours = b.server_offset_hours;
    s.settings.server_dst = b.server_dst;
    s.settings.expiry_minutes = b.expiry_minutes;
    s.settings.limit_only = b.limit_only;
    s.settings.lot_tp1 = b.lot_tp1;
    s.settings.lot_tp2 = b.lot_tp2;
    s.settings.costs = b.costs;
    s.tp1_rr = b.tp1_rr;
    s.tp2_rr = b.tp2_rr;
    // Each end falls back separately, so a run with only its own start still takes the plan's end.
    // With neither, that side of the period stays unset.
    const auto from = run.from ? run.from : b.from;
    const auto to = run.to ? run.to : b.to;
    if (from) s.settings.from = parse_minute(*from);
    if (to) s.settings.to = parse_minute(*to);
    for (const auto& [name, value] : run.settings) {
        // Names match the option names without "--". expiry is read as a double, so 240.0 works as
        // well as 240, and the cast cuts any fraction. The prefix "weights." is 8 characters long,
        // so "weights.x" sets the weight "x". If a name occurs twice, the later value wins.
        if (name == "tp1-rr") s.tp1_rr = value.get<double>();
        else if (name == "tp2-rr") s.tp2_rr = value.get<double>();
        else if (name == "expiry") s.settings.expiry_minutes = static_cast<int>(value.get<double>());
        else if (name == "limit-only") s.settings.limit_only = value.get<bool>();
        else if (name == "lot-tp1") s.settings.lot_tp1 = value.get<double>();
        else if (name == "lot-tp2") s.settings.lot_tp2 = value.get<double>();
        else if (name.rfind("weights.", 0) == 0) s.weights[name.substr(8)] = value;
    }
    return s;
}

}  // namespace solvane::optimize
