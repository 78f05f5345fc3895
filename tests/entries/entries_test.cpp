// The console entries as a user runs them: the built programs, started in a folder of their own.
// None of these runs a scan cycle (a cycle waits for the terminal's restart in real time); the
// replay runs in simulated time.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "backtest/run_control.h"
#include "core/clock.h"
#include "core/file_lock.h"
#include "core/files.h"
#include "core/json_form.h"
#include "core/numfmt.h"
#include "core/text.h"
#include "sim/history_file.h"
#include "support/environment.h"
#include "support/synthetic_history.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;


struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class Entries : public ::testing::Test {
protected:
    static fs::path program(const std::string& name) {
        const char* dir = std::getenv("SOLVANE_BIN_DIR");
        return fs::path(dir ? dir : ".") / name;
    }

    // Runs `arguments` of program `name` in the test's folder, with `environment` (VAR=value ...)
    // before it and standard output to `out` (a file of the folder unless given).
    Outcome run(const std::string& name, const std::string& arguments, const std::string& environment = "",
            const std::string& out = "out.txt") const {
        const std::string command = "cd '" + workdir.path().string() + "' && " + environment + " timeout 60 '" +
                                    program(name).string() + "' " + arguments + " > " + out + " 2> err.txt";
        const int raw = std::system(command.c_str());
        Outcome r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = core::read_file(workdir.path() / "out.txt").value_or("");
        r.err = core::read_file(workdir.path() / "err.txt").value_or("");
        return r;
    }

    void write(const std::string& name, const std::string& text) const {
        std::ofstream(workdir.path() / name, std::ios::binary) << text;
    }

    // A Friday and the Monday after it of the synthetic market, as the terminal's CSV export.
    void write_history(const std::string& name) const { write(name, testing::synthetic_m1_history_csv()); }

    void write_weights(const std::string& name) const {
        core::Json table = core::Json::object();
        for (const char* module : {"trend", "bos", "choch", "ob", "fvg", "liquidity", "premium"})
            table[module] = core::Json{{"H1", 20}, {"M15", 15}, {"M5", 10}, {"M1", 5}};
        write(name, core::json_indented(table));
    }

    testing::TempWorkdir workdir;
};

TEST_F(Entries, EveryEntryAnswersHelpAndRefusesAnUnknownArgument) {
    for (const std::string name :
         {"solvane-scan", "solvane-replay", "solvane-account", "solvane-backtest", "solvane-optimize", "solvane-bridge-peer",
          "solvane-history", "solvane"}) {
        SCOPED_TRACE(name);
        if (!fs::exists(program(name))) continue;  // the window is built only with Qt
        const Outcome help = run(name, "--help");
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("usage: " + name, 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");
        EXPECT_FALSE(fs::exists(workdir.path() / "sim_broker.json"));  // answered before anything was set up

        const Outcome unknown = run(name, "--frobnicate");
        EXPECT_EQ(unknown.status, 2);
        EXPECT_NE(unknown.err.find("'--frobnicate'"), std::string::npos) << unknown.err;

        const Outcome lost = run(name, "--help", "", "/dev/full");
        EXPECT_EQ(lost.status, 1);
        EXPECT_NE(lost.err.find("cannot write the output: No space left on device"), std::string::npos) << lost.err;
    }
}

TEST_F(Entries, ReplaySkipsCyclesWithoutAFreshBarAndCountsThem) {
    write_history("m1.csv");
    write_weights("w.json");
    const Outcome r = run("solvane-replay", "--m1 m1.csv --weights w.json --every 60");
    ASSERT_EQ(r.status, 0) << r.err;
    // Hourly from Friday 01:00:02 to Tuesday 00:00:02. Replayed: the 22 hours of each day after its
    // first (01:00) bar has closed, and the two midnights just after a day's last bar closed.
    // Skipped: the weekend after that, and the hours before a day's first bar has closed.
    std::size_t lines = 0, weekend = 0;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line); ++lines) {
        const auto time = core::json_parse(line)["time"].get<std::string>();
        if (core::weekday(*core::parse_iso(time)) >= 5) {
            ++weekend;
            EXPECT_EQ(time, "2026-12-12T00:00:02");
        }
    }
    EXPECT_EQ(lines, 46u);
    EXPECT_EQ(weekend, 1u);
    EXPECT_NE(r.err.find("solvane-replay: 46 cycles:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; skipped 50 (no fresh M1 bar): feed_stale=3 market_closed=47\n"), std::string::npos) << r.err;
}

