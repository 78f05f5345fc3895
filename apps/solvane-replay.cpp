// solvane-replay: runs the real signal pipeline over a bar history in simulated time and prints,
// for every cycle time, one JSON object with every value the pipeline derived.
//
//   solvane-replay --m1 FILE [--h1 FILE] [--m15 FILE] [--m5 FILE] [--from YYYY-MM-DD[THH:MM]]
//                  [--to YYYY-MM-DD[THH:MM]] [--every MINUTES] [--weights FILE]
//                  [--server-offset HOURS] [--server-dst us|eu|none]
// Each history option may be given more than once: its files are joined in time order.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "backtest/backtest.h"
#include "core/arguments.h"
#include "core/clock.h"
#include "core/console.h"
#include "core/files.h"
#include "core/json_form.h"
#include "core/print.h"
#include "core/server_clock.h"
#include "core/system.h"
#include "core/text.h"
#include "planning/tp_optimizer.h"
#include "scan/auto_signal_runner_scalp.h"
#include "scan/replay.h"
#include "sim/history_file.h"
#include "sim/replay_terminal.h"
#include "sim/trading_costs.h"
#include "scoring/weights_config.h"
#include "terminal/config.h"
#include "terminal/mt5.h"
#include "terminal/multi_timeframe_scalp.h"

namespace {

using namespace solvane;
using core::parse_minute;
using core::parse_number;
using core::parse_whole;

constexpr const char* kUsage =
    "usage: solvane-replay --m1 FILE [--h1 FILE] [--m15 FILE] [--m5 FILE] [--from YYYY-MM-DD[THH:MM]]\n"
    "                      [--to YYYY-MM-DD[THH:MM]] [--every MINUTES] [--weights FILE]\n"
    "                      [--server-offset HOURS] [--server-dst us|eu|none]\n"
    "                      [--spread POINTS] [--spread-always] [--commission USD]\n"
    "--m1, --h1, --m15, --m5 may each be given more than once: the files are joined in time order\n";

// Settings of one run, filled by parse_options. The defaults stand for options that were not
// given, and the two optional times are resolved in main once the bars are loaded.
struct Options {
    std::vector<std::string> m1;                      // one history, given as one file or several
    std::map<int, std::vector<std::string>> others;  // timeframe -> its files
    // Epoch seconds. Left empty, they become the time of the first M1 bar and the time of the last
    // M1 bar plus 60 s.
    std::optional<std::int64_t> from, to;
    // Minutes between two cycle times; main turns it into seconds, so 15 becomes a step of 900.
    int every = 1;
    std::optional<std::string> weights;
    sim::TradingCosts costs;
    int server_offset_hours = 2;
    core::SummerTime server_dst = core::SummerTime::none;
};

// Walks argv once, taking a flag and then its value. A repeated history flag adds another file,
// while a repeated --from, --to, --every or --weights replaces the earlier value. Bad input
// throws, and main's catch turns that into the message, the usage text and status 2.
Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "-h" || flag == "--help") std::exit(core::write_usage("solvane-replay", kUsage));
        // Handled ahead of the value step below because this flag stands alone; otherwise it would
        // swallow the next argument.
        if (flag == "--spread-always") {
            o.costs.spread_always = true;
            continue;
        }
        static const std::set<std::string> kFlags{"--m1", "--h1", "--m15", "--m5", "--from", "--to", "--every", "--weights",
                                                  "--server-offset", "--server-dst"};
        // Checked before the missing-value test, so a misspelled last argument is reported as
        // unknown and not as lacking a value.
        if (!kFlags.count(flag) && !sim::is_valued_cost_option(flag)) throw std::invalid_argument("unknown argument '" + flag + "'");
        if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
        // The value is taken as it stands, even with a leading dash, which is what lets
        // "--server-offset -5" work.
        const std::string value = argv[++i];
        if (flag == "--m1") o.m1.push_back(value);
        else if (flag == "--h1") o.others[mt5::TIMEFRAME_H1].push_back(value);
        else if (flag == "--m15") o.others[mt5::TIMEFRAME_M15].push_back(value);
        else if (flag == "--m5") o.others[mt5::TIMEFRAME_M5].push_back(value);
        else if (flag == "--from") o.from = parse_minute(flag, value);
        else if (flag == "--to") o.to = parse_minute(flag, value);
        else if (flag == "--weights") o.weights = value;
        else if (flag == "--server-offset") o.server_offset_hours = parse_whole(flag, value, -12, 14, "whole hours from -12 to 14");
        else if (flag == "--server-dst") o.server_dst = core::parse_summer_time_option(flag, value);
        else if (sim::is_valued_cost_option(flag)) sim::read_cost_option(o.costs, flag, value);
        else if (flag == "--every") {
            // stoi stops at the first character that is no digit, so "15m" yields 15 with used at
            // 2 of 3 characters and is refused. When stoi throws, minutes is still 0, so the range
            // test refuses even an empty value, where used and size are both 0.
            std::size_t used = 0;
            int minutes = 0;
            try {
                minutes = std::stoi(value, &used);
            } catch (...) {
                used = 0;
            }
            if (used != value.size() || minutes < 1 || minutes > 1440)
                throw std::invalid_argument("--every needs a whole number of minutes from 1 to 1440, got '" + value + "'");
            o.every = minutes;
        } else {
            throw std::invalid_argument("unknown argument '" + flag + "'");
        }
    }
    // These checks wait until the loop is done because the options may come in any order.
    if (o.m1.empty()) throw std::invalid_argument("--m1 FILE is required");
    sim::check_costs(o.costs);
    if (o.from && o.to && *o.from > *o.to) throw std::invalid_argument("--from lies after --to");
    return o;
}

}  // namespace

