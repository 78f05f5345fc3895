// solvane-optimize: sweeps strategy settings over an M1 history. Plans the runs, makes them on
// worker processes of this machine (or, slice by slice, on a cluster's nodes), and ranks them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/arguments.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/files.h"
#include "core/json_form.h"
#include "core/print.h"
#include "core/system.h"
#include "backtest/run_control.h"
#include "optimize/plan.h"
#include "optimize/processes.h"
#include "optimize/report.h"
#include "optimize/results.h"
#include "optimize/space.h"
#include "optimize/worker.h"
#include "planning/tp_optimizer.h"
#include "scoring/weights_config.h"
#include "sim/history_file.h"
#include "sim/trading_costs.h"

#ifdef SOLVANE_REPORT_IMAGES
#include <QApplication>

#include "report/curve_images.h"
#endif

#ifdef SOLVANE_JEMALLOC
// jemalloc reads its options from this symbol. A worker keeps the analyses and votes of every cycle
// it has scanned (about 180 MB over three months of minutes): laid on huge pages where the system
// grants them on request, its first run takes some 1,900 page faults instead of 52,000 and far fewer
// address-translation misses. A setting of MALLOC_CONF in the environment still has the last word.
extern "C" {
const char* malloc_conf = "thp:always,metadata_thp:always";
}
#endif

