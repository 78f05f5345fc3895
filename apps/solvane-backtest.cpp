// solvane-backtest: runs the live scan loop with auto-trading on over an M1 history in simulated
// time, on the simulated terminal and trade server, and writes what it did to a folder.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "backtest/run_control.h"
#include "backtest/run_folder.h"
#include "backtest/run_settings.h"
#include "core/arguments.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/files.h"
#include "core/json_form.h"
#include "core/numfmt.h"
#include "core/system.h"
#include "core/print.h"
#include "core/server_clock.h"
#include "planning/tp_optimizer.h"
#include "scan/auto_signal_runner_scalp.h"
#include "scoring/weights_config.h"
#include "sim/history_file.h"
#include "sim/replay_terminal.h"
#include "sim/trading_costs.h"
#include "terminal/mt5.h"
#include "terminal/multi_timeframe_scalp.h"

#ifdef SOLVANE_REPORT_IMAGES
#include <QApplication>

#include "report/curve_images.h"
#endif

namespace {

using namespace solvane;
using core::parse_minute;
using core::parse_number;
using core::parse_whole;
namespace fs = std::filesystem;

// Printed whole by --help and again after the message of a setup failure. An option added to
// parse_options needs its line here too.
constexpr const char* kUsage =
    "usage: solvane-backtest --m1 FILE [--h1 FILE] [--m15 FILE] [--m5 FILE] [--from YYYY-MM-DD[THH:MM]]\n"
    "                        [--to YYYY-MM-DD[THH:MM]] [--every MINUTES] [--weights FILE]\n"
    "                        [--balance USD] [--lot-tp1 LOTS] [--lot-tp2 LOTS] [--limit-only]\n"
    "                        [--expiry MINUTES] [--tp1-rr X] [--tp2-rr X] [--server-offset HOURS]\n"
    "                        [--server-dst us|eu|none]\n"
    "                        [--spread POINTS] [--spread-always] [--commission USD]\n"
    "                        [--out DIR] [--keep-cycles]\n"
    "--m1, --h1, --m15, --m5 may each be given more than once: the files are joined in time order\n";

// The optionals keep "not given" apart from a given value: main then falls back to the environment
// for the two multiples, to weights_scalp.json for the weights and to default_out for the folder.
struct Options {
    std::vector<std::string> m1;                      // one history, given as one file or several
    std::map<int, std::vector<std::string>> others;  // timeframe -> its files
    std::optional<std::string> from_text, to_text, weights, out;
    std::optional<double> tp1_rr, tp2_rr;  // in place of SCALP_TP1_RR / SCALP_TP2_RR
    backtest::Settings settings;
    bool keep_cycles = false;  // cycles.jsonl is written only when asked
};

// Reads the command line from left to right and throws std::invalid_argument on what it cannot
// take, which main turns into status 2. History files add up when their flag is repeated; for
// other valued flags handled here the last one wins, so --out a --out b leaves b.
Options parse_options(int argc, char** argv) {
    Options o;
    // The flags that take the next argument as their value. A flag handled below but absent here
    // is refused as unknown, and one listed here without a branch below falls through to
    // sim::read_cost_option. The valued cost flags are left out because sim::is_valued_cost_option
    // recognises them.
    static const std::set<std::string> kValued{"--m1",      "--h1",      "--m15",    "--m5",     "--from",
                                               "--to",      "--every",   "--weights", "--balance", "--lot-tp1",
                                               "--lot-tp2", "--expiry",  "--server-offset", "--out",
                                               "--tp1-rr",  "--tp2-rr",
                                               "--server-dst"};
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Ends the process from inside the parser, while main holds no work folder yet. A bad
        // argument before --help is still reported as an error; one after it is never looked at.
        if (flag == "-h" || flag == "--help") std::exit(core::write_usage("solvane-backtest", kUsage));
        if (flag == "--limit-only") {
            o.settings.limit_only = true;
            continue;
        }
        if (flag == "--keep-cycles") {
            o.keep_cycles = true;
            continue;
        }
        if (flag == "--spread-always") {
            o.settings.costs.spread_always = true;
            continue;
        }
        if (!kValued.count(flag) && !sim::is_valued_cost_option(flag)) throw std::invalid_argument("unknown argument '" + flag + "'");
        // Only the end of the line counts as a missing value. The next argument is taken whatever
        // it looks like: --out --limit-only names the folder "--limit-only" and leaves limit_only
        // unset.
        if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
        const std::string value = argv[++i];
        auto& s = o.settings;
        // The comma in the --from and --to branches keeps both assignments under the one
        // condition. The last else is reached only by flags that is_valued_cost_option accepted,
        // as each name in kValued has its own branch.
        if (flag == "--m1") o.m1.push_back(value);
        else if (flag == "--h1") o.others[mt5::TIMEFRAME_H1].push_back(value);
        else if (flag == "--m15") o.others[mt5::TIMEFRAME_M15].push_back(value);
        else if (flag == "--m5") o.others[mt5::TIMEFRAME_M5].push_back(value);
        else if (flag == "--from") s.from = parse_minute(flag, value), o.from_text = value;
        else if (flag == "--to") s.to = parse_minute(flag, value), o.to_text = value;
        else if (flag == "--weights") o.weights = value;
        else if (flag == "--out") o.out = value;
        else if (flag == "--every") s.every_minutes = parse_whole(flag, value, 1, 1440, "a whole number of minutes from 1 to 1440");
        else if (flag == "--balance") s.balance = parse_number(flag, value, 1, 1e9, "an opening balance from 1 to 1e9 USD");
        else if (flag == "--lot-tp1") s.lot_tp1 = parse_number(flag, value, 0, 200, "a lot size from 0 to 200 (0 = from the balance)");
        else if (flag == "--lot-tp2") s.lot_tp2 = parse_number(flag, value, 0, 200, "a lot size from 0 to 200 (0 = from the balance)");
        else if (flag == "--expiry") s.expiry_minutes = parse_whole(flag, value, 5, 2880, "a whole number of minutes from 5 to 2880");
        else if (flag == "--tp1-rr") o.tp1_rr = tp_optimizer::parse_rr_setting(flag, value);
        else if (flag == "--tp2-rr") o.tp2_rr = tp_optimizer::parse_rr_setting(flag, value);
        else if (flag == "--server-offset") s.server_offset_hours = parse_whole(flag, value, -12, 14, "whole hours from -12 to 14");
        else if (flag == "--server-dst") s.server_dst = core::parse_summer_time_option(flag, value);
        else sim::read_cost_option(s.costs, flag, value);
    }
    // Checks that involve more than one option wait for the end of the loop, since the options may
    // come in any order.
    sim::check_costs(o.settings.costs);
    if (o.m1.empty()) throw std::invalid_argument("--m1 FILE is required");
    // Equal times pass. A range in the right order that still holds no cycle is refused in main,
    // once the history is known.
    if (o.settings.from && o.settings.to && *o.settings.from > *o.settings.to)
        throw std::invalid_argument("--from lies after --to");
    return o;
}

