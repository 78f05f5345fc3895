// solvane-optimize as a trader runs it: the built program over a small history, against
// solvane-backtest runs of the same settings.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/files.h"
#include "core/json_form.h"
#include "core/numfmt.h"
#include "optimize/processes.h"
#include "support/environment.h"
#include "support/synthetic_history.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;
// Declared with C linkage, so it names the C library's own variable even inside this unnamed
// namespace; posix_spawn needs it to pass the test's environment on.
extern "C" char** environ;

// Twelve hours of one Friday. The leading space lets it be joined straight onto the argument
// before it.
const std::string kPeriod = " --from 2026-12-11T09:00 --to 2026-12-11T21:00";

// What a finished program leaves to check. The status stays -1 unless the command ended by an
// ordinary exit, so it matches none of the expected codes.
struct Outcome {
    int status = -1;
    std::string err;
};

// Each test gets its own fixture object and so its own working folder, filled by SetUp. run()
// waits for a program to end and is enough for results and refusals; start(), finish() and the
// /proc helpers serve the tests that have to act while a sweep is under way. The programs are
// started inside the folder, so relative names in their arguments and in read() and write() mean
// the same files.
class Optimizer : public ::testing::Test {
protected:
    void SetUp() override {
        write("m1.csv", testing::synthetic_m1_history_csv());
        core::Json table = core::Json::object();
        // The seven modules share one set of weights; a sweep over "weights.trend" then varies a
        // single module against this base.
        for (const char* module : {"trend", "bos", "choch", "ob", "fvg", "liquidity", "premium"})
            table[module] = core::Json{{"H1", 20}, {"M15", 15}, {"M5", 10}, {"M1", 5}};
        write("w.json", core::json_indented(table));
        // The default space gives 2 x 2 x 1 = 4 runs, which is where the counts of 4 in the tests
        // below come from.
        write("space.json", R"({"tp1-rr": [1, 3], "weights.trend": [20, 5], "expiry": [30]})");
    }

    // The path has to be absolute because the commands change to the working folder before they
    // start the program; a relative one would be looked up there. Without SOLVANE_BIN_DIR the
    // test's current folder is used.
    static fs::path program(const std::string& name) {
        const char* dir = std::getenv("SOLVANE_BIN_DIR");
        return fs::absolute(fs::path(dir ? dir : ".") / name);
    }

    // Runs a program to its end. Each call overwrites out.txt and err.txt, so standard error is
    // returned at once, and a test that wants standard output has to read out.txt before the next
    // call.
    Outcome run(const std::string& name, const std::string& arguments) const {
        // The timeout turns a hung program into a failed status after 120 seconds instead of
        // blocking the whole test.
        const std::string command = "cd '" + workdir.path().string() + "' && timeout 120 '" + program(name).string() +
                                    "' " + arguments + " > out.txt 2> err.txt";
        const int raw = std::system(command.c_str());
        Outcome r;
        // std::system gives a wait status, not an exit code, so it has to be unpacked before it
        // can be compared with 0 or 2.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.err = core::read_file(workdir.path() / "err.txt").value_or("");
        return r;
    }

    void write(const std::string& name, const std::string& text) const {
        // The temporary stream is closed at the end of the statement, so the text is complete on
        // disk before a program is started on it.
        std::ofstream(workdir.path() / name, std::ios::binary) << text;
    }
    // A file that cannot be read comes back as empty text, so a test that cares whether a file
    // exists asks the file system instead.
    std::string read(const std::string& name) const { return core::read_file(workdir.path() / name).value_or(""); }

    // summary.json without its wall time.
    core::Json summary(const std::string& folder) const {
        core::Json j = core::json_parse(read(folder + "/summary.json"));
        // Two runs of the same settings take different times; with this key left in, whole
        // summaries could not be compared for equality.
        j.erase("wall_seconds");
        return j;
    }

    // Arguments of the standard four-run sweep. `more` is appended as it stands, so it has to
    // begin with a space. The same call with the same `out` names the same sweep, which is how the
    // tests resume one.
    std::string sweep(const std::string& out, const std::string& more = "") const {
        return "--m1 m1.csv --weights w.json" + kPeriod + " --space space.json --min-legs 0 --out " + out + more;
    }

    // A longer sweep (24 runs over the whole history), for what happens while one is under way.
    std::string long_sweep(const std::string& out, const std::string& more = "") const {
        // 6 x 2 x 2 = 24 runs. The file is written anew at each call but with the same bytes, so a
        // later call with the same folder still describes the same sweep.
        write("long.json", R"({"tp1-rr": [1, 1.5, 2, 2.5, 3, 3.5], "expiry": [30, 60], "weights.trend": [20, 5]})");
        return "--m1 m1.csv --weights w.json --space long.json --min-legs 0 --out " + out + more;
    }