namespace {

using namespace solvane;
using core::parse_minute;
using core::parse_number;
using core::parse_whole;
namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: solvane-optimize --m1 FILE [--h1 FILE] [--m15 FILE] [--m5 FILE] [--from YYYY-MM-DD[THH:MM]]\n"
    "                        [--to YYYY-MM-DD[THH:MM]] --space FILE --out DIR [--workers N]\n"
    "                        [--objective NAME] [--min-legs N] [--walk-forward TRAIN_DAYS:TEST_DAYS]\n"
    "                        [--weights FILE] [--balance USD] [--every MINUTES] [--server-offset HOURS]\n"
    "                        [--server-dst us|eu|none]\n"
    "                        [--tp1-rr X] [--tp2-rr X] [--expiry MINUTES] [--limit-only]\n"
    "                        [--lot-tp1 LOTS] [--lot-tp2 LOTS] [--spread POINTS] [--spread-always]\n"
    "                        [--commission USD] [--keep-cycles] [--plan-only] [--start-over]\n"
    "       solvane-optimize --run DIR [--runs FROM:TO] [--keep-cycles]\n"
    "       solvane-optimize --report DIR\n"
    "       solvane-optimize --count-runs DIR\n"
    "objectives: profit_factor (default), net_pips, profit, profit_over_drawdown, win_rate\n"
    "--m1, --h1, --m15, --m5 may each be given more than once: the files are joined in time order\n";

enum class Mode { local, plan_only, run, report, count };

struct Options {
    Mode mode = Mode::local;
    optimize::Plan plan;
    std::string space_file;
    fs::path dir;
    int workers = 0;
    bool keep_cycles = false;
    bool start_over = false;  // the inputs changed on purpose: every run is made again
    std::size_t first = 1, last = 0;   // --runs FROM:TO, 1-based, both included (0: to the end)
    // --claim K/N: worker K of a local sweep's N, taking the runs no other worker took: every Nth
    // from the Kth first (runs alike share more of their work), then what the others have left.
    std::optional<std::pair<std::size_t, std::size_t>> claim;
    std::optional<double> tp1_rr, tp2_rr;
};

// "A:B" of whole numbers from `low` to `high`.
std::pair<int, int> parse_pair(const std::string& flag, const std::string& text, char separator, int low, int high,
                               const char* what) {
    const auto at = text.find(separator);
    if (at == std::string::npos) throw std::invalid_argument(flag + " needs " + what + ", got '" + text + "'");
    return {parse_whole(flag, text.substr(0, at), low, high, what), parse_whole(flag, text.substr(at + 1), low, high, what)};
}

std::string absolute(const std::string& path) { return fs::absolute(core::path_from_utf8(path)).lexically_normal().string(); }

Options parse_options(int argc, char** argv) {
    Options o;
    auto& b = o.plan.base;
    static const std::set<std::string> kValued{
        "--m1",     "--h1",       "--m15",          "--m5",      "--from",    "--to",     "--space",
        "--out",    "--workers",  "--objective",    "--min-legs", "--walk-forward", "--weights", "--balance",
        "--every",  "--server-offset", "--tp1-rr",  "--tp2-rr",  "--expiry",  "--lot-tp1", "--lot-tp2",
        "--server-dst",
        "--run",    "--runs",     "--report",       "--claim",   "--count-runs"};
    bool sweep_options = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "-h" || flag == "--help") std::exit(core::write_usage("solvane-optimize", kUsage));
        if (flag == "--limit-only") {
            b.limit_only = true, sweep_options = true;
            continue;
        }
        if (flag == "--keep-cycles") {
            o.keep_cycles = true;
            continue;
        }
        if (flag == "--spread-always") {
            b.costs.spread_always = true, sweep_options = true;
            continue;
        }
        if (flag == "--plan-only") {
            o.mode = Mode::plan_only;
            continue;
        }
        if (flag == "--start-over") {
            o.start_over = true, sweep_options = true;
            continue;
        }
        if (!kValued.count(flag) && !sim::is_valued_cost_option(flag)) throw std::invalid_argument("unknown argument '" + flag + "'");
        if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
        const std::string value = argv[++i];
        if (flag == "--run") o.mode = Mode::run, o.dir = core::path_from_utf8(value);
        else if (flag == "--report") o.mode = Mode::report, o.dir = core::path_from_utf8(value);
        else if (flag == "--count-runs") o.mode = Mode::count, o.dir = core::path_from_utf8(value);
        else if (flag == "--runs") {
            const auto [from, to] = parse_pair(flag, value, ':', 1, 100'000'000, "run positions FROM:TO from 1");
            if (from > to) throw std::invalid_argument("--runs needs FROM no larger than TO, got '" + value + "'");
            o.first = static_cast<std::size_t>(from), o.last = static_cast<std::size_t>(to);
        } else if (flag == "--claim") {
            const auto [k, n] = parse_pair(flag, value, '/', 0, 4096, "K/N with K below N");
            if (k >= n) throw std::invalid_argument("--claim needs K/N with K below N, got '" + value + "'");
            o.claim = {static_cast<std::size_t>(k), static_cast<std::size_t>(n)};
        } else {
            sweep_options = true;
            if (flag == "--m1") b.m1.push_back(value);
            else if (flag == "--h1") b.others["h1"].push_back(value);
            else if (flag == "--m15") b.others["m15"].push_back(value);
            else if (flag == "--m5") b.others["m5"].push_back(value);
            else if (flag == "--space") o.space_file = value;
            else if (flag == "--out") o.dir = core::path_from_utf8(value);
            else if (flag == "--workers") o.workers = parse_whole(flag, value, 1, 1024, "a whole number of workers from 1 to 1024");
            else if (flag == "--weights") b.weights = value;
            else if (optimize::set_plan_option(o.plan, flag, value)) {
                if (flag == "--tp1-rr") o.tp1_rr = b.tp1_rr;
                if (flag == "--tp2-rr") o.tp2_rr = b.tp2_rr;
            } else sim::read_cost_option(b.costs, flag, value);
        }
    }
    if (o.mode == Mode::run || o.mode == Mode::report || o.mode == Mode::count) {
        if (sweep_options) throw std::invalid_argument("--run and --report take the plan's settings from DIR/plan.json");
        return o;
    }
    if (b.m1.empty()) throw std::invalid_argument("--m1 FILE is required");
    sim::check_costs(b.costs);
    if (o.space_file.empty()) throw std::invalid_argument("--space FILE is required");
    if (o.dir.empty()) throw std::invalid_argument("--out DIR is required");
    if (b.from && b.to && *optimize::parse_minute(*b.from) > *optimize::parse_minute(*b.to))
        throw std::invalid_argument("--from lies after --to");
    return o;
}