// A stray row years before the rest (a damaged export): the replay passes the stretch without bars
// over at once, as the backtest does, and both last lines give the same count of cycle times.
TEST_F(Entries, ReplayPassesAHoleInTheHistoryOverAsTheBacktestDoes) {
    write("m1.csv", "time,open,high,low,close,tick_volume,spread,real_volume\n2011-12-12 10:00:00,1600,1601,1599,1600,5,20,0\n" +
                        testing::synthetic_m1_history_csv().substr(std::string("time,open,high,low,close,tick_volume,spread,real_volume\n").size()));
    write_weights("w.json");
    const Outcome replay = run("solvane-replay", "--m1 m1.csv --weights w.json --every 60");
    ASSERT_EQ(replay.status, 0) << replay.err;
    const Outcome backtest = run("solvane-backtest", "--m1 m1.csv --weights w.json --every 60 --out run");
    ASSERT_EQ(backtest.status, 0) << backtest.err;
    // Hourly grid points from 2011-12-12 11:00 (the first after the stray bar's minute) up to the
    // last hour before the Friday's first bar: 15 years of them, less the 11 hours of the first day.
    const auto hours = (core::epoch_seconds(core::make_utc(2026, 12, 11, 0, 0, 0)) -
                        core::epoch_seconds(core::make_utc(2011, 12, 12, 11, 0, 0))) / 3600 + 1;
    const std::string passed = "; passed over 1 stretch of more than 4 days without bars (" + std::to_string(hours) + " cycle times)";
    EXPECT_NE(replay.err.find(passed), std::string::npos) << replay.err;
    EXPECT_NE(backtest.err.find(passed), std::string::npos) << backtest.err;
    // The days around the stray bar and the synthetic ones are replayed as before.
    EXPECT_NE(replay.err.find("solvane-replay: 46 cycles:"), std::string::npos) << replay.err;
}