    // The program started in the background (its standard error to `err`); its process id.
    pid_t start(const std::string& arguments, const std::string& err) const {
        // With exec the shell is replaced by the optimizer, so the id returned is the optimizer's
        // own: signals sent to it reach the program, and its children are the workers. Without it
        // both would concern the shell.
        const std::string command = "cd '" + workdir.path().string() + "' && exec '" +
                                    program("solvane-optimize").string() + "' " + arguments + " > /dev/null 2> " + err;
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        pid_t pid = 0;
        // A function that returns a value cannot use ASSERT_EQ, hence the EXPECT. The cast is
        // needed because posix_spawn takes pointers to non-const characters, although it leaves
        // the strings alone.
        EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        return pid;
    }

    // Its exit status (128 + the signal when killed).
    static int finish(pid_t pid) {
        // Blocks until the process ends and reaps it, so it is called once for each id that
        // start() returned.
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        // A program that handles SIGTERM and exits with 143 and one killed by it (128 + 15) give
        // the same number here; a test that must tell them apart also looks at what the program
        // wrote.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }

    // Looks every 10 ms, for at most 10 s, until `done` says yes.
    template <typename F>
    static bool eventually(F done) {
        // 1000 looks with 10 ms between them make the 10 s; time spent inside `done` comes on top.
        for (int look = 0; look < 1000; ++look) {
            if (done()) return true;
            core::clock().sleep(0.01);
        }
        // One more look after the last sleep, so that a condition that became true during it still
        // counts.
        return done();
    }

    // Linux lists here the children started by the process's main thread. If the process is gone
    // the file cannot be opened, and the result is an empty list rather than an error.
    static std::vector<pid_t> children_of(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        std::vector<pid_t> ids;
        for (pid_t id = 0; in >> id;) ids.push_back(id);
        return ids;
    }

    // Ended: no such process, or one that has ended and waits to be reaped.
    static bool ended(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The stat line reads like "42 (name) Z 1 ...". The name may itself hold spaces or
        // brackets, so the last closing bracket is the sure mark, and the state letter stands two
        // characters after it.
        const auto close = stat.rfind(')');
        return stat.empty() || close == std::string::npos || stat.substr(close + 2, 1) == "Z";
    }

    // The hidden entries the workers left in a sweep's runs folder.
    std::vector<std::string> leftovers(const std::string& out) const {
        std::vector<std::string> names;
        // With the error code a runs folder that does not exist yet counts as empty instead of
        // throwing; the tests look here while the sweep is still setting up.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(workdir.path() / out / "runs", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.front() == '.') names.push_back(name);
        }
        return names;
    }

    testing::TempWorkdir workdir;
};