// The plan from the options: the histories and the weights checked, the space expanded. The worker
// that read them is kept in `checked`.
optimize::Plan make_plan(Options& o, std::optional<optimize::Worker>& checked) {
    optimize::Plan plan = o.plan;
    auto& b = plan.base;
    const auto space = optimize::read_space(o.space_file);
    plan.space = core::json_parse(*core::read_file(core::path_from_utf8(o.space_file), core::MAX_SETTINGS_FILE_BYTES));
    for (auto& path : b.m1) path = absolute(path);
    for (auto& [key, paths] : b.others) {
        for (auto& path : paths) path = absolute(path);
    }
    const fs::path weights = fs::absolute(core::path_from_utf8(b.weights.empty() ? "weights_scalp.json" : b.weights));
    if (!fs::is_regular_file(weights))
        throw std::invalid_argument(
            !b.weights.empty() ? "weights file not found or not a regular file: " + weights.string()
                               : "no weights_scalp.json in the working folder: pass --weights FILE (the shipped one is "
                                 "config/weights_scalp.json)");
    b.weights = weights.lexically_normal().string();
    b.tp1_rr = o.tp1_rr ? *o.tp1_rr : tp_optimizer::read_rr_setting(tp_optimizer::TP1_RR_ENV, tp_optimizer::DEFAULT_TP1_RR);
    b.tp2_rr = o.tp2_rr ? *o.tp2_rr : tp_optimizer::read_rr_setting(tp_optimizer::TP2_RR_ENV, tp_optimizer::DEFAULT_TP2_RR);
    // The worker reads the histories and the weights as every run will, so a fault stops the plan.
    const auto& m1 = checked.emplace(o.dir, plan).m1();
    b.m1 = checked->plan().base.m1, b.others = checked->plan().base.others;  // each list in time order
    const std::int64_t first = b.from ? *optimize::parse_minute(*b.from) : m1.front().time;
    const std::int64_t last = b.to ? *optimize::parse_minute(*b.to) : m1.back().time;
    // A period without bars has no run to make, now or on any retry: refused before anything is made.
    const bool has_bars = std::any_of(m1.begin(), m1.end(), [&](const mt5::Rate& r) { return r.time >= first && r.time <= last; });
    if (!has_bars)
        throw std::invalid_argument("no bar of " + sim::files_text(b.m1) + " lies between " + optimize::minute_text(first) + " and " +
                                    optimize::minute_text(last) + " (its bars run from " +
                                    optimize::minute_text(m1.front().time) + " to " + optimize::minute_text(m1.back().time) +
                                    "): choose --from and --to inside the history");
    // Walk-forward windows are cut from the history's bars within the period: a --from before the history's
    // first bar would otherwise give windows whose runs have no cycle time, failing on every retry.
    plan.runs = optimize::plan_runs(optimize::combinations(space), plan.walk_forward, std::max(first, m1.front().time),
                                    std::min(last, m1.back().time));
    plan.inputs = optimize::stamp_inputs(b);
    return plan;
}

// The plan without its input stamps: what makes two plans the same sweep.
core::Json sweep_json(const optimize::Plan& plan) {
    auto j = optimize::to_json(plan);
    j.erase("inputs");
    return j;
}

// A sweep started over: its finished runs are set aside whole in DIR/runs-before-N.
fs::path set_runs_aside(const fs::path& dir) {
    std::error_code ec;
    for (int n = 1;; ++n) {
        const fs::path to = dir / ("runs-before-" + std::to_string(n));
        if (fs::exists(to, ec)) continue;
        if (!fs::exists(dir / "runs", ec)) return to;
        fs::rename(dir / "runs", to, ec);
        if (ec) throw std::runtime_error("cannot set " + (dir / "runs").string() + " aside: " + ec.message());
        return to;
    }
}

