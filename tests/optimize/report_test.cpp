// The sweep's page and its files show what the runs hold, escaped.
#include <gtest/gtest.h>

#include "optimize/report.h"
#include "optimize/results.h"

namespace solvane::optimize {
namespace {

TEST(SweepReport, EveryTextFromThePlanAndTheRunsIsEscaped) {
    Plan plan;
    plan.base.m1 = "/data/<script>alert(1)</script>&.csv";
    plan.base.from = "2026-04-01T00:00\"><img src=x>";
    plan.space = core::json_parse(R"({"tp1-rr": [2, 3], "expiry": [30]})");
    plan.min_legs = 0;
    plan.runs = plan_runs({{{"tp1-rr", core::Json(2)}, {"expiry", core::Json(30)}},
                           {{"tp1-rr", core::Json(3)}, {"expiry", core::Json(30)}}},
                          std::nullopt, 0, 0);
    std::vector<Row> rows(2);
    for (int i = 0; i < 2; ++i) {
        rows[i].run = &plan.runs[i];
        rows[i].legs = 10 + i;
        rows[i].profit_factor = 1.0 + i;
    }
    core::Json best = core::Json::object();
    best["id"] = "0002";
    best["settings"] = core::json_parse(R"({"tp1-rr": 3})");
    best["command"] = "solvane-backtest --m1 '/data/<script>alert(1)</script>&.csv'";
    bool painted = false;
    const std::string page = report_html(plan, rows, best, [&](const std::string&, const std::vector<NamedCurve>& curves) {
        painted = true;
        EXPECT_EQ(curves.front().name, "0002");  // the best ten, best first
        return std::string("\x89PNG");
    });
    EXPECT_TRUE(painted);
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_EQ(page.find("<img src=x>"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;&amp;.csv"), std::string::npos);
    EXPECT_NE(page.find("data:image/png;base64,iVBORw=="), std::string::npos);
    // Ranked best first; the heat map of the two varied settings.
    EXPECT_LT(page.find("<td class=\"l\">0002</td>"), page.find("<td class=\"l\">0001</td>"));
    EXPECT_NE(page.find("tp1-rr \\ expiry"), std::string::npos);

    const std::string csv = results_csv(plan, rows);
    EXPECT_EQ(csv,
              "id,tp1-rr,expiry,legs,win_rate,net_pips,profit,profit_factor,max_drawdown,average_r,longest_losing_streak,"
              "objective\n0001,2,30,10,0.0,0.0,0.0,1.0,0.0,,0,1.0\n0002,3,30,11,0.0,0.0,0.0,2.0,0.0,,0,2.0\n");
}

TEST(SweepReport, ACommandLineReadsBackAsItsArguments) {
    EXPECT_EQ(shell_line({"solvane-backtest", "--m1", "/data/m1 file.csv", "--weights", "it's.json", "--tp1-rr", "2.0"}),
              "solvane-backtest --m1 '/data/m1 file.csv' --weights 'it'\\''s.json' --tp1-rr 2.0");
}

}  // namespace
}  // namespace solvane::optimize
