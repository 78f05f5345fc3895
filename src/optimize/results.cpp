/*
 * Turns the finished runs of a sweep into rows, ranks them and writes the outcome as results.csv,
 * best.json and best_weights.json. A run's summary and balance files become a Row that points back
 * at its planned run; objective_value gives the row one number, and rank orders rows by it for
 * both the plain sweep and the per-window choice in walk_forward. The windows, the rows and the
 * pointer returned at the end refer to each other by address, so the plan and the row vector must
 * stay alive and unmoved while these are in use. Unreadable input surfaces as a runtime_error
 * naming the file, which read_rows and damage turn into data instead of letting it end the sweep.
 */
#include "optimize/results.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "core/files.h"
#include "core/numfmt.h"
#include "execution/mt5_trading.h"
#include "optimize/worker.h"
#include "scoring/weights_config.h"

namespace solvane::optimize {
namespace fs = std::filesystem;
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

core::Json read_json(const fs::path& path) {
    const auto text = core::read_file(path);
    if (!text) throw std::runtime_error("cannot read " + path.string() + ": it is missing");
    try {
        return core::json_parse(*text);
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot read " + path.string() + ": " + e.what());
    }
}

// Null means the run has no such figure, which is kept apart from zero. Another non-number type
// makes get throw, and read_row reports that as an unreadable file.
std::optional<double> optional_number(const core::Json& j) {
    if (j.is_null()) return std::nullopt;
    return j.get<double>();
}

std::string csv_number(double v) { return core::format_real(v); }
std::string csv_optional(const std::optional<double>& v) { return v ? core::format_real(*v) : std::string(); }

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text) {
    // Inside a quoted field a quote is doubled, so a"b comes out as "a""b". Text without special
    // characters passes through unchanged.
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string value_text(const core::Json& v) {
    // Floats take the same formatting as the measured columns; other JSON types are written as
    // inline JSON.
    if (v.is_number_float()) return core::format_real(v.get<double>());
    return core::json_inline(v);
}

// The space may hold keys that are not settings; is_setting filters them out. The order of the
// names fixes the order of the CSV columns, so header and rows must both use this list.
std::vector<std::string> axis_names(const Plan& plan) {
    std::vector<std::string> names;
    for (const auto& [key, value] : plan.space.items()) {
        if (is_setting(key)) names.push_back(key);
    }
    return names;
}

// Each leg's pips over its risk (entry to stop-loss), summed over a run's trade history, as the
// backtest's average R counts them.
void read_r(const fs::path& path, Row& row) {
    const auto text = core::read_file(path);
    if (!text) throw std::runtime_error("cannot read " + path.string() + ": it is missing");
    std::size_t at = 0;
    while (at < text->size()) {
        // A last line without a line break ends at the end of the text; at then lands one past the
        // size, which ends the loop.
        std::size_t end = text->find('\n', at);
        if (end == std::string::npos) end = text->size();
        const std::string_view line(text->data() + at, end - at);
        at = end + 1;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        core::Json leg;
        try {
            leg = core::json_parse(std::string(line));
        } catch (const std::exception& e) {
            throw std::runtime_error("cannot read " + path.string() + ": " + e.what());
        }
        const auto number = [&](const char* key) -> std::optional<double> {
            const auto it = leg.find(key);
            if (it == leg.end() || !it->is_number()) return std::nullopt;
            return it->get<double>();
        };
        // A leg without a numeric entry or stop, or with both at the same price, has no measurable
        // risk and is left out of both sum and count, which also avoids a division by zero. A leg
        // that gained 100 pips with 50 pips at risk adds 2.0 to r_sum and 1 to r_count.
        const auto entry = number("entry_price"), sl = number("sl");
        const double risk_pips = entry && sl ? std::abs(*entry - *sl) / mt5_trading::PIP_SIZE : 0.0;
        if (risk_pips > 0) {
            // A leg with a known risk but no numeric pips still counts, as 0 R.
            row.r_sum += number("pips").value_or(0.0) / risk_pips;
            ++row.r_count;
        }
    }
}

const core::Json* setting_of(const PlannedRun& run, const std::string& name) {
    for (const auto& [key, value] : run.settings) {
        if (key == name) return &value;
    }
    return nullptr;
}

}  // namespace