TEST_F(Entries, BacktestWritesItsFolderWholeOrNotAtAll) {
    write_history("m1.csv");
    write_weights("w.json");
    const std::string args = "--m1 m1.csv --weights w.json --from 2026-12-11T10:00 --to 2026-12-11T10:30 --out run";
    // Without --keep-cycles no cycles.jsonl, and the other files as with it; the last line says which.
    const Outcome compact = run("solvane-backtest", args + "-compact");
    ASSERT_EQ(compact.status, 0) << compact.err;
    EXPECT_FALSE(fs::exists(workdir.path() / "run-compact" / "cycles.jsonl"));
    EXPECT_TRUE(compact.err.ends_with(" (per-cycle lines not kept: --keep-cycles writes cycles.jsonl)\n")) << compact.err;
    const Outcome r = run("solvane-backtest", args + " --keep-cycles");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("solvane-backtest: 31 cycles in "), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(" (per-cycle lines kept in cycles.jsonl)\n")) << r.err;
    for (const char* name : {"trade_history.jsonl", "cycles.jsonl", "notifications.txt", "summary.json", "report.html"})
        EXPECT_TRUE(fs::is_regular_file(workdir.path() / "run" / name)) << name;
    const auto summary = core::json_parse(core::read_file(workdir.path() / "run" / "summary.json").value());
    EXPECT_EQ(summary["cycles"], 31);
    EXPECT_EQ(summary["settings"]["from"], "2026-12-11 10:00");
    const auto kept = core::read_file(workdir.path() / "run" / "cycles.jsonl").value();
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 31);
    for (const char* name : {"trade_history.jsonl", "notifications.txt", "report.html"})
        EXPECT_EQ(core::read_file(workdir.path() / "run-compact" / name), core::read_file(workdir.path() / "run" / name)) << name;
    auto compact_summary = core::json_parse(core::read_file(workdir.path() / "run-compact" / "summary.json").value());
    compact_summary["wall_seconds"] = summary["wall_seconds"];
    EXPECT_EQ(compact_summary, summary);
    const auto cycles_before = core::read_file(workdir.path() / "run" / "cycles.jsonl").value();

    // A taken folder, a bad setting, a missing history: one message, status 2, nothing written.
    for (const std::string& bad : {args, args + " --lot-tp1 -1", std::string("--m1 missing.csv --weights w.json --out other")}) {
        SCOPED_TRACE(bad);
        const Outcome refused = run("solvane-backtest", bad);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err.rfind("solvane-backtest: ", 0), 0u) << refused.err;
    }
    EXPECT_FALSE(fs::exists(workdir.path() / "other"));
    EXPECT_EQ(core::read_file(workdir.path() / "run" / "cycles.jsonl").value(), cycles_before);
    for (const auto& entry : fs::directory_iterator(workdir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
}

TEST_F(Entries, TheCostOptionsAreCheckedAlikeAndATradeAtAskEqualsBidIsSaid) {
    write_history("m1.csv");
    write_weights("w.json");
    write("space.json", R"({"expiry": [30]})");
    const std::map<std::string, std::string> programs{
        {"solvane-replay", "--m1 m1.csv --weights w.json --every 60"},
        {"solvane-backtest", "--m1 m1.csv --weights w.json --from 2026-12-11T10:00 --to 2026-12-11T10:30 --out run"},
        {"solvane-optimize", "--m1 m1.csv --weights w.json --space space.json --out sweep --plan-only"}};
    const struct {
        const char* options;
        const char* message;
    } bad[] = {
        {"--spread-always", "--spread-always needs --spread POINTS"},
        {"--spread -1", "--spread needs a whole number of points from 0 to 100000, got '-1'"},
        {"--commission 1e4", "--commission needs USD per lot per side from 0 to 1000, got '1e4'"},
    };
    for (const auto& [name, arguments] : programs) {
        for (const auto& c : bad) {
            SCOPED_TRACE(name + " " + c.options);
            const Outcome refused = run(name, arguments + " " + c.options);
            EXPECT_EQ(refused.status, 2);
            EXPECT_EQ(refused.err.rfind(name + ": " + c.message + "\n", 0), 0u) << refused.err;
        }
    }
    // A spread of 0 for every bar trades at ask = bid: the last line, summary.json and the report say so.
    const std::string note = "the history gives no spread: every price was traded at ask = bid (--spread POINTS sets one)";
    for (const auto& [name, arguments] : programs) {
        if (name == "solvane-optimize") continue;
        SCOPED_TRACE(name);
        const Outcome r = run(name, arguments + " --spread 0 --spread-always");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("; " + note + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(run(name, arguments + "2").err.find(note), std::string::npos);  // the history's own spreads
    }
    const auto summary = core::json_parse(core::read_file(workdir.path() / "run" / "summary.json").value());
    EXPECT_EQ(summary["notes"], core::Json::array({note}));
    EXPECT_EQ(summary["settings"]["spread_points"], 0);
    EXPECT_EQ(summary["settings"]["spread_always"], true);
    EXPECT_NE(core::read_file(workdir.path() / "run" / "report.html").value().find(note), std::string::npos);
    EXPECT_FALSE(core::json_parse(core::read_file(workdir.path() / "run2" / "summary.json").value()).contains("notes"));
}

TEST_F(Entries, ReplayOutputThatCannotBeWrittenIsAFailure) {
    write_history("m1.csv");
    write_weights("w.json");
    const Outcome r = run("solvane-replay", "--m1 m1.csv --weights w.json --every 60", "", "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("solvane-replay: cannot write the output: No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" cycles:"), std::string::npos) << r.err;  // no summary of a finished run
}

TEST_F(Entries, ReplayRefusesFilesItCannotUseWithOneMessage) {
    write_history("m1.csv");
    write_weights("w.json");
    ASSERT_EQ(::mkfifo((workdir.path() / "pipe").c_str(), 0644), 0);
    fs::create_directory(workdir.path() / "folder");
    const struct {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"--m1 m1.csv --m15 m1.csv --weights w.json",
         "solvane-replay: --m15 m1.csv: its bar of 2026-12-11T01:01:00 does not open on the M15 grid: the file does "
         "not hold M15 bars\n"},
        {"--m1 m1.csv --weights pipe", "solvane-replay: weights file pipe is not a regular file\n"},
        {"--m1 pipe --weights w.json", "solvane-replay: cannot read history file pipe: it is a named pipe, not a regular file\n"},
        {"--m1 folder --weights w.json",
         "solvane-replay: cannot read history file folder: it is a directory, not a regular file\n"},
        {"--m1 /dev/zero --weights w.json",
         "solvane-replay: cannot read history file /dev/zero: it is a character device, not a regular file\n"},
    };
    for (const auto& c : cases) {
        const Outcome r = run("solvane-replay", c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_EQ(r.err.substr(0, r.err.find("usage:")), c.message);
        EXPECT_EQ(r.out, "");
    }
}

// Weights a cycle cannot use stop a replay or a backtest before its first cycle: one message naming
// the file and the fault (as valid UTF-8 whatever the file holds), status 2, nothing written.
TEST_F(Entries, ReplayAndBacktestRefuseWeightsACycleCannotUse) {
    write_history("m1.csv");
    const struct {
        const char* name;
        std::string text;
        std::string fault;
    } cases[] = {
        {"not JSON", "{\"trend\": ", "không phải JSON hợp lệ"},
        {"damaged bytes", "{\"trend\": {\"M1\": \"\xFF\"}}", "byte 0xFF at line 1, column 19 is not UTF-8"},
        {"nested too deep", std::string(600, '[') + std::string(600, ']'), "không phải JSON hợp lệ"},
        {"a module missing", "{\"bos\": {\"H1\": 1, \"M15\": 1, \"M5\": 1, \"M1\": 1}}",
         "không có trọng số \"trend\" → \"M1\" mà lần quét cần."},
        {"a weight not a number", "{\"trend\": {\"M1\": \"x\"}}", "không phải là số"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("w.json", c.text);
        const Outcome replay = run("solvane-replay", "--m1 m1.csv --weights w.json --every 240");
        EXPECT_EQ(replay.status, 2);
        EXPECT_EQ(replay.out, "");
        const Outcome backtest =
            run("solvane-backtest", "--m1 m1.csv --weights w.json --from 2026-12-11T10:00 --to 2026-12-11T10:30 --out run");
        EXPECT_EQ(backtest.status, 2);
        for (const auto& [name, r] : {std::pair{"solvane-replay", replay}, std::pair{"solvane-backtest", backtest}}) {
            const std::string message = r.err.substr(0, r.err.find("usage:"));
            EXPECT_TRUE(core::is_valid_utf8(message));
            EXPECT_EQ(message.rfind(std::string(name) + ": Tệp trọng số \"", 0), 0u) << message;
            EXPECT_NE(message.find("w.json\""), std::string::npos) << message;
            EXPECT_NE(message.find(c.fault), std::string::npos) << message;
            EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
        }
        EXPECT_FALSE(fs::exists(workdir.path() / "run"));
        EXPECT_FALSE(fs::exists(workdir.path() / ".run.partial"));
    }
}

TEST_F(Entries, ADateAloneIsItsMidnight) {
    write_history("m1.csv");
    write_weights("w.json");
    const Outcome replay = run("solvane-replay", "--m1 m1.csv --weights w.json --every 60 --from 2026-12-11 --to 2026-12-12");
    ASSERT_EQ(replay.status, 0) << replay.err;
    EXPECT_EQ(replay.out.substr(0, 30), "{\"time\": \"2026-12-11T02:00:02\"") << replay.out.substr(0, 100);
    EXPECT_NE(replay.err.find("solvane-replay: 23 cycles:"), std::string::npos) << replay.err;  // to Saturday 00:00:02

    const Outcome backtest =
        run("solvane-backtest", "--m1 m1.csv --weights w.json --from 2026-12-11T23:30 --to 2026-12-12 --out run");
    ASSERT_EQ(backtest.status, 0) << backtest.err;
    const auto summary = core::json_parse(core::read_file(workdir.path() / "run" / "summary.json").value());
    EXPECT_EQ(summary["settings"]["to"], "2026-12-12 00:00");
    EXPECT_EQ(summary["cycles"], 31);

    write("space.json", R"({"tp1-rr": [2, 3]})");
    const Outcome plan = run("solvane-optimize",
                             "--plan-only --m1 m1.csv --weights w.json --space space.json --from 2026-12-11 --to 2026-12-12 --out sweep");
    ASSERT_EQ(plan.status, 0) << plan.err;
    const auto planned = core::json_parse(core::read_file(workdir.path() / "sweep" / "plan.json").value());
    EXPECT_EQ(planned["from"], "2026-12-11T00:00");
    EXPECT_EQ(planned["to"], "2026-12-12T00:00");

    for (const std::string bad : {"2026-12-1", "2026-12-11T", "2026-13-01", "11/12/2026"}) {
        const Outcome r = run("solvane-replay", "--m1 m1.csv --weights w.json --from " + bad);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--from needs a time as YYYY-MM-DDTHH:MM or a date as YYYY-MM-DD, got '" + bad + "'"),
                  std::string::npos)
            << r.err;
    }
}

// The backtest run by hand in the test's folder, its standard error to err.txt: its process id.
pid_t start_backtest(const fs::path& folder, const std::vector<std::string>& arguments) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    if (::chdir(folder.c_str()) != 0) ::_exit(120);
    const int err = ::open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(err, 2);
    ::dup2(null, 1);
    std::vector<char*> argv;
    const std::string path = (fs::path(std::getenv("SOLVANE_BIN_DIR") ? std::getenv("SOLVANE_BIN_DIR") : ".") /
                              "solvane-backtest").string();
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(121);
}