TEST_F(Optimizer, EveryRunEqualsTheBacktestOfItsSettingsAndTheBestCommandReproducesItsRow) {
    // A fresh sweep with two workers, so the first line on standard error has to report nothing
    // finished before.
    const Outcome r = run("solvane-optimize", sweep("sweep", " --workers 2"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("solvane-optimize: 4 runs planned, 0 finished already; 2 workers\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("solvane-optimize: 4/4 runs finished, about "), std::string::npos) << r.err;
    const core::Json plan = core::json_parse(read("sweep/plan.json"));
    ASSERT_EQ(plan["runs"].size(), 4u);
    int traded = 0;
    for (const auto& planned : plan["runs"]) {
        const std::string id = planned["id"];
        SCOPED_TRACE(id);
        const auto& s = planned["settings"];
        EXPECT_FALSE(fs::exists(workdir.path() / "sweep/runs" / id / "cycles.jsonl"));
        // The backtest is given the weights file the sweep wrote for this run, which carries the
        // run's own "weights.trend"; the reward ratio comes from the plan, and the expiry is the
        // one value the space holds.
        const std::string args = "--m1 m1.csv --weights sweep/runs/" + id + "/weights.json" + kPeriod +
                                 " --tp1-rr " + core::json_inline(s["tp1-rr"]) + " --expiry 30 --out bt" + id;
        const Outcome b = run("solvane-backtest", args);
        ASSERT_EQ(b.status, 0) << b.err;
        // Equal as whole documents, settings included, and the trade histories below equal byte
        // for byte, so a difference that leaves the totals alone is caught too.
        EXPECT_EQ(summary("sweep/runs/" + id), summary("bt" + id));
        EXPECT_EQ(read("sweep/runs/" + id + "/trade_history.jsonl"), read("bt" + id + "/trade_history.jsonl"));
        traded += summary("bt" + id)["overall"]["trades"].get<int>() > 0;
    }
    EXPECT_GT(traded, 0);  // the comparison saw trades

    // best.json: the row of the ranking's first run, and a command line that makes it again.
    const core::Json best = core::json_parse(read("sweep/best.json"));
    const std::string csv = read("sweep/results.csv");
    // Searching backwards from position 0 is a test for a prefix. The setting columns stand in the
    // order of space.json, not in alphabetical order, and run 0001 takes the first value of each
    // list: 1, 20, 30.
    EXPECT_EQ(csv.rfind("id,tp1-rr,weights.trend,expiry,legs,win_rate,net_pips,profit,profit_factor,max_drawdown,"
                        "average_r,longest_losing_streak,objective\n0001,1,20,30,", 0), 0u) << csv;
    std::string command = best["command"];
    ASSERT_EQ(command.rfind("solvane-backtest ", 0), 0u);
    // 17 is the length of "solvane-backtest " with its space; what remains is the argument list,
    // to which run() adds the program's full path again.
    const Outcome again = run("solvane-backtest", command.substr(17) + " --out again");
    ASSERT_EQ(again.status, 0) << again.err;
    const core::Json repeated = summary("again");
    // The two files name the same figures differently: legs are the summary's trades, net_pips its
    // pips.
    EXPECT_EQ(repeated["overall"]["trades"], best["result"]["legs"]);
    EXPECT_EQ(repeated["profit"], best["result"]["profit"]);
    EXPECT_EQ(repeated["overall"]["pips"], best["result"]["net_pips"]);
    EXPECT_EQ(core::json_parse(read("sweep/best_weights.json")), best["weights"]);
    // The page's ranking shows each run's own figures (win rate: wins over wins and losses).
    const std::string page = read("sweep/report.html");
    const auto start = page.find("<table id=\"ranking-all\">");
    ASSERT_NE(start, std::string::npos);
    const std::string table = page.substr(start, page.find("</table>", start) - start);
    int shown = 0;
    // Goes from one row that begins with a data cell to the next; header rows made of other cells
    // do not match.
    for (std::size_t at = table.find("<tr><td>"); at != std::string::npos; at = table.find("<tr><td>", at + 1), ++shown) {
        // Rank, run, settings, legs, win rate, pips: each cell's text up to its closing tag.
        std::vector<std::string> cells;
        for (std::size_t c = at; cells.size() < 6; ++c) {
            // The tag is searched without its closing bracket, so a cell with attributes is found
            // as well; the text then begins after the next '>'. The loop's own step moves past
            // this tag before the next search.
            c = table.find("<td", c);
            const auto open = table.find('>', c) + 1;
            cells.push_back(table.substr(open, table.find("</td>", open) - open));
        }
        SCOPED_TRACE(cells[1]);
        const core::Json o = summary("sweep/runs/" + cells[1])["overall"];
        EXPECT_EQ(std::stoi(cells[3]), o["trades"].get<int>());
        // Trades that neither won nor lost do not count: 3 wins, 1 loss and 2 others give 3 / 4,
        // shown as 75. With no decided trade the page has to show 0 rather than divide by zero.
        // The tolerance of 0.05 leaves room for rounding to one decimal.
        const double decisive = o["wins"].get<double>() + o["losses"].get<double>();
        EXPECT_NEAR(std::stod(cells[4]), decisive ? 100 * o["wins"].get<double>() / decisive : 0.0, 0.05);
        EXPECT_NEAR(std::stod(cells[5]), o["pips"].get<double>(), 0.05);
    }
    // Guards the loop itself: had no row been found, none of the checks inside it would have run.
    EXPECT_EQ(shown, 4);
}

TEST_F(Optimizer, CostsAreKeptInThePlanChargedInEveryRunAndGivenInTheBestCommand) {
    // A space with a single value makes a sweep of one run, 0001, to set beside one backtest.
    write("one.json", R"({"expiry": [30]})");
    const std::string costs = " --spread 40 --spread-always --commission 3";
    const Outcome r = run("solvane-optimize", "--m1 m1.csv --weights w.json" + kPeriod +
                                                  " --space one.json --min-legs 0 --out sweep" + costs);
    ASSERT_EQ(r.status, 0) << r.err;
    // The plan's "base" holds the settings shared by every run, as opposed to those the space
    // varies.
    const core::Json base = core::json_parse(read("sweep/plan.json"))["base"];
    EXPECT_EQ(base["spread"], 40);
    EXPECT_EQ(base["spread-always"], true);
    EXPECT_EQ(base["commission"], 3.0);
    const Outcome b = run("solvane-backtest", "--m1 m1.csv --weights w.json" + kPeriod + " --expiry 30 --out bt" + costs);
    ASSERT_EQ(b.status, 0) << b.err;
    core::Json bt = summary("bt"), swept = summary("sweep/runs/0001");
    // The backtest read w.json while the sweep's run has a weights file of its own, so this entry
    // is taken out of both; everything else has to agree.
    bt["settings"].erase("weights");
    swept["settings"].erase("weights");
    EXPECT_EQ(swept, bt);
    EXPECT_EQ(bt["settings"]["spread_points"], 40);
    EXPECT_EQ(bt["settings"]["commission_per_lot"], 3.0);
    ASSERT_GT(bt["overall"]["trades"].get<int>(), 0);
    // The commission is booked as a negative amount. The check for trades before it matters, since
    // without a trade there would be nothing to charge.
    EXPECT_LT(bt["commission"].get<double>(), 0.0);
    const Outcome cheaper = run("solvane-backtest", "--m1 m1.csv --weights w.json" + kPeriod + " --expiry 30 --out free");
    ASSERT_EQ(cheaper.status, 0) << cheaper.err;
    // Without cost options the keys are absent, not zero, so a reader of the summary has to allow
    // for their absence.
    EXPECT_FALSE(summary("free").contains("commission"));
    EXPECT_FALSE(summary("free")["settings"].contains("spread_points"));

    const std::string command = core::json_parse(read("sweep/best.json"))["command"];
    EXPECT_NE(command.find(" --spread 40 --spread-always --commission 3"), std::string::npos) << command;
    const Outcome again = run("solvane-backtest", command.substr(17) + " --out again");
    ASSERT_EQ(again.status, 0) << again.err;
    // The profit can agree only if the command carries the costs along, since they lower it.
    EXPECT_EQ(summary("again")["profit"], bt["profit"]);
}

// Summer time on the history's clock: in the plan only when kept, in every run's settings as in the
// backtest's, and in the best run's command; the three programs refuse a rule they do not know alike.
TEST_F(Optimizer, SummerTimeIsKeptInThePlanEveryRunAndTheBestCommand) {
    write("one.json", R"({"expiry": [30]})");
    const Outcome r = run("solvane-optimize", "--m1 m1.csv --weights w.json" + kPeriod +
                                                  " --space one.json --min-legs 0 --out sweep --server-dst us");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(core::json_parse(read("sweep/plan.json"))["base"]["server-dst"], "us");
    const Outcome b = run("solvane-backtest", "--m1 m1.csv --weights w.json" + kPeriod + " --expiry 30 --out bt --server-dst us");
    ASSERT_EQ(b.status, 0) << b.err;
    core::Json bt = summary("bt"), swept = summary("sweep/runs/0001");
    bt["settings"].erase("weights");
    swept["settings"].erase("weights");
    EXPECT_EQ(swept, bt);
    // The summary spells the key with an underscore, the plan and the option with a hyphen.
    EXPECT_EQ(bt["settings"]["server_dst"], "us");
    const std::string command = core::json_parse(read("sweep/best.json"))["command"];
    // The offset was not given to the sweep; the command spells it out all the same, next to the
    // rule it works with.
    EXPECT_NE(command.find(" --server-offset 2 --server-dst us"), std::string::npos) << command;

    ASSERT_EQ(run("solvane-optimize", sweep("plain", " --plan-only")).status, 0);
    EXPECT_FALSE(core::json_parse(read("plain/plan.json"))["base"].contains("server-dst"));
    for (const char* program : {"solvane-replay", "solvane-backtest", "solvane-optimize"}) {
        // No weights are given either, yet the message has to be about the rule, and the same in
        // all three programs after the program's name.
        const Outcome refused = run(program, "--m1 m1.csv --server-dst uk");
        EXPECT_EQ(refused.status, 2) << program;
        EXPECT_NE(refused.err.find(": --server-dst needs us, eu or none, got 'uk'"), std::string::npos) << refused.err;
    }
}

// A walk-forward period that begins days before the history's first bar is cut into windows from that
// bar on: a window before it would hold runs with no cycle time, failing on every retry.
TEST_F(Optimizer, WalkForwardWindowsBeginAtTheHistorysFirstBarWhenThePeriodBeginsBefore) {
    write("one.json", R"({"expiry": [30]})");
    // The period begins ten days before the day the first window is expected to start on. kPeriod
    // is not used, as its start would not lie before the history.
    const Outcome r = run("solvane-optimize", "--m1 m1.csv --weights w.json --from 2026-12-01 --space one.json "
                                              "--min-legs 0 --walk-forward 1:1 --out early");
    ASSERT_EQ(r.status, 0) << r.err;
    const core::Json plan = core::json_parse(read("early/plan.json"));
    ASSERT_FALSE(plan["runs"].empty());
    EXPECT_EQ(plan["runs"][0]["from"].get<std::string>().substr(0, 10), "2026-12-11");
    // Status 0 and a summary for each planned run together show that no window was left without
    // something to run.
    for (const auto& run : plan["runs"])
        EXPECT_TRUE(fs::is_regular_file(workdir.path() / "early/runs" / run["id"].get<std::string>() / "summary.json"))
            << run["id"];
}

TEST_F(Optimizer, SlicesMadeApartAndAResumedSweepGiveTheSameResults) {
    // The sweep made by one worker gives the results that the other ways of making it are measured
    // against.
    ASSERT_EQ(run("solvane-optimize", sweep("local", " --workers 1")).status, 0);
    const std::string expected = read("local/results.csv");

    // As a cluster makes it: the plan, slices of runs in any order, the report.
    ASSERT_EQ(run("solvane-optimize", sweep("apart", " --plan-only")).status, 0);
    EXPECT_FALSE(fs::exists(workdir.path() / "apart/runs/0001"));
    // The plan is read as JSON, however it is laid out (scripts/optimize-slurm counts its runs so).
    write("apart/plan.json", core::json_inline(core::json_parse(read("apart/plan.json"))));
    ASSERT_EQ(run("solvane-optimize", "--count-runs apart").status, 0);
    EXPECT_EQ(read("out.txt"), "4\n");
    // Both ends of a slice are included: 3:4 is runs 3 and 4. The last slice overlaps the two
    // before it, so it finds its runs already made and still has to succeed.
    for (const char* slice : {"3:4", "1:2", "2:3"}) {
        const Outcome r = run("solvane-optimize", std::string("--run apart --runs ") + slice);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    ASSERT_EQ(run("solvane-optimize", "--report apart").status, 0);
    EXPECT_EQ(read("apart/results.csv"), expected);

    // Interrupted: a run's folder missing (its claim left by a worker that was killed), another's
    // work left half made in its claim. Started again, only those two are made; the finished ones
    // stay as they were, and nothing of the workers' is left.
    const auto kept = fs::last_write_time(workdir.path() / "local/runs/0001/summary.json");
    fs::remove_all(workdir.path() / "local/runs/0002");
    // Run 0002 now has an empty claim and no folder; run 0003 has its work inside the claim
    // without a summary. That leaves 0001 and 0004 as the two finished runs expected below.
    fs::create_directory(workdir.path() / "local/runs/.0002.claim.partial");
    fs::create_directory(workdir.path() / "local/runs/.0003.claim.partial");
    fs::rename(workdir.path() / "local/runs/0003", workdir.path() / "local/runs/.0003.claim.partial/run");
    fs::remove(workdir.path() / "local/runs/.0003.claim.partial/run/summary.json");
    const Outcome resumed = run("solvane-optimize", sweep("local", " --workers 2"));
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("4 runs planned, 2 finished already"), std::string::npos) << resumed.err;
    // An unchanged write time shows that the finished run was not made again; equal contents alone
    // would not.
    EXPECT_EQ(fs::last_write_time(workdir.path() / "local/runs/0001/summary.json"), kept);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(workdir.path() / "local/runs")) left.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before the comparison.
    // The list takes hidden entries too, so a claim left behind would show up.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"0001", "0002", "0003", "0004"}));
    EXPECT_EQ(read("local/results.csv"), expected);
}

TEST_F(Optimizer, RefusesWhatItCannotRunWithOneMessageAndStatusTwo) {
    // Makes the folder and a plan in it: the lock needs the first, and the case with other.json is
    // refused because of the second.
    ASSERT_EQ(run("solvane-optimize", sweep("sweep", " --plan-only")).status, 0);
    {
        // Another optimizer holds the folder.
        optimize::FolderLock held(workdir.path() / "sweep");
        // The test process itself holds the lock here. The block ends its life before the cases
        // below, the first of which uses the same folder and expects a different refusal.
        const Outcome r = run("solvane-optimize", sweep("sweep"));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("is in use by another solvane-optimize"), std::string::npos) << r.err;
    }
    write("other.json", R"({"tp1-rr": [2]})");
    // One row for each refusal: the program, its arguments and a piece of the message that tells
    // this refusal from the others.
    const struct {
        std::string program, args, says;
    } cases[] = {
        {"solvane-optimize", "--m1 m1.csv --weights w.json --space other.json --out sweep", "holds another sweep's plan"},
        {"solvane-optimize", "--m1 m1.csv --weights w.json --space bad.json --out fresh", "bad.json: \"tp1-rr\" needs"},
        {"solvane-optimize", "--m1 m1.csv --weights w.json --space space.json --out fresh --objective sharpe", "--objective"},
        {"solvane-optimize", "--m1 m1.csv --weights w.json --space space.json --out fresh --walk-forward 28:7",
         "--walk-forward 28:7 needs 35 whole days"},
        {"solvane-optimize", "--run nowhere", "no plan.json in nowhere"},
        {"solvane-optimize", "--m1 m1.csv --weights w.json --space space.json --out fresh --from 2027-01-01 --to 2027-02-01",
         "no bar of " + (workdir.path() / "m1.csv").string() + " lies between 2027-01-01T00:00 and 2027-02-01T00:00"},
        {"solvane-optimize", "--m1 m1.csv --space space.json --out fresh --frm 2027-01-01", "unknown argument '--frm'"},
        {"solvane-backtest", "--m1 m1.csv --weights w.json --tp1-rr 25 --out x", "--tp1-rr='25' is out of range"},
    };
    // Written after the table but before the loop, which is early enough, as the programs read it
    // when they are run. The 30 is the value refused; a ratio of 2 is accepted elsewhere.
    write("bad.json", R"({"tp1-rr": [2, 30]})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = run(c.program, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind(c.program + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (c.program == "solvane-optimize") {
            // One line, and for a command line it cannot take one more pointing to --help.
            EXPECT_EQ(r.err.find("usage:"), std::string::npos) << r.err;
            EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        }
    }
    // Several cases name this folder as their output. It must not exist afterwards, which shows
    // that a refusal comes before anything is written.
    EXPECT_FALSE(fs::exists(workdir.path() / "fresh"));
}