// Higher is better for each objective, since rank sorts downwards. A name not matched by the
// comparisons falls through to the profit factor.
double objective_value(const Row& row, const std::string& objective) {
    if (objective == "net_pips") return row.net_pips;
    if (objective == "profit") return row.profit;
    if (objective == "win_rate") return row.win_rate;
    if (objective == "profit_over_drawdown") {
        if (row.max_drawdown > 0) return row.profit / row.max_drawdown;
        // Without a drawdown there is nothing to divide by. The large factor keeps the sign and
        // the order among such runs: a profit of 50 becomes 5e10, far ahead of ordinary ratios,
        // while a loss goes far below them.
        return row.profit * 1e9;
    }
    // A missing profit factor with some gross profit counts as infinitely good, and without gross
    // profit as 0. Code that prints an objective must therefore handle infinity.
    if (!row.profit_factor) return row.gross_profit > 0 ? kInfinity : 0.0;
    return *row.profit_factor;
}

Row read_row(const fs::path& dir, const PlannedRun& run) {
    const fs::path folder = dir / "runs" / run.id;
    const core::Json s = read_json(folder / "summary.json");
    const core::Json b = read_json(folder / "balance.json");
    Row r;
    // The row keeps the address of the planned run, so the caller must pass an element that
    // outlives the row, not a temporary.
    r.run = &run;
    // Tracks which of the two files is being taken apart, so that the shared catch below names the
    // right one. It must be switched before the first read from balance.json.
    const char* file = "summary.json";
    try {
        // Counts are read as 64-bit whole numbers: a count beyond 32 bits is taken as it is.
        r.legs = s.at("overall").at("trades").get<std::int64_t>();
        r.wins = s.at("overall").at("wins").get<std::int64_t>();
        r.losses = s.at("overall").at("losses").get<std::int64_t>();
        r.win_rate = s.at("overall").at("win_rate").get<double>();
        r.net_pips = s.at("overall").at("pips").get<double>();
        r.profit = s.at("profit").get<double>();
        r.profit_factor = optional_number(s.at("profit_factor"));
        r.max_drawdown = s.at("max_drawdown_money").get<double>();
        r.average_r = optional_number(s.at("average_r"));
        r.longest_losing_streak = s.at("longest_losing_streak").get<std::int64_t>();
        file = "balance.json";
        r.opening_balance = b.at("opening_balance").get<double>();
        r.gross_profit = b.at("gross_profit").get<double>();
        r.gross_loss = b.at("gross_loss").get<double>();
        for (const auto& p : b.at("balance")) r.balance.push_back({p.at(0).get<std::string>(), p.at(1).get<double>()});
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot read " + (folder / file).string() + ": " + e.what());
    }
    // Wins and losses may add up to less than the legs, as a leg can count as neither: 10 legs
    // with 6 wins and 3 losses pass, 6 wins and 5 losses do not.
    if (r.legs < 0 || r.wins < 0 || r.losses < 0 || r.wins + r.losses > r.legs)
        throw std::runtime_error("cannot read " + (folder / "summary.json").string() + ": its counts of legs and wins do not agree");
    return r;
}