// Writes the plan to DIR, or checks that DIR already holds the same one (a resumed sweep).
void place_plan(const fs::path& dir, const optimize::Plan& plan, bool start_over) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) throw std::invalid_argument("cannot create the folder " + dir.string());
    if (fs::exists(dir / "plan.json")) {
        const auto existing = optimize::read_plan(dir);
        if (sweep_json(existing) != sweep_json(plan))
            throw std::invalid_argument(dir.string() + " holds another sweep's plan: choose another --out");
        if (existing.inputs == plan.inputs) return;
        if (!start_over) {
            optimize::check_inputs(existing.inputs);  // names the file that changed
            return;  // a plan made before stamps were kept: they are not added on a resume
        }
        const fs::path aside = set_runs_aside(dir);
        optimize::write_plan(dir, plan);
        std::fprintf(stderr, "solvane-optimize: started over with the inputs as they are now; the runs made before are "
                             "in %s\n", aside.string().c_str());
        return;
    }
    if (!fs::is_empty(dir, ec) && !(fs::exists(dir / ".lock") && std::distance(fs::directory_iterator(dir), {}) == 1))
        throw std::invalid_argument(dir.string() + " is not empty and holds no plan: choose another --out");
    optimize::write_plan(dir, plan);
}

std::vector<const optimize::PlannedRun*> slice(const optimize::Plan& plan, const Options& o) {
    std::vector<const optimize::PlannedRun*> runs;
    const std::size_t last = o.last ? std::min(o.last, plan.runs.size()) : plan.runs.size();
    for (std::size_t i = o.first; i <= last; ++i) runs.push_back(&plan.runs[i - 1]);
    if (o.claim) {
        // Its own runs in order, then the others' from the end, where their workers come last.
        const auto [k, n] = *o.claim;
        const auto own = [&](std::size_t at) { return at % n == k; };
        std::vector<const optimize::PlannedRun*> ordered;
        for (std::size_t at = 0; at < runs.size(); ++at)
            if (own(at)) ordered.push_back(runs[at]);
        for (std::size_t at = runs.size(); at-- > 0;)
            if (!own(at)) ordered.push_back(runs[at]);
        runs = std::move(ordered);
    }
    return runs;
}

std::size_t finished_count(const fs::path& dir, const optimize::Plan& plan) {
    std::size_t n = 0;
    for (const auto& r : plan.runs) n += optimize::is_finished(dir, r.id);
    return n;
}

// The line that names a damaged run, and what is done with it.
void say_damaged(const optimize::DamagedRun& d) {
    std::fprintf(stderr, "solvane-optimize: run %s is damaged and left out: %s; a start with the same --out or --run "
                         "over it sets it aside and makes it again\n", d.run->id.c_str(), d.reason.c_str());
}