TEST_F(Optimizer, KilledWithItsWorkersGoneARestartResumesAtOnce) {
    const pid_t optimizer = start(long_sweep("sweep", " --workers 2"), "killed.txt");
    std::vector<pid_t> workers;
    // The ids are kept while the optimizer lives, because once it is gone there is no parent left
    // under which to look the workers up.
    ASSERT_TRUE(eventually([&] { return (workers = children_of(optimizer)).size() == 2; }));
    ::kill(optimizer, SIGKILL);
    EXPECT_EQ(finish(optimizer), 128 + SIGKILL);
    // SIGKILL gives the optimizer no chance to stop its workers, so they have to notice by
    // themselves. They are not children of this test and cannot be waited for, hence the look into
    // /proc.
    for (const pid_t worker : workers) EXPECT_TRUE(eventually([&] { return ended(worker); })) << worker;

    // The folder is free the moment they are gone: the restart takes it, makes the rest and
    // clears what the killed workers left.
    const Outcome again = run("solvane-optimize", long_sweep("sweep", " --workers 2"));
    ASSERT_EQ(again.status, 0) << again.err;
    const auto said = again.err.find(" finished already");
    ASSERT_NE(said, std::string::npos) << again.err;
    const std::string planned = again.err.substr(0, said);
    EXPECT_EQ(planned.rfind("solvane-optimize: 24 runs planned, ", 0), 0u) << again.err;
    // The text before " finished already" ends in the count: from "24 runs planned, 5" the part
    // after the last space is 5. A count of 24 would mean the orphaned workers had completed the
    // sweep.
    EXPECT_LT(std::stoi(planned.substr(planned.rfind(' ') + 1)), 24) << "the workers went on after their optimizer";
    EXPECT_NE(read("sweep/results.csv").find("\n0024,"), std::string::npos);
    EXPECT_EQ(leftovers("sweep"), std::vector<std::string>{});
}