// Returns the readable finished runs in plan order. Unfinished runs are skipped silently; a run
// whose files cannot be read goes to damaged with its message, and the rest are still read.
std::vector<Row> read_rows(const fs::path& dir, const Plan& plan, std::vector<DamagedRun>& damaged) {
    std::vector<Row> rows;
    for (const auto& run : plan.runs) {
        if (!is_finished(dir, run.id)) continue;
        try {
            Row r = read_row(dir, run);
            // The R sums are needed by stitch, which has to average over several runs; a plain
            // sweep gets by with the average in the summary, so its trade histories are not
            // opened.
            if (plan.walk_forward && r.average_r) read_r(dir / "runs" / run.id / "trade_history.jsonl", r);
            rows.push_back(std::move(r));
        } catch (const std::exception& e) {
            damaged.push_back({&run, e.what()});
        }
    }
    return rows;
}

// Returns the read error of a finished run, or nothing when the run is unfinished or its summary
// and balance files read well. The row itself is thrown away.
std::optional<std::string> damage(const fs::path& dir, const PlannedRun& run) {
    if (!is_finished(dir, run.id)) return std::nullopt;
    try {
        read_row(dir, run);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// Moves a run's folder out of runs, so its id is free there again, and returns the new place.
// Earlier folders are kept: the first goes to damaged/id, the next to damaged/id-2, then id-3.
fs::path set_aside(const fs::path& dir, const std::string& id) {
    const fs::path aside = dir / "damaged";
    std::error_code ec;
    // An error here is not checked by itself: without the target folder the rename below fails and
    // throws.
    fs::create_directories(aside, ec);
    for (int n = 1;; ++n) {
        const fs::path to = aside / (n == 1 ? id : id + "-" + std::to_string(n));
        if (fs::exists(to, ec)) continue;
        fs::rename(dir / "runs" / id, to, ec);
        if (ec) throw std::runtime_error("cannot set run " + id + " aside in " + to.string() + ": " + ec.message());
        return to;
    }
}

// Returns indices into rows, best first, and leaves rows untouched. Runs with at least min_legs
// legs come before those with fewer, whatever their objective; then the higher objective wins, and
// equal values, two infinities included, fall back to the smaller id so the order does not depend
// on the input order. The result is empty for no rows, so callers check before taking the front.
std::vector<std::size_t> rank(const std::vector<Row>& rows, const std::string& objective, int min_legs) {
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const bool qa = rows[a].legs >= min_legs, qb = rows[b].legs >= min_legs;
        if (qa != qb) return qa;
        const double va = objective_value(rows[a], objective), vb = objective_value(rows[b], objective);
        if (va != vb) return va > vb;
        return rows[a].run->id < rows[b].run->id;
    });
    return order;
}

// Rows are written in the order given, not ranked. The window and part columns appear only for a
// walk-forward plan, in header and rows alike.
std::string results_csv(const Plan& plan, const std::vector<Row>& rows) {
    const auto names = axis_names(plan);
    std::string out = "id";
    if (plan.walk_forward) out += ",window,part";
    for (const auto& name : names) out += "," + csv_field(name);
    out += ",legs,win_rate,net_pips,profit,profit_factor,max_drawdown,average_r,longest_losing_streak,objective\n";
    for (const auto& r : rows) {
        out += r.run->id;
        if (plan.walk_forward) out += "," + std::to_string(r.run->window) + "," + r.run->part;
        for (const auto& name : names) {
            const core::Json* v = setting_of(*r.run, name);
            // A run that does not carry this setting leaves the field empty, which keeps the later
            // columns aligned.
            out += "," + (v ? csv_field(value_text(*v)) : std::string());
        }
        const double objective = objective_value(r, plan.objective);
        out += "," + std::to_string(r.legs) + "," + csv_number(r.win_rate) + "," + csv_number(r.net_pips) + "," +
               csv_number(r.profit) + "," + csv_optional(r.profit_factor) + "," + csv_number(r.max_drawdown) + "," +
               csv_optional(r.average_r) + "," + std::to_string(r.longest_losing_streak) + "," +
               (std::isinf(objective) ? std::string("inf") : csv_number(core::round_to(objective, 4))) + "\n";
    }
    return out;
}

