// Walk-forward: the windows of a period, and a choice made from the days before the tested ones.
#include <gtest/gtest.h>

#include "optimize/plan.h"
#include "optimize/results.h"

namespace solvane::optimize {
namespace {

// Turns a minute into seconds, so the differences below are in units of 86400 a day. The text must
// parse, because the optional is dereferenced unchecked.
std::int64_t at(const std::string& minute) { return *parse_minute(minute); }

// Two combinations of one setting, the smallest space in which a window has a choice to make.
std::vector<Combination> two_settings() {
    return {{{"tp1-rr", core::Json(2)}}, {{"tp1-rr", core::Json(3)}}};
}

TEST(WalkForward, WindowsTestDaysTheyDidNotChooseOnAndNeverTestADayTwice) {
    // 2026-03-02 (a Monday) 00:00 to 2026-05-03 23:59: 63 days.
    const auto runs = plan_runs(two_settings(), WalkForward{28, 7}, at("2026-03-02T00:00"), at("2026-05-03T23:59"));
    // The pointers refer to elements of runs, which is const and outlives the map.
    std::map<int, std::vector<const PlannedRun*>> windows;
    for (const auto& r : runs) windows[r.window].push_back(&r);
    // The first 28 days are only trained on, and the remaining 35 hold five tests of 7 days.
    ASSERT_EQ(windows.size(), 5u);  // tests from day 29 in steps of 7 while they fit: 29-35 ... 57-63
    std::int64_t previous_test_end = 0;
    for (const auto& [window, parts] : windows) {
        SCOPED_TRACE(window);
        ASSERT_EQ(parts.size(), 5u);  // two train, two test, one default
        std::int64_t train_from = 0, train_to = 0, test_from = 0, test_to = 0;
        for (const auto* r : parts) {
            if (r->part == "train") train_from = at(*r->from), train_to = at(*r->to);
            if (r->part == "test" || r->part == "default") {
                // Zero means no test run seen yet. From the second on, test and default runs must
                // start at the same minute, or their results would not be comparable.
                if (test_from) {
                    EXPECT_EQ(at(*r->from), test_from);
                }
                test_from = at(*r->from), test_to = at(*r->to);
            }
        }
        EXPECT_EQ(test_from - train_from, 28 * 86400);
        EXPECT_LT(train_to, test_from);  // the last chosen minute lies before the first tested one
        // Both ends are inclusive minutes: a week starting at 00:00 ends at 23:59 on its seventh
        // day, 60 seconds short of 7 full days. The next window therefore starts 60 seconds after
        // this end.
        EXPECT_EQ(test_to - test_from, 7 * 86400 - 60);
        if (previous_test_end) {
            EXPECT_EQ(test_from, previous_test_end + 60);  // test days follow on, no overlap
        }
        previous_test_end = test_to;
    }
    EXPECT_EQ(runs.front().id, "0001");
    // Ids count on across windows: 5 windows of 5 runs end at 0025.
    EXPECT_EQ(runs.back().id, "0025");
    EXPECT_EQ(*runs.back().to, "2026-05-03T23:59");

    // This period covers 33 days and one minute, less than the 35 that one window needs. That is
    // an error and not an empty plan.
    EXPECT_THROW(plan_runs(two_settings(), WalkForward{28, 7}, at("2026-03-02T00:00"), at("2026-04-04T00:00")),
                 std::invalid_argument);
}

// A finished run's row with the given figures.
Row row(const PlannedRun& run, int legs, double pf, double pips) {
    Row r;
    // The row keeps a pointer, so the run must outlive it and must not move.
    r.run = &run;
    r.legs = legs;
    r.profit_factor = pf;
    r.net_pips = pips;
    // With a gross loss of 1, the gross figures divide to the same profit factor as the one given.
    r.gross_profit = pf;
    r.gross_loss = 1;
    return r;
}

TEST(WalkForward, TheChoiceReadsTheTrainDaysOnly) {
    Plan plan;
    plan.walk_forward = WalkForward{28, 7};
    plan.min_legs = 30;
    // These are 42 days: 28 to train on and two tests of 7. The runs must be in place before any
    // row is made, since the rows point into this vector.
    plan.runs = plan_runs(two_settings(), plan.walk_forward, at("2026-03-02T00:00"), at("2026-04-12T23:59"));
    ASSERT_EQ(plan.runs.size(), 10u);  // two windows
    // Window 1: tp1-rr 2 wins its train days; window 2: tp1-rr 3 wins, tp1-rr 2 has too few legs.
    const auto make_rows = [&](double test_pf_2, double test_pf_3) {
        std::vector<Row> rows;
        for (const auto& r : plan.runs) {
            // The default run has no settings, so the empty check has to come before the index.
            const bool two = !r.settings.empty() && r.settings[0].second == 2;
            if (r.part == "train" && r.window == 1) rows.push_back(row(r, 40, two ? 1.5 : 1.2, 0));
            // Here tp1-rr 2 has by far the better factor, 9.0 against 1.1, but its 10 legs are
            // under the minimum of 30. All train rows have 0 pips, so pips cannot decide.
            if (r.part == "train" && r.window == 2) rows.push_back(row(r, two ? 10 : 40, two ? 9.0 : 1.1, 0));
            if (r.part == "test") rows.push_back(row(r, 40, two ? test_pf_2 : test_pf_3, two ? 5 : 7));
            if (r.part == "default") rows.push_back(row(r, 40, 1.0, 1));
        }
        return rows;
    };
    // The first pair makes tp1-rr 3 the better one on the test days and the second pair makes it
    // tp1-rr 2. A choice that looked at test results would change between the two.
    for (const auto& [pf2, pf3] : {std::pair{0.5, 3.0}, std::pair{4.0, 0.1}}) {
        SCOPED_TRACE(pf2);
        // Whatever the test days did, the same settings are chosen and their test run is the one shown.
        const auto rows = make_rows(pf2, pf3);
        const auto windows = walk_forward(plan, rows);
        ASSERT_EQ(windows.size(), 2u);
        EXPECT_EQ(windows[0].best_train->run->settings[0].second, 2);
        EXPECT_EQ(windows[1].best_train->run->settings[0].second, 3);
        EXPECT_EQ(windows[0].chosen_test->run->part, "test");
        EXPECT_EQ(windows[0].chosen_test->run->settings, windows[0].best_train->run->settings);
        // The chosen run's result is reported even when it is the poor one, 0.1 in the second
        // pair.
        EXPECT_EQ(windows[1].chosen_test->profit_factor, pf3);
        EXPECT_TRUE(windows[1].default_test->run->settings.empty());
        EXPECT_LT(at(windows[0].train_to), at(windows[0].test_from));
        // Window 1 contributes the 5 pips of tp1-rr 2 and window 2 the 7 of tp1-rr 3.
        EXPECT_EQ(stitch({windows[0].chosen_test, windows[1].chosen_test}).net_pips, 12.0);
    }
}

TEST(Ranking, RunsWithTooFewLegsRankLastWhateverTheirObjective) {
    PlannedRun a{"0001", {}, {}, {}, 0, ""}, b{"0002", {}, {}, {}, 0, ""}, c{"0003", {}, {}, {}, 0, ""};
    std::vector<Row> rows{row(a, 5, 9.0, 900), row(b, 31, 1.1, 10), row(c, 30, 1.3, 5)};
    // The result holds indexes into rows, best first. Row c has exactly 30 legs and still
    // qualifies, so the minimum is inclusive, while row a goes last despite its 9.0.
    EXPECT_EQ(rank(rows, "profit_factor", 30), (std::vector<std::size_t>{2, 1, 0}));
    EXPECT_EQ(rank(rows, "net_pips", 30), (std::vector<std::size_t>{1, 2, 0}));
    // With a minimum of 0 no row is held back, and a leads with its 900 pips.
    EXPECT_EQ(rank(rows, "net_pips", 0), (std::vector<std::size_t>{0, 1, 2}));
    // No losing deal: the best profit factor there is.
    rows[1].profit_factor.reset();
    // A gross loss of 0 leaves no finite ratio, so the factor is empty. It must still rank above
    // the 1.3 of row c instead of counting as zero.
    rows[1].gross_loss = 0;
    EXPECT_EQ(rank(rows, "profit_factor", 30).front(), 1u);
}

TEST(Plan, ReadsBackWhatItWrote) {
    Plan plan;
    plan.base.m1 = {"/data/m1 2018.csv", "/data/m1 2019.csv"};
    plan.base.others["h1"] = {"/data/h1.csv"};
    plan.base.weights = "/w.json";
    plan.base.from = "2026-03-02T00:00";
    plan.base.limit_only = true;
    plan.space = core::json_parse(R"({"tp1-rr": [2, 3]})");
    plan.objective = "net_pips";
    plan.walk_forward = WalkForward{28, 7};
    plan.runs = plan_runs(two_settings(), plan.walk_forward, at("2026-03-02T00:00"), at("2026-04-12T23:59"));
    // The first size does not fit in 32 bits, so a narrower type on the way through JSON would
    // show.
    plan.inputs["m1"] = {InputStamp{"/data/m1 2018.csv", 5'000'000'000, std::string(64, 'a')},
                         InputStamp{"/data/m1 2019.csv", 7, std::string(64, 'b')}};
    plan.inputs["weights"] = {InputStamp{"/w.json", 9, std::string(64, 'c')}};
    // Comparing JSON with JSON cannot reveal a field that the writer leaves out, so the inputs are
    // also compared directly on the next line.
    EXPECT_EQ(to_json(plan_from_json(to_json(plan))), to_json(plan));
    EXPECT_EQ(plan_from_json(to_json(plan)).inputs, plan.inputs);
    // A history of one file keeps the form plans had before lists: a path, and one stamp.
    const auto j = to_json(plan);
    EXPECT_EQ(j["history"]["m1"], core::Json::array({"/data/m1 2018.csv", "/data/m1 2019.csv"}));
    EXPECT_EQ(j["history"]["h1"], "/data/h1.csv");
    EXPECT_EQ(j["inputs"]["m1"].size(), 2u);
    EXPECT_EQ(j["inputs"]["weights"]["file"], "/w.json");
    // A history must name at least one file, and by path: an empty list and a number are both
    // refused.
    for (const auto& empty : {core::Json::array(), core::Json(3)}) {
        core::Json bad = j;
        bad["history"]["m1"] = empty;
        EXPECT_THROW(plan_from_json(bad), std::invalid_argument);
    }
    core::Json bad = to_json(plan);
    // The plan's space varies tp1-rr alone, yet this run now also claims an expiry.
    bad["runs"][0]["settings"]["expiry"] = 1;
    EXPECT_THROW(plan_from_json(bad), std::invalid_argument);
    bad = to_json(plan);
    // An id is also the name of a folder under runs, and this one would lead out of it. The plan
    // is rebuilt first, so the bad id is its only fault.
    bad["runs"][0]["id"] = "../x";
    EXPECT_THROW(plan_from_json(bad), std::invalid_argument);
}

}  // namespace
}  // namespace solvane::optimize