TEST_F(Optimizer, AStopSignalEndsTheSweepWithTheBacktestsStatusAndLeavesNoClaim) {
    // 128 plus the signal's number: 15 gives 143, 1 gives 129 and 2 gives 130.
    const struct {
        int signal, status;
    } cases[] = {{SIGTERM, 143}, {SIGHUP, 129}, {SIGINT, 130}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        // The rounds share one folder, so the second and third resume what the one before left.
        // They also show that a stopped sweep frees its folder, and they need enough runs still to
        // be made, hence the long sweep.
        const pid_t optimizer = start(long_sweep("sweep", " --workers 2"), "stopped.txt");
        ASSERT_TRUE(eventually([&] { return children_of(optimizer).size() == 2; }));
        ::kill(optimizer, c.signal);
        EXPECT_EQ(finish(optimizer), c.status) << read("stopped.txt");
        // The status alone would look the same had the signal simply killed the program; this line
        // shows that it was handled.
        EXPECT_NE(read("stopped.txt").find("solvane-optimize: stopped with "), std::string::npos) << read("stopped.txt");
        EXPECT_EQ(leftovers("sweep"), std::vector<std::string>{});
    }
}

TEST_F(Optimizer, AWorkerThatDiesIsNamedWithItsRun) {
    const pid_t optimizer = start(long_sweep("sweep", " --workers 2"), "died.txt");
    std::vector<pid_t> workers;
    ASSERT_TRUE(eventually([&] { return (workers = children_of(optimizer)).size() == 2; }));
    // The first worker, stopped while it holds a run's claim (its process id in the claim), then killed.
    std::string run;
    // Halts the worker before looking, so that its claim cannot change in between. If it holds
    // none, it is let go on and halted again at the next look; if it does, it stays halted, and
    // the run it holds is still the same when it is killed.
    const auto holds_a_claim = [&] {
        ::kill(workers[0], SIGSTOP);
        for (const auto& name : leftovers("sweep")) {
            const std::string mark = read("sweep/runs/" + name + "/.run");
            // The claim's .run file holds the worker's process id and a newline. From a name such
            // as ".0007.claim.partial" the four characters after the dot are the run, "0007".
            if (name.ends_with(".claim.partial") && mark == std::to_string(workers[0]) + "\n") run = name.substr(1, 4);
        }
        if (run.empty()) ::kill(workers[0], SIGCONT);
        return !run.empty();
    };
    ASSERT_TRUE(eventually(holds_a_claim));
    ::kill(workers[0], SIGKILL);
    EXPECT_EQ(finish(optimizer), 1);
    const std::string err = read("died.txt");
    // "Worker 1" is matched with the first child in the list, so the test relies on the workers
    // being listed in the order they were started.
    EXPECT_NE(err.find("solvane-optimize: worker 1 of 2 (process " + std::to_string(workers[0]) +
                       ") ended by SIGKILL while making run " + run + "\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(leftovers("sweep"), std::vector<std::string>{});
}

TEST_F(Optimizer, OverlappingSlicesAtOnceMakeEachRunOnceAsASweepMadeAlone) {
    ASSERT_EQ(run("solvane-optimize", long_sweep("alone", " --workers 2")).status, 0);
    ASSERT_EQ(run("solvane-optimize", long_sweep("shared", " --plan-only")).status, 0);
    // As a requeued task and a second submission of the same sweep do, beside a local sweep.
    const char* slices[] = {"--run shared --runs 1:24", "--run shared --runs 1:24", "--run shared --runs 9:20"};
    std::vector<pid_t> ids;
    for (std::size_t i = 0; i < std::size(slices); ++i) ids.push_back(start(slices[i], "slice" + std::to_string(i) + ".txt"));
    const Outcome local = run("solvane-optimize", long_sweep("shared", " --workers 2"));
    EXPECT_EQ(local.status, 0) << local.err;
    int made = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string err = read("slice" + std::to_string(i) + ".txt");
        EXPECT_EQ(finish(ids[i]), 0) << err;
        const auto at = err.find(" of the ");
        ASSERT_NE(at, std::string::npos) << err;
        // Goes back from " of the " to the start of that message and skips the 18 characters of
        // "solvane-optimize: "; from "7 of the 24 runs made here" this reads 7.
        made += std::stoi(err.substr(err.rfind("solvane-optimize: ", at) + 18));
    }
    // The local sweep's own runs: those it did not find finished when it started.
    const int local_left = 24 - std::stoi(local.err.substr(local.err.find(" planned, ") + 10));
    // More than 24 would mean that two slices made the same run. The next check is the other side:
    // with 15 made by slices and 21 left to the local sweep, 36 covers the 24, while a sum below
    // 24 would mean a run nobody accounts for.
    EXPECT_LE(made, 24);
    EXPECT_GE(made + local_left, 24);
    ASSERT_EQ(run("solvane-optimize", "--report shared").status, 0);
    EXPECT_EQ(read("shared/results.csv"), read("alone/results.csv"));
    EXPECT_EQ(leftovers("shared"), std::vector<std::string>{});
}

TEST_F(Optimizer, ChangedInputsAreRefusedNamingTheFileUnlessTheSweepStartsOver) {
    ASSERT_EQ(run("solvane-optimize", sweep("sweep", " --plan-only")).status, 0);
    ASSERT_EQ(run("solvane-optimize", "--run sweep --runs 1:2").status, 0);
    const std::string weights = read("w.json");
    // The trailing space leaves the JSON as it was but makes the file one byte longer; the check
    // is on the file, not on what it means.
    write("w.json", weights + " ");  // the same table, another file
    // The three ways into an existing sweep: making a slice, reporting and starting the sweep
    // again. Each has to refuse before it does anything.
    for (const std::string& args : std::vector<std::string>{"--run sweep --runs 3:4", "--report sweep", sweep("sweep")}) {
        SCOPED_TRACE(args);
        const Outcome r = run("solvane-optimize", args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("solvane-optimize: " + (workdir.path() / "w.json").string() + " has changed since the sweep "
                              "was planned (" + std::to_string(weights.size()) + " bytes then, " +
                              std::to_string(weights.size() + 1) + " bytes now)", 0), 0u) << r.err;
    }
    // Run 3 was in the refused slice, so its absence shows that nothing was made from the changed
    // file.
    EXPECT_FALSE(fs::exists(workdir.path() / "sweep/runs/0003"));
    const Outcome over = run("solvane-optimize", sweep("sweep", " --start-over"));
    ASSERT_EQ(over.status, 0) << over.err;
    EXPECT_NE(over.err.find("4 runs planned, 0 finished already"), std::string::npos) << over.err;
    // Starting over moves the earlier runs aside instead of deleting them; run 0002, made before
    // the change, is still there.
    EXPECT_TRUE(fs::exists(workdir.path() / "sweep/runs-before-1/0002/summary.json"));
    EXPECT_EQ(run("solvane-optimize", "--run sweep").status, 0);  // the plan holds the new digests
}

// A history given as two files, out of order: the plan lists them in time order with a stamp each,
// best.json's command repeats --m1 for each and makes the run again, and a changed one is named.
TEST_F(Optimizer, AHistoryInSeveralFilesIsStampedFileByFileAndRepeatedInTheBestCommand) {
    const std::string csv = read("m1.csv");
    // The position just after the newline, so the split falls between two lines: fri.csv keeps the
    // header and everything before Monday, and mon.csv gets a copy of the header in front of the
    // rest.
    const std::size_t monday = csv.find("\n2026-12-14") + 1;
    write("fri.csv", csv.substr(0, monday));
    write("mon.csv", csv.substr(0, csv.find('\n') + 1) + csv.substr(monday));
    write("one.json", R"({"expiry": [30]})");
    const Outcome r = run("solvane-optimize", "--m1 mon.csv --m1 fri.csv --weights w.json" + kPeriod +
                                                  " --space one.json --min-legs 0 --out sweep");
    ASSERT_EQ(r.status, 0) << r.err;
    const core::Json plan = core::json_parse(read("sweep/plan.json"));
    const std::string fri = (workdir.path() / "fri.csv").string(), mon = (workdir.path() / "mon.csv").string();
    // Friday comes first although it was given second. The plan holds full paths, while a run's
    // summary, checked below, holds the bare file names.
    EXPECT_EQ(plan["history"]["m1"], core::Json::array({fri, mon}));
    ASSERT_EQ(plan["inputs"]["m1"].size(), 2u);
    EXPECT_EQ(plan["inputs"]["m1"][1]["file"], mon);
    EXPECT_EQ(plan["inputs"]["m1"][1]["bytes"], fs::file_size(workdir.path() / "mon.csv"));
    EXPECT_EQ(plan["inputs"]["weights"]["file"], (workdir.path() / "w.json").string());  // one file: as before

    const std::string command = core::json_parse(read("sweep/best.json"))["command"];
    EXPECT_EQ(command.rfind("solvane-backtest --m1 " + fri + " --m1 " + mon + " --from ", 0), 0u) << command;
    const Outcome again = run("solvane-backtest", command.substr(17) + " --out again");
    ASSERT_EQ(again.status, 0) << again.err;
    auto made = summary("sweep/runs/0001");
    EXPECT_EQ(made["settings"]["m1"], core::Json::array({"fri.csv", "mon.csv"}));
    EXPECT_EQ(summary("again"), made);

    // An empty line at the end adds no bar, but it changes the file, and the message has to name
    // this one of the two.
    write("mon.csv", csv.substr(0, csv.find('\n') + 1) + csv.substr(monday) + "\n");
    const Outcome changed = run("solvane-optimize", "--report sweep");
    EXPECT_EQ(changed.status, 2);
    EXPECT_EQ(changed.err.rfind("solvane-optimize: " + mon + " has changed since the sweep was planned", 0), 0u)
        << changed.err;
}

TEST_F(Optimizer, ADamagedRunIsNamedLeftOutOfTheReportThenSetAsideAndMadeAgain) {
    ASSERT_EQ(run("solvane-optimize", sweep("sweep", " --workers 1")).status, 0);
    const std::string expected = read("sweep/results.csv");
    // JSON cut off in the middle, as a damaged summary that is there but cannot be parsed.
    write("sweep/runs/0002/summary.json", "{\"overall\": ");
    const Outcome report = run("solvane-optimize", "--report sweep");
    // A damaged run does not make the report fail: it is named, its row is missing, and the others
    // are still ranked.
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_NE(report.err.find("solvane-optimize: run 0002 is damaged and left out: cannot read "), std::string::npos)
        << report.err;
    EXPECT_EQ(read("sweep/results.csv").find("\n0002,"), std::string::npos);
    EXPECT_NE(read("sweep/results.csv").find("\n0003,"), std::string::npos);

    const Outcome again = run("solvane-optimize", "--run sweep --runs 2:2");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("solvane-optimize: run 0002 was damaged: set aside in "), std::string::npos) << again.err;
    EXPECT_NE(again.err.find("solvane-optimize: 1 of the 1 runs made here"), std::string::npos) << again.err;
    // The damaged folder is kept under its run's number with its contents untouched, which leaves
    // the place in runs free for the new one.
    EXPECT_EQ(read("sweep/damaged/0002/summary.json"), "{\"overall\": ");
    ASSERT_EQ(run("solvane-optimize", "--report sweep").status, 0);
    EXPECT_EQ(read("sweep/results.csv"), expected);
}