// Builds one Window per group of runs, picks the best train run in each and pairs it with the test
// run of the same settings and the default run. The returned pointers lead into rows. For a plan
// without walk-forward the list is empty.
std::vector<Window> walk_forward(const Plan& plan, const std::vector<Row>& rows) {
    std::vector<Window> windows;
    if (!plan.walk_forward) return windows;
    for (const auto& run : plan.runs) {
        // A new window starts whenever the number differs from the previous run's, so the plan
        // must list the runs of a window next to each other.
        if (windows.empty() || windows.back().window != run.window) {
            Window w;
            w.window = run.window;
            windows.push_back(w);
        }
        Window& w = windows.back();
        // Dates come from the planned runs, so a window has them even when none of its runs has
        // finished. Test and default runs both set the test dates.
        if (run.part == "train") w.train_from = run.from.value_or(""), w.train_to = run.to.value_or("");
        else w.test_from = run.from.value_or(""), w.test_to = run.to.value_or("");
    }
    for (Window& w : windows) {
        // The choice: the window's train rows only.
        std::vector<Row> train;
        for (const auto& r : rows) {
            if (r.run->window == w.window && r.run->part == "train") train.push_back(r);
        }
        // With no train row there is no choice: the window's row pointers stay unset, and front()
        // and the use of best_train below are not reached.
        if (train.empty()) continue;
        // train holds copies that die with this loop pass, so the winner is remembered by id and
        // looked up again in rows to get a lasting address.
        const std::string best_id = train[rank(train, plan.objective, plan.min_legs).front()].run->id;
        for (const auto& r : rows) {
            if (r.run->window != w.window) continue;
            if (r.run->id == best_id) w.best_train = &r;
        }
        for (const auto& r : rows) {
            if (r.run->window != w.window) continue;
            // The test run is found by equal settings, since it has an id of its own. If it has
            // not been read, chosen_test stays unset.
            if (r.run->part == "test" && r.run->settings == w.best_train->run->settings) w.chosen_test = &r;
            if (r.run->part == "default") w.default_test = &r;
        }
    }
    return windows;
}

// Joins the runs of successive windows into one row, as if a single account had traded them in the
// order given. Null parts are skipped, and the result belongs to no planned run.
Row stitch(const std::vector<const Row*>& parts) {
    Row s;
    double balance = 0, peak = 0;
    bool first = true;
    double pf_profit = 0, pf_loss = 0;
    for (const Row* p : parts) {
        if (!p) continue;
        // The first part present sets the starting balance, from which the peak is measured too.
        if (first) balance = peak = s.opening_balance = p->opening_balance, first = false;
        s.legs += p->legs;
        s.wins += p->wins;
        s.losses += p->losses;
        s.r_sum += p->r_sum;
        s.r_count += p->r_count;
        s.net_pips += p->net_pips;
        s.profit += p->profit;
        pf_profit += p->gross_profit;
        pf_loss += p->gross_loss;
        // This is the longest streak within one part; streaks are not joined across parts.
        s.longest_losing_streak = std::max(s.longest_losing_streak, p->longest_losing_streak);
        // Each part starts again from the opening balance: its changes continue the chain.
        double previous = p->opening_balance;
        for (const auto& point : p->balance) {
            // Example: a part opening at 10000 with points 10100 and 10050, then one opening at
            // 10000 with point 9900, gives 10100, 10050, 9950. The peak of 10100 carries over, so
            // the drawdown is 150. The running balance stays unrounded; only the stored points are
            // rounded, so rounding does not add up.
            balance += point.value - previous;
            previous = point.value;
            peak = std::max(peak, balance);
            s.max_drawdown = std::max(s.max_drawdown, peak - balance);
            s.balance.push_back({point.time, core::round_to(balance, 2)});
        }
    }
    s.net_pips = core::round_to(s.net_pips, 1);
    s.profit = core::round_to(s.profit, 2);
    s.max_drawdown = core::round_to(s.max_drawdown, 2);
    s.gross_profit = pf_profit;
    s.gross_loss = pf_loss;
    // Ratios are computed afresh from the summed amounts, not averaged over the parts. Without a
    // gross loss the profit factor stays empty, which objective_value knows how to read.
    if (pf_loss > 0) s.profit_factor = core::round_to(pf_profit / pf_loss, 2);
    s.win_rate = win_rate_of(s.wins, s.losses);
    // Dividing the summed R by the summed count weights each leg equally, whatever the size of its
    // part.
    if (s.r_count) s.average_r = core::round_to(s.r_sum / s.r_count, 2);
    return s;
}