TEST_F(Entries, ABacktestStoppedBySignalLeavesNothingAndSaysWhy) {
    write_history("m1.csv");
    write_weights("w.json");
    const fs::path partial = workdir.path() / ".run.partial";
    const struct {
        int signal;
        int status;
        const char* name;
    } cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = start_backtest(workdir.path(), {"--m1", "m1.csv", "--weights", "w.json", "--out", "run"});
        // As soon as the run works in its folder (it takes far longer than this to end).
        for (int i = 0; i < 20000 && !fs::exists(partial / "notifications.txt"); ++i) ::usleep(500);
        ASSERT_TRUE(fs::exists(partial / "notifications.txt"));
        ::kill(child, c.signal);
        int raw = 0;
        ::waitpid(child, &raw, 0);
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), c.status);
        const auto err = core::read_file(workdir.path() / "err.txt").value_or("");
        EXPECT_NE(err.find(std::string("solvane-backtest: stopped by ") + c.name + " — nothing was written\n"),
                  std::string::npos)
            << err;
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_FALSE(fs::exists(workdir.path() / "run"));
    }
}

TEST_F(Entries, OneBacktestPerFolderAndNoneLeftBehind) {
    write_history("m1.csv");
    write_weights("w.json");
    const std::string args = "--m1 m1.csv --weights w.json --from 2026-12-11T10:00 --to 2026-12-11T10:30 --out run";
    {
        // Another run writes there: refused at once, its folder untouched.
        backtest::WorkFolder other(workdir.path() / "run");
        write(".run.partial/cycles.jsonl", "other\n");
        const Outcome refused = run("solvane-backtest", args);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err.rfind("solvane-backtest: another run is writing to " + (workdir.path() / "run").string(), 0), 0u)
            << refused.err;
        EXPECT_EQ(core::read_file(workdir.path() / ".run.partial" / "cycles.jsonl"), "other\n");
    }
    // A run that was killed left its partial folder: the next one removes it and runs.
    fs::create_directory(workdir.path() / ".run.partial");
    write(".run.partial/cycles.jsonl", "killed\n");
    const Outcome r = run("solvane-backtest", args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(workdir.path() / ".run.partial"));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(workdir.path() / "run")) ++files;
    EXPECT_EQ(files, 4u);  // no cycles.jsonl without --keep-cycles

    // Targets that cannot be used: refused before the run with the reason.
    fs::create_symlink(workdir.path() / "nowhere", workdir.path() / "dangling");
    const struct {
        std::string out, message;
    } bad[] = {
        {"''", "the output folder's name is empty"},
        {"dangling", "which cannot be reached (No such file or directory)"},
        {"m1.csv/run", "Not a directory"},
    };
    for (const auto& c : bad) {
        const Outcome refused =
            run("solvane-backtest", "--m1 m1.csv --weights w.json --from 2026-12-11T10:00 --to 2026-12-11T10:30 --out " + c.out);
        EXPECT_EQ(refused.status, 2) << c.out;
        EXPECT_NE(refused.err.substr(0, refused.err.find("usage:")).find(c.message), std::string::npos) << refused.err;
        EXPECT_FALSE(fs::exists(workdir.path() / ".dangling.partial"));
    }
}