// `loaded`: a worker that has read the plan's histories already, in this process.
int run_slice(const Options& o, optimize::Worker* loaded = nullptr) {
    // A stop signal ends the run being made after its cycle; its claim goes with it.
    backtest::StopSignals stop_signals;
    std::optional<optimize::Worker> own;
    if (loaded) loaded->adopt_plan(optimize::read_plan(o.dir));
    optimize::Worker& worker = loaded ? *loaded : own.emplace(o.dir, optimize::read_plan(o.dir));
    int failed = 0;
    std::size_t made = 0, finished = 0;
    // Every run is taken through its claim: a run that another live process (a worker of this
    // sweep, a --run of the same slice, on any node) holds is left to it, and the runs one
    // process finds taken it passes over, so that all end close together. A worker of a local
    // sweep, whose optimizer reports when its workers end, then waits for the runs others hold:
    // each is finished by its holder, or taken over when the holder has ended without it.
    auto runs = slice(worker.plan(), o);
    const std::size_t total = runs.size();
    for (bool first_pass = true; !runs.empty(); first_pass = false) {
        if (!first_pass) {
            if (!o.claim) break;
            core::sleep_for(0.05);
            if (const int signal = backtest::StopSignals::received()) return 128 + signal;
        }
        std::vector<const optimize::PlannedRun*> held;
        for (const auto* run : runs) {
            try {
                const auto outcome = worker.run(*run, o.keep_cycles);
                if (!outcome.set_aside.empty())
                    std::fprintf(stderr, "solvane-optimize: run %s was damaged: set aside in %s, and made again\n",
                                 run->id.c_str(), outcome.set_aside.c_str());
                made += outcome.kind == optimize::RunOutcome::made;
                finished += outcome.kind == optimize::RunOutcome::finished_already;
                if (outcome.kind == optimize::RunOutcome::held_elsewhere) held.push_back(run);
            } catch (const backtest::Interrupted& stop) {
                if (!o.claim)
                    std::fprintf(stderr, "solvane-optimize: %s after %zu runs made here; the rest are made by the next "
                                         "start\n", stop.what(), made);
                return stop.exit_status();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "solvane-optimize: %s\n", e.what());
                ++failed;
            }
        }
        runs = std::move(held);
    }
    const std::size_t held = runs.size();
    if (!o.claim) {
        optimize::clear_unfinished_work(o.dir);
        std::fprintf(stderr, "solvane-optimize: %zu of the %zu runs made here, %zu finished already, %zu left to other "
                             "processes that hold them%s\n",
                     made, total, finished, held, failed ? ", the others failed (see above)" : "");
    }
    return failed ? 1 : 0;
}

#ifdef SOLVANE_REPORT_IMAGES
// What draws the report's pictures: the application Qt needs, and its fonts and picture encoder
// loaded once by drawing a small picture (a local sweep does it while its workers run).
struct ReportPainter {
    std::unique_ptr<QApplication> application;
    explicit ReportPainter(char* argv0) {
        core::set_env("TZ", "UTC");
        ::tzset();
        if (!std::getenv("QT_QPA_PLATFORM")) core::set_env("QT_QPA_PLATFORM", "offscreen");
        static int qt_argc = 1;
        static char* qt_argv[] = {argv0, nullptr};
        application = std::make_unique<QApplication>(qt_argc, qt_argv);
    }
    void warm_up() const {
        const std::vector<backtest::CurvePoint> points{{"2026-01-05T00:00:00", 0.0}, {"2026-01-05T00:01:00", 1.0}};
        report::curves_png({{"-", points}}, "-");
    }
};
#else
struct ReportPainter {
    explicit ReportPainter(char*) {}
    void warm_up() const {}
};
#endif

// results.csv, best.json and report.html from what is finished; returns the best row's summary line.
std::string write_report(const fs::path& dir, const optimize::Plan& plan, char* argv0,
                         std::unique_ptr<ReportPainter> painter = nullptr) {
    std::vector<optimize::DamagedRun> damaged;
    const auto rows = optimize::read_rows(dir, plan, damaged);
    for (const auto& d : damaged) say_damaged(d);
    const auto* best = optimize::write_results(dir, plan, rows);
    const auto best_json = optimize::best_json(dir, plan, rows);
    optimize::CurvePainter paint;
    if (!painter) painter = std::make_unique<ReportPainter>(argv0);
#ifdef SOLVANE_REPORT_IMAGES
    paint = [](const std::string& title, const std::vector<optimize::NamedCurve>& curves) {
        std::vector<std::pair<std::string, std::vector<backtest::CurvePoint>>> series;
        for (const auto& c : curves) series.emplace_back(c.name, c.points);
        return report::curves_png(series, title);
    };
#endif
    core::write_file_atomic(dir / "report.html", optimize::report_html(plan, rows, best_json, paint));
    std::string line = std::to_string(rows.size()) + "/" + std::to_string(plan.runs.size()) + " runs finished";
    if (best) {
        line += "; best " + best->run->id + " (" + plan.objective + " " +
                core::json_inline((*best_json)["objective_value"]) + ", " + std::to_string(best->legs) + " legs)";
        if (best_json->contains("warning")) line += "; " + (*best_json)["warning"].get<std::string>();
    }
    return line;
}