// Setup errors end with status 2 before a cycle has run, a failed write ends with 1, and a
// finished replay with 0. JSON goes to stdout; progress, errors and the summary go to stderr, so
// stdout can be piped on.
int main(int argc, char** argv) {
    core::start_console_program(argc, argv);
    Options options;
    std::shared_ptr<sim::ReplayTerminal> terminal;
    bool without_spread = false;
    try {
        options = parse_options(argc, argv);
        tp_optimizer::validate_tp_settings();
        auto m1 = sim::read_history_files(options.m1).rates;
        auto overrides = sim::read_timeframe_files(options.others, m1);
        // The other timeframes were read against the M1 bars as they came from the files; the
        // spread is put on afterwards. The zero-spread test must follow it, and both must precede
        // the move of m1 into the terminal.
        sim::apply_spread(m1, options.costs);
        without_spread = sim::without_spread(m1);
        terminal = std::make_shared<sim::ReplayTerminal>(std::move(m1), std::move(overrides));
        auto_signal_runner_scalp::initialize_module();
        auto_signal_runner_scalp::TELEGRAM_MUTED = true;  // history is never announced, whatever the environment says
        if (options.weights) {
            // With an error code, status() does not throw; a path it cannot examine counts as not
            // existing and gets the "not found" message.
            std::error_code ec;
            const auto status = std::filesystem::status(core::path_from_utf8(*options.weights), ec);
            if (!std::filesystem::exists(status)) throw std::invalid_argument("weights file not found: " + *options.weights);
            if (!std::filesystem::is_regular_file(status))
                throw std::invalid_argument("weights file " + *options.weights + " is not a regular file");
            // Has to be set before load_checked_weights runs at the end of this block.
            core::set_env("WEIGHTS_FILE_OVERRIDE", *options.weights);
        } else if (!std::filesystem::is_regular_file("weights_scalp.json")) {
            throw std::invalid_argument(
                "no weights_scalp.json in the working folder: pass --weights FILE (the shipped one is "
                "config/weights_scalp.json)");
        }
        // Every cycle weighs the votes: weights it cannot use stop the replay before the first one.
        weights_config::load_checked_weights(multi_timeframe_scalp::SCALP_TIMEFRAMES);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "solvane-replay: %s\n%s", solvane::core::valid_utf8(e.what()).c_str(), kUsage);
        return 2;
    }

    // The terminal, clock and print sink are installed for the whole process before the first
    // cycle, and the same three objects are passed to replay_cycle, so both routes see the same
    // simulated state.
    mt5::set_terminal(terminal);
    auto clock = std::make_shared<core::ManualClock>();
    core::set_clock(clock);
    auto capture = std::make_shared<core::CaptureSink>();
    core::set_print_sink(capture);
    config::SYMBOL = std::string("XAUUSD");

    const auto& bars = terminal->m1();
    const std::int64_t step = static_cast<std::int64_t>(options.every) * 60;
    const std::int64_t from = options.from.value_or(bars.front().time);
    const std::int64_t to = options.to.value_or(bars.back().time + 60);
    static char out_buffer[1 << 20];  // outlives main: the final flush at exit may still use it
    // Must come before the first write to stdout. With full buffering a disk error may show up
    // long after the fwrite that caused it, hence the checked flush after the loop.
    std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);

    std::size_t cycles = 0, skipped = 0;
    std::map<std::string, std::size_t> statuses, skip_reasons;
    // Holds the errno of the first failed write; 0 means none so far.
    int write_error = 0;
    const std::int64_t offset = 2;  // each cycle starts 2 s into its minute
    sim::ReplayCycleTimes schedule(from, to, step, offset);
    backtest::PassedOver passed_over;
    const core::ServerClock server_clock(options.server_offset_hours, options.server_dst);
    while (const auto t = schedule.next()) {
        // The hour the history's clock skips when summer time begins holds no cycle.
        if (server_clock.shown_at_or_after(*t) != *t) continue;
        // A stretch without bars longer than a market break (a stray row years away) is passed over
        // to its next bar at once, and counted, as the backtest does.
        if (const auto resume = backtest::end_of_hole(bars, *t - offset)) {
            ++passed_over.stretches;
            // The 1 is the time already drawn from the schedule; pass_until adds those it drops.
            // The cap at to + 1 keeps a next bar beyond the end of the replay from stretching the
            // count.
            passed_over.cycle_times += 1 + schedule.pass_until(std::min(*resume, to + 1));
            continue;
        }
        // A skipped time writes nothing to stdout and appears only in the summary, counted under
        // its reason.
        if (const auto reason = replay::skip_reason(*terminal, *t)) {
            ++skipped;
            ++skip_reasons[*reason];
            continue;
        }
        auto outcome = replay::replay_cycle(*terminal, *clock, *capture, *t, server_clock);
        std::string& text = outcome.text;
        text.push_back('\n');
        // Cleared first so that an old errno is not reported as the cause; if the failed write
        // sets none, EIO stands in.
        errno = 0;
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::ferror(stdout)) {
            write_error = errno ? errno : EIO;
            break;
        }
        ++cycles;
        ++statuses[outcome.status];
        if (cycles % 500 == 0)
            std::fprintf(stderr, "solvane-replay: %zu cycles, at %s\n", cycles,
                         core::iso_seconds(core::naive_from_epoch(*t)).c_str());
    }
    // Up to 1 MiB may still sit in the buffer, so success is known only after this flush. After an
    // earlier write error the flush is left out and the first cause is kept.
    errno = 0;
    if (!write_error && (std::fflush(stdout) != 0 || std::ferror(stdout))) write_error = errno ? errno : EIO;
    if (write_error) {
        std::fprintf(stderr, "solvane-replay: cannot write the output: %s — stopped after %zu cycles, the output is incomplete\n",
                     std::strerror(write_error), cycles);
        return 1;
    }
    // Each entry brings its own leading space, and the maps sort by name: statuses A twice and B
    // once give "3 cycles: A=2 B=1".
    std::string summary;
    for (const auto& [status, count] : statuses) summary += " " + status + "=" + std::to_string(count);
    if (skipped) {
        summary += "; skipped " + std::to_string(skipped) + " (no fresh M1 bar):";
        for (const auto& [reason, count] : skip_reasons) summary += " " + reason + "=" + std::to_string(count);
    }
    if (passed_over.stretches) summary += "; " + backtest::passed_over_text(passed_over);
    if (without_spread) summary += std::string("; ") + sim::ZERO_SPREAD_NOTE;
    std::fprintf(stderr, "solvane-replay: %zu cycles:%s\n", cycles, summary.c_str());
    return 0;
}