TEST_F(Entries, ScanRefusesAHistoryItCannotReadWithoutWaiting) {
    ASSERT_EQ(::mkfifo((workdir.path() / "pipe").c_str(), 0644), 0);
    fs::create_directory(workdir.path() / "folder");
    for (const std::string file : {"pipe", "folder", "/dev/zero"}) {
        const Outcome r = run("solvane-scan", "", "SOLVANE_SIM_HISTORY=" + file);
        EXPECT_EQ(r.status, 2) << file;
        EXPECT_EQ(r.err.rfind("solvane-scan: cannot read history file " + file + ": it is a ", 0), 0u) << r.err;
    }
}

// The synthetic history as two files, Friday's and Monday's, the latter repeating Friday's last
// three bars; and a file whose Monday bar differs from mon.csv's.
void write_split_history(const std::function<void(const std::string&, const std::string&)>& write) {
    const std::string csv = testing::synthetic_m1_history_csv();
    const std::size_t body = csv.find('\n') + 1, monday = csv.find("\n2026-12-14") + 1;
    std::size_t overlap = monday - 1;
    for (int n = 0; n < 3; ++n) overlap = csv.rfind('\n', overlap - 1);
    write("fri.csv", csv.substr(0, monday));
    write("mon.csv", csv.substr(0, body) + csv.substr(overlap + 1));
    std::string row = csv.substr(monday, csv.find('\n', monday) - monday);  // time,open,high,low,close,tick_volume,...
    std::size_t at = 0;
    for (int n = 0; n < 5; ++n) at = row.find(',', at) + 1;
    row.insert(at, "1");
    write("other.csv", csv.substr(0, body) + row + "\n");
}