// A plan edited by hand is refused as the same setting on the command line is.
TEST_F(Optimizer, APlansSharedSettingsAreCheckedAsTheOptionsAre) {
    ASSERT_EQ(run("solvane-optimize", sweep("sweep", " --plan-only")).status, 0);
    const std::string plan = read("sweep/plan.json");
    // `section` is null for a key at the top level of the plan. `option` is the same bad value on
    // the command line; 1e9 is written as 1000000000.0 there because both messages have to quote
    // the value alike.
    const struct {
        const char* section;
        const char* key;
        core::Json value;
        std::string option;
    } cases[] = {
        {"base", "balance", -5, "--balance -5"},
        {"base", "server-offset", 99, "--server-offset 99"},
        {"base", "server-dst", "uk", "--server-dst uk"},
        {"base", "lot-tp1", 1e9, "--lot-tp1 1000000000.0"},
        {"base", "expiry", -1, "--expiry -1"},
        {nullptr, "from", "garbage", "--from garbage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        // Parsed afresh from the original text each time, so a case does not carry the bad values
        // of those before it.
        core::Json edited = core::json_parse(plan);
        (c.section ? edited[c.section] : edited)[c.key] = c.value;
        write("sweep/plan.json", core::json_indented(edited));
        const Outcome refused = run("solvane-optimize", "--run sweep");
        const Outcome option = run("solvane-optimize", sweep("other", " " + c.option));
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(option.status, 2);
        // The first line without the 18 characters of the program's name begins with the option.
        // The refusal of the plan may say more around it, so this part is searched for in it
        // rather than compared with the whole.
        const std::string message = option.err.substr(0, option.err.find('\n'));
        ASSERT_EQ(message.rfind("solvane-optimize: --", 0), 0u) << option.err;
        EXPECT_NE(refused.err.find(message.substr(18)), std::string::npos) << refused.err << " / " << message;
        // The plan is checked before any run is begun, so the refused sweep has not even made its
        // runs folder.
        EXPECT_FALSE(fs::exists(workdir.path() / "sweep/runs"));
    }
}

}  // namespace
}  // namespace solvane