std::string duration_text(double seconds) {
    if (seconds < 90) return std::to_string(static_cast<long>(seconds + 0.5)) + " s";
    if (seconds < 5400) return std::to_string(static_cast<long>(seconds / 60 + 0.5)) + " min";
    return std::to_string(static_cast<long>(seconds / 3600 + 0.5)) + " h";
}

int run_local(const Options& o, const optimize::Plan& plan, optimize::Worker& checked, char* argv0) {
    const std::size_t total = plan.runs.size();
    // What an interrupted sweep left: the claims of unfinished runs that no process holds.
    optimize::clear_unfinished_work(o.dir);
    std::size_t done_before = 0;
    for (const auto& r : plan.runs) done_before += optimize::is_finished(o.dir, r.id) && !optimize::damage(o.dir, r);
    const std::size_t pending = total - done_before;
    const std::size_t workers =
        std::min<std::size_t>(pending, o.workers ? o.workers : std::max(1u, std::thread::hardware_concurrency()));
    std::fprintf(stderr, "solvane-optimize: %zu runs planned, %zu finished already; %zu worker%s\n", total, done_before,
                 workers, workers == 1 ? "" : "s");
#ifdef _WIN32
    const fs::path self = optimize::own_executable(argv0);
#endif
    optimize::watch_stop_signals();
    std::vector<std::unique_ptr<optimize::Child>> children;
    for (std::size_t k = 0; k < workers; ++k) {
#ifdef _WIN32
        (void)checked;
        std::vector<std::string> args{"--run", o.dir.string(), "--claim", std::to_string(k) + "/" + std::to_string(workers)};
        if (o.keep_cycles) args.push_back("--keep-cycles");
        children.push_back(std::make_unique<optimize::Child>(self, args));
#else
        // A worker is a copy of this process doing what `--run DIR --claim K/N` does, with the
        // histories this one has read.
        Options worker;
        worker.mode = Mode::run;
        worker.dir = o.dir;
        worker.keep_cycles = o.keep_cycles;
        worker.claim = std::pair{k, workers};
        children.push_back(std::make_unique<optimize::Child>([worker, &checked] { return run_slice(worker, &checked); }));
#endif
    }
    const auto started = core::clock().now_utc();
    // The report's drawing is made ready while the workers run (after they were started: they are
    // copies of this process, which had no Qt then).
    std::unique_ptr<ReportPainter> painter;
    try {
        painter = std::make_unique<ReportPainter>(argv0);
        painter->warm_up();
    } catch (const std::exception&) {
        painter.reset();  // made again for the report, which says what is wrong
    }
    std::size_t shown = done_before;
    bool stopped = false;
    int failed = 0;
    // The workers are looked at often, so that the sweep's end is seen soon after its last worker
    // ends; the finished runs (a look at each run's folder) are counted every half second, or less
    // often on a grid of thousands of runs.
    constexpr double kLookSeconds = 0.02;
    const auto count_every =
        static_cast<std::size_t>(std::max(0.5, static_cast<double>(total) / 2000.0) / kLookSeconds + 0.5);
    std::vector<bool> seen_end(children.size(), false);
    bool running = !children.empty();
    for (std::size_t look = 1; running; ++look) {
        core::sleep_for(kLookSeconds);
        if (optimize::stop_requested() && !stopped) {
            // Stopped: the workers end after their cycle, each removing its run's claim; their
            // unfinished runs are made by the next start.
            stopped = true;
            for (auto& child : children) child->stop();
        }
        running = false;
        for (std::size_t k = 0; k < children.size(); ++k) {
            const auto status = children[k]->poll();
            if (!status) {
                running = true;
                continue;
            }
            if (seen_end[k]) continue;
            seen_end[k] = true;
            // A worker that ended otherwise than by finishing its runs (or failing one, which it
            // said) is named with the run it was making.
            const std::string run = children[k]->current_run();
            if (*status != 0 && !stopped && (!run.empty() || *status > 128)) {
                std::fprintf(stderr, "solvane-optimize: worker %zu of %zu (process %ld) ended by %s%s\n", k + 1,
                             children.size(), children[k]->id(), optimize::status_text(*status).c_str(),
                             run.empty() ? "" : (" while making run " + run).c_str());
            }
        }
        if (running && look % count_every != 0) continue;
        const std::size_t done = finished_count(o.dir, plan);
        if (done > shown) {
            shown = done;
            const double spent = std::chrono::duration<double>(core::clock().now_utc() - started).count();
            const double per_run = spent / static_cast<double>(done - done_before);
            std::fprintf(stderr, "solvane-optimize: %zu/%zu runs finished, about %s left\n", done, total,
                         duration_text(per_run * static_cast<double>(total - done)).c_str());
        }
    }
    // What the workers left (a killed worker's claim) goes on the way out, unless another process holds it.
    optimize::clear_unfinished_work(o.dir);
    if (stopped) {
        std::fprintf(stderr, "solvane-optimize: stopped with %zu/%zu runs finished; start again with the same --out "
                             "to make the rest\n", finished_count(o.dir, plan), total);
        return optimize::stop_status();
    }
    for (auto& child : children) failed += *child->poll() != 0;
    const std::string summary = write_report(o.dir, plan, argv0, std::move(painter));
    std::fprintf(stderr, "solvane-optimize: %s — written to %s\n", summary.c_str(), o.dir.string().c_str());
    if (failed || finished_count(o.dir, plan) != total) {
        std::fprintf(stderr, "solvane-optimize: some runs failed (see above); start again with the same --out to retry them\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    core::start_console_program(argc, argv);
    Options options;
    optimize::Plan plan;
    std::unique_ptr<optimize::FolderLock> lock;
    std::optional<optimize::Worker> checked;  // local and plan-only: what read the histories
    try {
        options = parse_options(argc, argv);
    } catch (const std::exception& e) {
        // One line for what is wrong, one for where the usage is.
        std::fprintf(stderr, "solvane-optimize: %s\nsolvane-optimize: see solvane-optimize --help for the usage\n", e.what());
        return 2;
    }
    try {
        if (options.mode == Mode::local || options.mode == Mode::plan_only) {
            plan = make_plan(options, checked);
            std::error_code ec;
            fs::create_directories(options.dir, ec);
            lock = std::make_unique<optimize::FolderLock>(options.dir);
            place_plan(options.dir, plan, options.start_over);
        } else {
            plan = optimize::read_plan(options.dir);
            optimize::check_inputs(plan.inputs);
            if (options.mode == Mode::run && options.first > plan.runs.size())
                throw std::invalid_argument("--runs starts after the plan's last run (" + std::to_string(plan.runs.size()) + ")");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "solvane-optimize: %s\n", e.what());
        return 2;
    }
    try {
        switch (options.mode) {
            case Mode::plan_only:
                std::fprintf(stderr, "solvane-optimize: %zu runs planned in %s\n", plan.runs.size(),
                             (options.dir / "plan.json").string().c_str());
                return 0;
            case Mode::count:
                std::printf("%zu\n", plan.runs.size());
                return 0;
            case Mode::run:
                return run_slice(options);
            case Mode::report: {
                const std::string summary = write_report(options.dir, plan, argv[0]);
                std::fprintf(stderr, "solvane-optimize: %s — written to %s\n", summary.c_str(), options.dir.string().c_str());
                return 0;
            }
            case Mode::local:
                return run_local(options, plan, *checked, argv[0]);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "solvane-optimize: %s\n", e.what());
        return 1;
    }
    return 0;
}