TEST_F(Entries, AHistoryInSeveralFilesIsJoinedInTimeOrderAndChecked) {
    write_history("m1.csv");
    write_split_history([&](const std::string& name, const std::string& text) { write(name, text); });
    write_weights("w.json");
    fs::create_directory(workdir.path() / "folder");
    write("empty.csv", "");
    // Given in either order, the two files replay and backtest as the one file does.
    const Outcome whole = run("solvane-replay", "--m1 m1.csv --weights w.json --every 60");
    ASSERT_EQ(whole.status, 0) << whole.err;
    const Outcome joined = run("solvane-replay", "--m1 mon.csv --m1 fri.csv --weights w.json --every 60");
    ASSERT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(joined.out, whole.out);
    EXPECT_EQ(joined.err, whole.err);
    const std::string period = " --weights w.json --from 2026-12-11T10:00 --to 2026-12-11T11:00 --out ";
    for (const auto& [files, out] : {std::pair{"--m1 m1.csv", "one"}, {"--m1 mon.csv --m1 fri.csv", "back"},
                                     {"--m1 fri.csv --m1 mon.csv", "forth"}}) {
        const Outcome r = run("solvane-backtest", files + period + out);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const auto summary = [&](const char* folder) {
        return core::json_parse(core::read_file(workdir.path() / folder / "summary.json").value());
    };
    const auto one = summary("one");
    EXPECT_EQ(one["settings"]["m1"], "m1.csv");
    for (const char* folder : {"back", "forth"}) {
        SCOPED_TRACE(folder);
        auto two = summary(folder);
        EXPECT_EQ(two["settings"]["m1"], core::Json::array({"fri.csv", "mon.csv"}));
        two["settings"]["m1"] = one["settings"]["m1"], two["wall_seconds"] = one["wall_seconds"];
        EXPECT_EQ(two, one);
        EXPECT_EQ(core::read_file(workdir.path() / folder / "trade_history.jsonl"),
                  core::read_file(workdir.path() / "one" / "trade_history.jsonl"));
    }
    EXPECT_NE(core::read_file(workdir.path() / "back" / "report.html").value().find("fri.csv, mon.csv"), std::string::npos);

    // A file of the list that differs, is empty or is a folder: one message naming it, status 2. (The
    // optimizer names files by their full paths.)
    write("space.json", R"({"expiry": [30]})");
    for (const std::string name : {"solvane-replay", "solvane-backtest", "solvane-optimize"}) {
        const auto shown = [&](const std::string& file) {
            return name == "solvane-optimize" ? (workdir.path() / file).string() : file;
        };
        const struct {
            std::string files;
            std::string message;
        } bad[] = {
            {"--m1 fri.csv --m1 mon.csv --m1 other.csv",
             "history files " + shown("mon.csv") + " and " + shown("other.csv") +
                 " hold different bars of 2026-12-14T01:00:00: a time given in two files must hold the same bar in both\n"},
            {"--m1 fri.csv --m1 empty.csv", shown("empty.csv") + ": the file is empty\n"},
            {"--m1 folder --m1 fri.csv", "cannot read history file " + shown("folder") + ": it is a directory, not a regular file\n"},
        };
        const std::string more = name == "solvane-optimize" ? " --space space.json --out sweep --plan-only"
                                 : name == "solvane-backtest" ? " --out x"
                                                              : "";
        for (const auto& c : bad) {
            SCOPED_TRACE(name + " " + c.files);
            const Outcome r = run(name, c.files + " --weights w.json" + more);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), name + ": " + c.message);
        }
    }
    EXPECT_FALSE(fs::exists(workdir.path() / "x"));
    // The simulated terminal's history: a list separated as in PATH.
    const Outcome scan = run("solvane-scan", "", "SOLVANE_SIM_HISTORY=fri.csv:folder");
    EXPECT_EQ(scan.status, 2);
    EXPECT_EQ(scan.err.rfind("solvane-scan: cannot read history file folder: it is a directory", 0), 0u) << scan.err;
}

TEST_F(Entries, AccountJsonIsTheAnswerAloneWhenTheAccountFileWasSetAside) {
    write("sim_broker.json", "{\"damaged");
    const Outcome damaged = run("solvane-account", "--json");
    ASSERT_EQ(damaged.status, 0) << damaged.err;
    EXPECT_NO_THROW(core::json_parse(damaged.out)) << damaged.out;
    EXPECT_NE(damaged.err.find("sim_broker.json could not be read"), std::string::npos) << damaged.err;

    const Outcome reset = run("solvane-account", "--json", "SOLVANE_SIM_RESET_ACCOUNT=1");
    ASSERT_EQ(reset.status, 0) << reset.err;
    EXPECT_NO_THROW(core::json_parse(reset.out)) << reset.out;
    EXPECT_NE(reset.err.find("simulated account reset"), std::string::npos) << reset.err;
}