// The seconds are formatted as they stand, with no zone shift here, so the text shows the server's
// wall time and not this machine's.
std::string time_text(std::int64_t server_seconds) {
    return core::format_time(core::LocalTime{std::chrono::seconds{server_seconds}}, "%Y-%m-%d %H:%M");
}

// The folder named after the run: backtest-<history (its first file)>-<first day>-<last day>.
fs::path default_out(const Options& o, const backtest::Backtest& run) {
    // The days come from the run's first and last cycle, not from --from and --to. With
    // data/gold.csv and cycles from 5 to 9 January 2026 the name is
    // backtest-gold-20260105-20260109, relative to the current folder.
    return core::path_from_utf8("backtest-" + core::path_from_utf8(o.m1.front()).stem().string() + "-" +
                                core::format_time(core::LocalTime{std::chrono::seconds{run.first_start()}}, "%Y%m%d") +
                                "-" + core::format_time(core::LocalTime{std::chrono::seconds{run.last_start()}}, "%Y%m%d"));
}

}  // namespace

// Works in two stages. The first try block does what can be refused before a cycle is run, and a
// failure there gives status 2 with the usage. The second makes the run: a failure gives status 1,
// a stop signal the status of the Interrupted exception, success 0.
int main(int argc, char** argv) {
    core::start_console_program(argc, argv);
    Options options;
    std::unique_ptr<backtest::Backtest> run;
    fs::path out;
    // From here on SIGINT, SIGTERM and SIGHUP stop the run after its cycle, and nothing is kept.
    std::optional<backtest::StopSignals> stop_signals;
    // Empty until the target is known. Locals are destroyed in reverse order, so the work folder
    // goes before stop_signals and before the run.
    std::optional<backtest::WorkFolder> folder;
    try {
        options = parse_options(argc, argv);
        // A multiple given on the command line replaces its variable, which is then not read.
        const double tp1 = options.tp1_rr ? *options.tp1_rr
                                          : tp_optimizer::read_rr_setting(tp_optimizer::TP1_RR_ENV, tp_optimizer::DEFAULT_TP1_RR);
        const double tp2 = options.tp2_rr ? *options.tp2_rr
                                          : tp_optimizer::read_rr_setting(tp_optimizer::TP2_RR_ENV, tp_optimizer::DEFAULT_TP2_RR);
        // Fixed before the runner is initialised and the run is built; the settings record further
        // down takes the multiples from TP1_RR() and TP2_RR().
        tp_optimizer::fix_tp_settings(std::pair{tp1, tp2});
        auto history = sim::read_history_files(options.m1);
        options.m1 = history.files;  // in time order, as the run's folder and summary name them
        auto m1 = std::move(history.rates);
        // Needs the M1 bars still in place, so it must stay ahead of the std::move(m1) that hands
        // them to the Backtest.
        auto overrides = sim::read_timeframe_files(options.others, m1);
        // Comes before the mute below, so that nothing the initialisation sets can undo it.
        auto_signal_runner_scalp::initialize_module();
        auto_signal_runner_scalp::TELEGRAM_MUTED = true;  // history is never announced, whatever the environment says
        // The run works in its own folder: the weights are named by their full path.
        const fs::path weights = fs::absolute(core::path_from_utf8(options.weights.value_or("weights_scalp.json")));
        // False for a missing path and for a folder alike. The message depends on whether the user
        // named the file or the default was tried.
        if (!fs::is_regular_file(weights))
            throw std::invalid_argument(
                options.weights ? "weights file not found or not a regular file: " + weights.string()
                                : "no weights_scalp.json in the working folder: pass --weights FILE (the shipped one is "
                                  "config/weights_scalp.json)");
        // Must precede load_checked_weights, which is given no path of its own.
        core::set_env("WEIGHTS_FILE_OVERRIDE", weights.string());
        // Every cycle weighs the votes: weights it cannot use stop the run before the first one.
        weights_config::load_checked_weights(multi_timeframe_scalp::SCALP_TIMEFRAMES);
        run = std::make_unique<backtest::Backtest>(std::move(m1), std::move(overrides), options.settings);
        // An empty range shows as a first start later than the last. It is caught before
        // default_out, which would build a folder name from those two times.
        if (run->first_start() > run->last_start()) throw std::invalid_argument("no cycle time lies in the chosen range");
        out = options.out ? core::path_from_utf8(*options.out) : default_out(options, *run);
        // Signal handling starts before the work folder is taken, so a stop signal does not end
        // the process abruptly while the folder is held.
        stop_signals.emplace();
        folder.emplace(out);  // the target checked and its work folder held before the first cycle
    } catch (const std::exception& e) {
        std::fprintf(stderr, "solvane-backtest: %s\n%s", e.what(), kUsage);
        return 2;
    }

#ifdef SOLVANE_REPORT_IMAGES
    // The curves are drawn offscreen, in UTC whatever the machine's zone (their times are wall times).
    core::set_env("TZ", "UTC");
    ::tzset();
    if (!std::getenv("QT_QPA_PLATFORM")) core::set_env("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps a reference to the count and uses the array for as long as it lives, so
    // both stay in main's scope beside it. Qt is given the program name alone and never sees this
    // program's options.
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication application(qt_argc, qt_argv);
#endif

    // Only the file name of the weights is recorded: config/weights_scalp.json is passed on as
    // weights_scalp.json.
    const core::Json settings = backtest::settings_json(
        *run, options.settings,
        {backtest::file_names(options.m1),
         core::path_from_utf8(options.weights.value_or("weights_scalp.json")).filename().string(), tp_optimizer::TP1_RR(),
         tp_optimizer::TP2_RR()});

    const bool on_terminal = core::is_terminal(stderr);
    // Started after the histories are loaded, so the reported time and the time left leave the
    // loading out. The steady clock is not moved by changes to the system time.
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    // No real step is -1, so the first call prints even at fraction 0.
    int last_step = -1;
    backtest::RunFiles files;
    files.out = out;
    // A plain pointer: main's optional owns the folder and must stay filled until run_to_folder
    // has returned.
    files.folder = &*folder;
    files.settings = settings;
    files.keep_cycles = options.keep_cycles;
    files.elapsed_seconds = elapsed;
    files.progress = [&](std::int64_t server_time, double fraction) {
        // Limits the output to one message per step: 0.1% on a terminal, 5% in a log. A fraction
        // of 0.1234 is step 123 on a terminal and step 2 in a log, where the next line comes at
        // about 15%.
        const int step = static_cast<int>(fraction * (on_terminal ? 1000 : 20));
        if (step == last_step) return;
        last_step = step;
        // On a terminal the carriage return rewrites the same line, and the three trailing spaces
        // cover the end of a slightly longer previous text. In a log each message is a line of its
        // own.
        std::fprintf(stderr, "%ssolvane-backtest: %5.1f%% at %s, %s%s", on_terminal ? "\r" : "", fraction * 100,
                     time_text(server_time).c_str(), backtest::time_left_text(fraction, elapsed()).c_str(),
                     on_terminal ? "   " : "\n");
    };
#ifdef SOLVANE_REPORT_IMAGES
    files.images = [](const backtest::Figures& figures) {
        std::map<std::string, std::string> images;
        images["equity"] = report::curve_png(figures.balance, "Số dư tài khoản (USD)", "#2ee6a6");
        images["pips"] = report::curve_png(figures.pips, "Pip cộng dồn", "#D4AF37");
        return images;
    };
#endif

    try {
        const auto result = backtest::run_to_folder(*run, files);
        // Leaves the progress line, which was printed without a line end.
        if (on_terminal) std::fputs("\n", stderr);
        std::string mix;
        // Each entry brings its own leading space because the format below ends in a bare colon:
        // counts of 3 and 5 read ": a=3 b=5". Later notes are joined with "; ".
        for (const auto& [status, count] : result.statuses) mix += " " + status + "=" + std::to_string(count);
        const auto& overall = result.summary["overall"];
        if (result.passed_over.stretches) mix += "; " + backtest::passed_over_text(result.passed_over);
        if (run->without_spread()) mix += std::string("; ") + sim::ZERO_SPREAD_NOTE;
        std::fprintf(stderr, "solvane-backtest: %zu cycles in %.1f s:%s\n", result.cycles, elapsed(), mix.c_str());
        std::fprintf(stderr, "solvane-backtest: %d legs, win rate %s%%, %s pips, profit %s USD — written to %s (%s)\n",
                     overall["trades"].get<int>(), core::format_real(overall["win_rate"].get<double>()).c_str(),
                     core::format_signed1(overall["pips"].get<double>()).c_str(),
                     core::format_real(result.summary["profit"].get<double>()).c_str(), out.string().c_str(),
                     options.keep_cycles ? "per-cycle lines kept in cycles.jsonl"
                                         : "per-cycle lines not kept: --keep-cycles writes cycles.jsonl");
    } catch (const backtest::Interrupted& stop) {
        std::fprintf(stderr, "%ssolvane-backtest: %s — nothing was written\n", on_terminal ? "\n" : "", stop.what());
        // This handler stands ahead of the general one so that a stop is reported with its own
        // status and not as the failure status 1.
        return stop.exit_status();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%ssolvane-backtest: %s — nothing was written\n", on_terminal ? "\n" : "", e.what());
        return 1;
    }
    return 0;
}