// Legs that neither won nor lost do not enter the rate: 2 wins and 1 loss give 66.7. No decided
// leg gives 0, and the sum is widened first so that it cannot overflow an int.
double win_rate_of(int wins, int losses) {
    const long long decisive = static_cast<long long>(wins) + losses;
    return decisive ? core::round_to(100.0 * wins / static_cast<double>(decisive), 1) : 0.0;
}

std::string shell_line(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& a : arguments) {
        if (!line.empty()) line += ' ';
        // An empty argument must be quoted as '' or the shell would drop it. Anything outside the
        // plain characters is quoted too.
        const bool plain = !a.empty() && a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                             "0123456789-_./:=+,") == std::string::npos;
        if (plain) {
            line += a;
            continue;
        }
        line += '\'';
        for (const char c : a) {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added and the quoting opened again: it's becomes 'it'\''s'.
            if (c == '\'') line += "'\\''";
            else line += c;
        }
        line += '\'';
    }
    return line;
}

// Describes the winning run with its result, weights and a command line to repeat it. Returns
// nothing when there is no row to choose from, and throws when the weights file is missing.
std::optional<core::Json> best_json(const fs::path& dir, const Plan& plan, const std::vector<Row>& rows) {
    const Row* best = nullptr;
    if (plan.walk_forward) {
        const auto windows = walk_forward(plan, rows);
        // The latest window that has a best train run decides. The pointer leads into rows, so it
        // outlives the local list of windows.
        for (auto it = windows.rbegin(); it != windows.rend() && !best; ++it) best = it->best_train;
    } else if (!rows.empty()) {
        best = &rows[rank(rows, plan.objective, plan.min_legs).front()];
    }
    if (!best) return std::nullopt;
    const PlannedRun& run = *best->run;
    const RunSetup setup = run_setup(plan, run);
    const fs::path folder = fs::absolute(dir / "runs" / run.id).lexically_normal();
    // A run with weights of its own uses the file in its folder, given as an absolute path;
    // otherwise the plan's base file applies.
    const std::string weights = setup.weights.empty() ? plan.base.weights : (folder / "weights.json").string();
    const auto table_text = core::read_file(core::path_from_utf8(weights), core::MAX_SETTINGS_FILE_BYTES);
    if (!table_text) throw std::runtime_error("cannot read " + weights + ": it is missing");

    std::vector<std::string> args{"solvane-backtest"};
    for (const auto& path : plan.base.m1) args.insert(args.end(), {"--m1", path});
    for (const auto& [key, paths] : plan.base.others) {
        for (const auto& path : paths) args.insert(args.end(), {"--" + key, path});
    }
    const auto& s = setup.settings;
    // A run's own dates, such as those of a window, take precedence over the plan's. If neither is
    // set, the option is left out.
    const auto from = run.from ? run.from : plan.base.from;
    const auto to = run.to ? run.to : plan.base.to;
    if (from) args.insert(args.end(), {"--from", *from});
    if (to) args.insert(args.end(), {"--to", *to});
    args.insert(args.end(), {"--every", std::to_string(s.every_minutes), "--weights", weights, "--balance",
                             core::format_real(s.balance), "--lot-tp1", core::format_real(s.lot_tp1), "--lot-tp2",
                             core::format_real(s.lot_tp2), "--expiry", std::to_string(s.expiry_minutes), "--tp1-rr",
                             core::format_real(setup.tp1_rr), "--tp2-rr", core::format_real(setup.tp2_rr),
                             "--server-offset", std::to_string(s.server_offset_hours)});
    // These options are added only when they differ from no summer time, no limit-only, no set
    // spread and zero commission.
    if (s.server_dst != core::SummerTime::none) args.insert(args.end(), {"--server-dst", core::summer_time_name(s.server_dst)});
    if (s.limit_only) args.push_back("--limit-only");
    if (s.costs.spread_points) args.insert(args.end(), {"--spread", std::to_string(*s.costs.spread_points)});
    if (s.costs.spread_always) args.push_back("--spread-always");
    if (s.costs.commission_per_lot != 0.0) args.insert(args.end(), {"--commission", core::format_real(s.costs.commission_per_lot)});

    core::Json j = core::Json::object();
    j["id"] = run.id;
    core::Json settings = core::Json::object();
    for (const auto& [name, value] : run.settings) settings[name] = value;
    j["settings"] = settings;
    j["objective"] = plan.objective;
    const double objective = objective_value(*best, plan.objective);
    // JSON has no infinity, so an infinite objective is stored as null.
    j["objective_value"] = std::isinf(objective) ? core::Json(nullptr) : core::Json(core::round_to(objective, 4));
    core::Json result = core::Json::object();
    result["legs"] = best->legs;
    result["win_rate"] = best->win_rate;
    result["net_pips"] = best->net_pips;
    result["profit"] = best->profit;
    result["profit_factor"] = core::json_or_null(best->profit_factor);
    result["max_drawdown"] = best->max_drawdown;
    result["average_r"] = core::json_or_null(best->average_r);
    result["longest_losing_streak"] = best->longest_losing_streak;
    j["result"] = result;
    // The ranking puts runs with enough legs first: a best without them means no run has them.
    j["min_legs"] = plan.min_legs;
    j["reaches_min_legs"] = best->legs >= plan.min_legs;
    if (best->legs < plan.min_legs) {
        j["warning"] = std::string("no run") + (plan.walk_forward ? " of window " + std::to_string(run.window) + "'s train days" : "") +
                       " reaches --min-legs " + std::to_string(plan.min_legs) + ": the best has " +
                       std::to_string(best->legs) + " legs, too few to trust";
    }
    j["weights"] = weights_config::to_json(weights_config::weights_from_text(*table_text, weights));
    // This path is filled in before the file exists; write_results puts the weights there.
    j["weights_file"] = (fs::absolute(dir).lexically_normal() / "best_weights.json").string();
    j["command"] = shell_line(args);
    return j;
}

// Writes the results into dir and returns the best run's row inside rows, or null when there is
// none.
const Row* write_results(const fs::path& dir, const Plan& plan, const std::vector<Row>& rows) {
    // Written before best_json, which can throw, so the table is there even if the best run cannot
    // be described.
    core::write_file_atomic(dir / "results.csv", results_csv(plan, rows));
    const auto best = best_json(dir, plan, rows);
    std::error_code ec;
    if (!best) {
        // Files of an earlier call would otherwise stay behind and pass for the current best. The
        // error code is ignored, since a file that is not there is fine.
        fs::remove(dir / "best.json", ec);
        fs::remove(dir / "best_weights.json", ec);
        return nullptr;
    }
    // The weights go first, because best.json names this file.
    core::write_file_atomic(dir / "best_weights.json", core::json_indented((*best)["weights"], 2) + "\n");
    core::write_file_atomic(dir / "best.json", core::json_indented(*best, 2) + "\n");
    for (const auto& r : rows) {
        if (r.run->id == (*best)["id"]) return &r;
    }
    return nullptr;
}

}  // namespace solvane::optimize