TEST_F(Entries, AStartRemovesTemporaryFilesLeftByAKill) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string left = ".mt5_restart_state.json.tmp" + std::to_string(child) + "_0";
    write(left, "{\"last_restart_at\": ");
    const Outcome r = run("solvane-account", "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(workdir.path() / left));
}

TEST_F(Entries, SettingsComeFromTheSettingsFileOfTheWorkingFolderAndTheEnvironmentWins) {
    const fs::path file = workdir.path() / "solvane-settings.txt";
    // The entries that do not write the file leave a folder without one as it was.
    ASSERT_EQ(run("solvane-account", "--json").status, 0);
    EXPECT_FALSE(fs::exists(file));

    // The first start of the scan writes it, commented out and for its owner only, even when a
    // setting then stops the start.
    const Outcome first = run("solvane-scan", "", "SOLVANE_SIM_SEED=abc");
    EXPECT_EQ(first.status, 2);
    EXPECT_EQ(first.err.rfind("solvane-scan: SOLVANE_SIM_SEED='abc' is not valid: ", 0), 0u) << first.err;
    ASSERT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(core::read_file(file).value().find("\n#SOLVANE_SIM_SEED=20250722\n"), std::string::npos);

    // What the account shows comes from the file unless the environment says otherwise.
    write("solvane-settings.txt", "SOLVANE_SIM_LEVERAGE=100\n");
    const Outcome from_file = run("solvane-account", "--json");
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    EXPECT_EQ(core::json_parse(from_file.out)["account"]["leverage"], 100);
    const Outcome from_environment = run("solvane-account", "--json", "SOLVANE_SIM_LEVERAGE=200");
    ASSERT_EQ(from_environment.status, 0) << from_environment.err;
    EXPECT_EQ(core::json_parse(from_environment.out)["account"]["leverage"], 200);

    // A bad line stops every entry that reads the file with its name, the line and the setting;
    // the secrets in it are never shown.
    const std::string key = "k3y-never-shown-0123456789", token = "123456789:AAtoken-never-shown";
    write("solvane-settings.txt", "TELEGRAM_BOT_TOKEN=" + token + "\nSOLVANE_BRIDGE_KEY=" + key + "\nSOLVANE_SIM_LEVERAGE=0\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    const std::string message = file.string() + " line 3: SOLVANE_SIM_LEVERAGE='0' is not valid: expected a whole number, 1 or more (500 for 1:500)";
    for (const auto& [name, arguments] : std::vector<std::pair<std::string, std::string>>{
             {"solvane-scan", ""}, {"solvane-account", ""}, {"solvane-bridge-peer", ""}, {"solvane", "-platform offscreen"}}) {
        SCOPED_TRACE(name);
        if (!fs::exists(program(name))) continue;  // the window is built only with Qt
        const Outcome r = run(name, arguments, "env -u TELEGRAM_BOT_TOKEN");
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.ends_with("\n" + name + ": " + message + "\n") || r.err == name + ": " + message + "\n") << r.err;
        EXPECT_EQ((r.out + r.err).find("never-shown"), std::string::npos);
    }

    // A file that holds a secret and that other users may read is refused, as ssh refuses a key.
    write("solvane-settings.txt", "TELEGRAM_BOT_TOKEN=" + token + "\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const Outcome open = run("solvane-account", "--json");
    EXPECT_EQ(open.status, 2);
    EXPECT_NE(open.err.find("permissions 0604 are too open for a file that holds a secret (TELEGRAM_BOT_TOKEN)"),
              std::string::npos)
        << open.err;
    EXPECT_EQ((open.out + open.err).find("never-shown"), std::string::npos);
}

// The window as it starts: a folder it cannot write to and a folder where another window works
// are refused before anything there is touched, with the message a user reads in the box.
TEST_F(Entries, TheWindowRefusesAFolderItCannotWriteAndASecondStartInTheSameFolder) {
    if (!fs::exists(program("solvane"))) GTEST_SKIP() << "the window is built only with Qt";
    const std::string window = "timeout 60 '" + program("solvane").string() + "' -platform offscreen";
    const std::string err = (workdir.path() / "err.txt").string();

    // /proc takes no new file, not even from the superuser.
    const int unwritable = std::system(("cd /proc && " + window + " 2> '" + err + "'").c_str());
    EXPECT_EQ(WIFEXITED(unwritable) ? WEXITSTATUS(unwritable) : -1, 2);
    const std::string said = core::read_file(err).value_or("");
    EXPECT_NE(said.find("solvane: cannot write to the working folder /proc ("), std::string::npos) << said;
    EXPECT_NE(said.find("Start it from a folder you can write to"), std::string::npos) << said;

    // Another window (here: its lock, taken by this test) works in the folder.
    fs::remove(err);
    {
        const core::FileLock running(workdir.path() / "solvane-window.lock");
        const Outcome second = run("solvane", "-platform offscreen");
        EXPECT_EQ(second.status, 3);
        const std::string refusal = "solvane: Solvane is already running in " + workdir.path().string() +
                                    ": another window works in this folder. Switch to that window (it may be "
                                    "minimised or behind others) or close it before starting Solvane again. Two "
                                    "windows on one folder would scan and trade the same account twice.\n";
        EXPECT_TRUE(second.err.ends_with(refusal)) << second.err;
        EXPECT_FALSE(fs::exists(workdir.path() / "solvane-settings.txt"));  // nothing of the folder touched
    }
}

// The history export on the simulated terminal replaying a history (shifted by whole weeks to the
// present): the file holds its bars; bad input is status 2 and a terminal that cannot answer 3.
TEST_F(Entries, HistoryExportsTheTerminalsBarsAndAnswersWithItsStatuses) {
    write_history("m1.csv");
    const std::string replaying = "SOLVANE_SIM_HISTORY=m1.csv";
    const Outcome done = run("solvane-history", "--count 30 --out h.csv", replaying);
    ASSERT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, "");
    const auto source = sim::parse_history_text(testing::synthetic_m1_history_csv(), "m1.csv").rates;
    const auto bars = sim::read_history_file(workdir.path() / "h.csv").rates;
    ASSERT_EQ(bars.size(), 30u);
    constexpr std::int64_t kWeek = 7 * 86400;
    const auto first = std::find_if(source.begin(), source.end(),
                                    [&](const mt5::Rate& r) { return (bars[0].time - r.time) % kWeek == 0; });
    ASSERT_NE(first, source.end());
    ASSERT_LE(first + 30, source.end());
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const mt5::Rate& r = *(first + static_cast<std::ptrdiff_t>(i));
        EXPECT_EQ(bars[i].time - r.time, bars[0].time - first->time);
        EXPECT_EQ(std::tie(bars[i].open, bars[i].high, bars[i].low, bars[i].close), std::tie(r.open, r.high, r.low, r.close));
        EXPECT_EQ(std::tie(bars[i].tick_volume, bars[i].spread, bars[i].real_volume),
                  std::tie(r.tick_volume, r.spread, r.real_volume));
    }
    EXPECT_NE(done.err.find("solvane-history: 30 M1 bars of XAUUSD from "), std::string::npos) << done.err;
    const std::string closing = " written to h.csv\n";
    EXPECT_EQ(done.err.substr(done.err.size() - std::min(done.err.size(), closing.size())), closing) << done.err;

    const std::string written = core::read_file(workdir.path() / "h.csv").value_or("");
    // The same history given as two files, out of order, exports the same bars.
    write_split_history([&](const std::string& name, const std::string& text) { write(name, text); });
    const Outcome split = run("solvane-history", "--count 30 --out h2.csv", "SOLVANE_SIM_HISTORY=mon.csv:fri.csv");
    ASSERT_EQ(split.status, 0) << split.err;
    EXPECT_EQ(core::read_file(workdir.path() / "h2.csv").value_or(""), written);
    struct Case {
        const char* arguments;
        std::string environment;
        int status;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"--count 30", replaying, 2, "solvane-history: --out FILE is required"},
        {"--out e.csv --from 2026-01-02 --to 2026-01-01", replaying, 2, "solvane-history: --from must lie before --to"},
        {"--count 30 --out h.csv", replaying, 2, "solvane-history: h.csv exists already"},
        {"--symbol EURUSD --count 30 --out e.csv", replaying, 2, "solvane-history: the terminal does not list the symbol 'EURUSD'"},
        {"--count 30 --out e.csv", "SOLVANE_SIM_SEED=abc", 2, "solvane-history: SOLVANE_SIM_SEED='abc'"},
        {"--count 30 --out e.csv",
         "SOLVANE_TERMINAL=bridge SOLVANE_BRIDGE_KEY=0123456789abcdef0123 SOLVANE_BRIDGE_PORT=47931 "
         "SOLVANE_BRIDGE_CONNECT_WAIT_MS=0",
         3, "solvane-history: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome r = run("solvane-history", c.arguments, c.environment);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(workdir.path() / "e.csv"));
        EXPECT_EQ(core::read_file(workdir.path() / "h.csv").value_or(""), written);
    }
}

}  // namespace
}  // namespace solvane
