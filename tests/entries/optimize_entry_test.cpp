// solvane-optimize as a trader runs it: the built program over a small history, against
// solvane-backtest runs of the same settings.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

const std::string kPeriod = " --from 2026-12-11T09:00 --to 2026-12-11T21:00";

struct Outcome {
    int status = -1;
    std::string err;
};

class Optimizer : public ::testing::Test {
protected:
    void SetUp() override {
        write("m1.csv", testing::synthetic_m1_history_csv());
        core::Json table = core::Json::object();
        for (const char* module : {"trend", "bos", "choch", "ob", "fvg", "liquidity", "premium"})
            table[module] = core::Json{{"H1", 20}, {"M15", 15}, {"M5", 10}, {"M1", 5}};
        write("w.json", core::json_indented(table));
        write("space.json", R"({"tp1-rr": [1, 3], "weights.trend": [20, 5], "expiry": [30]})");
    }

    static fs::path program(const std::string& name) {
        const char* dir = std::getenv("SOLVANE_BIN_DIR");
        return fs::absolute(fs::path(dir ? dir : ".") / name);
    }

    Outcome run(const std::string& name, const std::string& arguments) const {
        const std::string command = "cd '" + workdir.path().string() + "' && timeout 120 '" + program(name).string() +
                                    "' " + arguments + " > out.txt 2> err.txt";
        const int raw = std::system(command.c_str());
        Outcome r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.err = core::read_file(workdir.path() / "err.txt").value_or("");
        return r;
    }

    void write(const std::string& name, const std::string& text) const {
        std::ofstream(workdir.path() / name, std::ios::binary) << text;
    }
    std::string read(const std::string& name) const { return core::read_file(workdir.path() / name).value_or(""); }

    // summary.json without its wall time.
    core::Json summary(const std::string& folder) const {
        core::Json j = core::json_parse(read(folder + "/summary.json"));
        j.erase("wall_seconds");
        return j;
    }

    std::string sweep(const std::string& out, const std::string& more = "") const {
        return "--m1 m1.csv --weights w.json" + kPeriod + " --space space.json --min-legs 0 --out " + out + more;
    }

    testing::TempWorkdir workdir;
};

TEST_F(Optimizer, EveryRunEqualsTheBacktestOfItsSettingsAndTheBestCommandReproducesItsRow) {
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
        const std::string args = "--m1 m1.csv --weights sweep/runs/" + id + "/weights.json" + kPeriod +
                                 " --tp1-rr " + core::json_inline(s["tp1-rr"]) + " --expiry 30 --out bt" + id;
        const Outcome b = run("solvane-backtest", args);
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(summary("sweep/runs/" + id), summary("bt" + id));
        EXPECT_EQ(read("sweep/runs/" + id + "/trade_history.jsonl"), read("bt" + id + "/trade_history.jsonl"));
        traded += summary("bt" + id)["overall"]["trades"].get<int>() > 0;
    }
    EXPECT_GT(traded, 0);  // the comparison saw trades

    // best.json: the row of the ranking's first run, and a command line that makes it again.
    const core::Json best = core::json_parse(read("sweep/best.json"));
    const std::string csv = read("sweep/results.csv");
    EXPECT_EQ(csv.rfind("id,tp1-rr,weights.trend,expiry,legs,win_rate,net_pips,profit,profit_factor,max_drawdown,"
                        "average_r,longest_losing_streak,objective\n0001,1,20,30,", 0), 0u) << csv;
    std::string command = best["command"];
    ASSERT_EQ(command.rfind("solvane-backtest ", 0), 0u);
    const Outcome again = run("solvane-backtest", command.substr(17) + " --out again");
    ASSERT_EQ(again.status, 0) << again.err;
    const core::Json repeated = summary("again");
    EXPECT_EQ(repeated["overall"]["trades"], best["result"]["legs"]);
    EXPECT_EQ(repeated["profit"], best["result"]["profit"]);
    EXPECT_EQ(repeated["overall"]["pips"], best["result"]["net_pips"]);
    EXPECT_EQ(core::json_parse(read("sweep/best_weights.json")), best["weights"]);
    EXPECT_NE(read("sweep/report.html").find("Xếp hạng"), std::string::npos);
}

TEST_F(Optimizer, SlicesMadeApartAndAResumedSweepGiveTheSameResults) {
    ASSERT_EQ(run("solvane-optimize", sweep("local", " --workers 1")).status, 0);
    const std::string expected = read("local/results.csv");

    // As a cluster makes it: the plan, slices of runs in any order, the report.
    ASSERT_EQ(run("solvane-optimize", sweep("apart", " --plan-only")).status, 0);
    EXPECT_FALSE(fs::exists(workdir.path() / "apart/runs/0001"));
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
    fs::create_directory(workdir.path() / "local/runs/.0002.claim.partial");
    fs::create_directory(workdir.path() / "local/runs/.0003.claim.partial");
    fs::rename(workdir.path() / "local/runs/0003", workdir.path() / "local/runs/.0003.claim.partial/run");
    fs::remove(workdir.path() / "local/runs/.0003.claim.partial/run/summary.json");
    const Outcome resumed = run("solvane-optimize", sweep("local", " --workers 2"));
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("4 runs planned, 2 finished already"), std::string::npos) << resumed.err;
    EXPECT_EQ(fs::last_write_time(workdir.path() / "local/runs/0001/summary.json"), kept);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(workdir.path() / "local/runs")) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"0001", "0002", "0003", "0004"}));
    EXPECT_EQ(read("local/results.csv"), expected);
}

TEST_F(Optimizer, RefusesWhatItCannotRunWithOneMessageAndStatusTwo) {
    ASSERT_EQ(run("solvane-optimize", sweep("sweep", " --plan-only")).status, 0);
    {
        // Another optimizer holds the folder.
        optimize::FolderLock held(workdir.path() / "sweep");
        const Outcome r = run("solvane-optimize", sweep("sweep"));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("is in use by another solvane-optimize"), std::string::npos) << r.err;
    }
    write("other.json", R"({"tp1-rr": [2]})");
    const struct {
        std::string program, args, says;
    } cases[] = {
        {"solvane-optimize", "--m1 m1.csv --weights w.json --space other.json --out sweep", "holds another sweep's plan"},
        {"solvane-optimize", "--m1 m1.csv --weights w.json --space bad.json --out fresh", "bad.json: \"tp1-rr\" needs"},
        {"solvane-optimize", "--m1 m1.csv --weights w.json --space space.json --out fresh --objective sharpe", "--objective"},
        {"solvane-optimize", "--m1 m1.csv --weights w.json --space space.json --out fresh --walk-forward 28:7",
         "--walk-forward 28:7 needs 35 whole days"},
        {"solvane-optimize", "--run nowhere", "no plan.json in nowhere"},
        {"solvane-backtest", "--m1 m1.csv --weights w.json --tp1-rr 25 --out x", "--tp1-rr='25' is out of range"},
    };
    write("bad.json", R"({"tp1-rr": [2, 30]})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome r = run(c.program, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind(c.program + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(workdir.path() / "fresh/plan.json"));
}

}  // namespace
}  // namespace solvane
