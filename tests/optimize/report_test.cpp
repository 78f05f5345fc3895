// The sweep's page and its files show what the runs hold, escaped.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/files.h"
#include "core/numfmt.h"
#include "optimize/report.h"
#include "optimize/results.h"
#include "support/environment.h"

namespace solvane::optimize {
namespace {

// The rows of a sweep whose runs are all whole.
std::vector<Row> finished_rows(const std::filesystem::path& dir, const Plan& plan) {
    std::vector<DamagedRun> damaged;
    auto rows = read_rows(dir, plan, damaged);
    // An ASSERT cannot be used in a function that returns a value, so damage is reported here and
    // the rows still go back to the caller.
    EXPECT_TRUE(damaged.empty());
    return rows;
}

// Hostile text goes in through the data path, the start date and the command of the best run. The
// page must show it escaped, not drop it.
TEST(SweepReport, EveryTextFromThePlanAndTheRunsIsEscaped) {
    Plan plan;
    plan.base.m1 = {"/data/<script>alert(1)</script>&.csv"};
    // The quote and bracket come first so that, unescaped, the text would close an attribute and
    // its tag and start an element of its own.
    plan.base.from = "2026-04-01T00:00\"><img src=x>";
    plan.space = core::json_parse(R"({"tp1-rr": [2, 3], "expiry": [30]})");
    plan.min_legs = 0;
    // Ids follow the position in the list, so the two combinations become 0001 and 0002.
    plan.runs = plan_runs({{{"tp1-rr", core::Json(2)}, {"expiry", core::Json(30)}},
                           {{"tp1-rr", core::Json(3)}, {"expiry", core::Json(30)}}},
                          std::nullopt, 0, 0);
    std::vector<Row> rows(2);
    for (int i = 0; i < 2; ++i) {
        // A row points at its run and holds no copy, so plan.runs must not grow or be replaced
        // while the rows are in use.
        rows[i].run = &plan.runs[i];
        rows[i].legs = 10 + i;
        // 1.0 and then 2.0, so the second run has to rank above the first and plan order differs
        // from rank order.
        rows[i].profit_factor = 1.0 + i;
    }
    // Built by hand and not by best_json, so that the command can carry the script text as well.
    core::Json best = core::Json::object();
    best["id"] = "0002";
    best["settings"] = core::json_parse(R"({"tp1-rr": 3})");
    best["command"] = "solvane-backtest --m1 '/data/<script>alert(1)</script>&.csv'";
    // The check inside the painter would pass unnoticed if the painter were never called; this
    // flag rules that out.
    bool painted = false;
    const std::string page = report_html(plan, rows, best, [&](const std::string&, const std::vector<NamedCurve>& curves) {
        painted = true;
        EXPECT_EQ(curves.front().name, "0002");  // the best ten, best first
        // Four bytes, 89 50 4E 47, which are iVBORw== in base64. The page check below looks for
        // exactly that.
        return std::string("\x89PNG");
    });
    EXPECT_TRUE(painted);
    // This also means the page can have no bare <script> tag of its own.
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_EQ(page.find("<img src=x>"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;&amp;.csv"), std::string::npos);
    EXPECT_NE(page.find("data:image/png;base64,iVBORw=="), std::string::npos);
    // Ranked best first; the heat map of the two varied settings.
    EXPECT_LT(page.find("<td class=\"l\">0002</td>"), page.find("<td class=\"l\">0001</td>"));
    EXPECT_NE(page.find("tp1-rr \\ expiry"), std::string::npos);

    const std::string csv = results_csv(plan, rows);
    // Rows stay in plan order here, 0001 first, although the page ranks 0002 first. An average R
    // that is not known leaves its field empty, and the objective repeats the profit factor.
    EXPECT_EQ(csv,
              "id,tp1-rr,expiry,legs,win_rate,net_pips,profit,profit_factor,max_drawdown,average_r,longest_losing_streak,"
              "objective\n0001,2,30,10,0.0,0.0,0.0,1.0,0.0,,0,1.0\n0002,3,30,11,0.0,0.0,0.0,2.0,0.0,,0,2.0\n");
}

TEST(SweepReport, ACommandLineReadsBackAsItsArguments) {
    // Only arguments with a blank or an apostrophe are quoted. An apostrophe cannot stand within
    // single quotes, so the quote is closed, an escaped apostrophe added and the quote opened
    // again.
    EXPECT_EQ(shell_line({"solvane-backtest", "--m1", "/data/m1 file.csv", "--weights", "it's.json", "--tp1-rr", "2.0"}),
              "solvane-backtest --m1 '/data/m1 file.csv' --weights 'it'\\''s.json' --tp1-rr 2.0");
}


// ---- A small sweep on disk, and its page read back as a reader reads it ----------------------

struct Leg {
    const char* result;  // WIN, LOSS or BREAKEVEN
    double pips;         // the money of its deal is the same number in USD
    // Divides the pips to give the leg's R, so it must not be zero.
    double risk_pips;    // entry to stop-loss
};

// A finished run's folder as a worker leaves it: summary.json, balance.json, trade_history.jsonl.
void write_run(const std::filesystem::path& dir, const std::string& id, const std::vector<Leg>& legs) {
    // All three files come from one pass over the legs, so their figures agree with each other and
    // a test can check the page against any of them.
    const auto folder = dir / "runs" / id;
    std::filesystem::create_directories(folder);
    int wins = 0, losses = 0, breakevens = 0, streak = 0, longest = 0;
    // The peak starts at the opening balance, so that a loss on the very first leg already counts
    // as drawdown.
    double pips = 0, gross_profit = 0, gross_loss = 0, balance = 1000, peak = 1000, drawdown = 0, r_sum = 0;
    core::Json points = core::Json::array();
    std::string history;
    int minute = 0;
    for (const Leg& leg : legs) {
        const std::string result = leg.result;
        wins += result == "WIN", losses += result == "LOSS", breakevens += result == "BREAKEVEN";
        // A breakeven ends a losing streak just as a win does: LOSS, BREAKEVEN, LOSS has a longest
        // streak of 1.
        streak = result == "LOSS" ? streak + 1 : 0;
        longest = std::max(longest, streak);
        pips += leg.pips;
        r_sum += leg.pips / leg.risk_pips;
        // One pip is 0.1 of price and the stop lies below the entry: a risk of 10 pips puts sl at
        // 1999.0. Whoever reads the risk back has to divide by the same 0.1.
        core::Json line = {{"entry_price", 2000.0}, {"sl", 2000.0 - leg.risk_pips * 0.1}, {"pips", leg.pips},
                           {"result", result}, {"closed_at", "2026-03-02T10:" + std::to_string(10 + minute) + ":00"}};
        history += core::json_inline(line) + "\n";
        // A breakeven is in the history and the counts but moves no money, so it adds no balance
        // point and does not advance the minute. WIN, LOSS, BREAKEVEN, WIN close at 10:10, 10:11,
        // 10:12 and 10:12, with points at 10:10, 10:11 and 10:12.
        if (leg.pips == 0) continue;
        (leg.pips > 0 ? gross_profit : gross_loss) += std::abs(leg.pips);
        balance += leg.pips;
        // The peak is raised before the drawdown is taken, so a new high gives 0 and never a
        // negative figure.
        peak = std::max(peak, balance);
        drawdown = std::max(drawdown, peak - balance);
        points.push_back(core::Json::array({"2026-03-02T10:" + std::to_string(10 + minute++) + ":00", balance}));
    }
    core::Json overall = {{"trades", legs.size()}, {"wins", wins}, {"losses", losses}, {"breakevens", breakevens},
                          {"win_rate", win_rate_of(wins, losses)}, {"pips", pips}};
    // The profit factor is null without a losing leg and the average R null without any leg, since
    // either would divide by zero. Both are rounded to two places, as in 50 / 10 = 5.0, while
    // balance.json keeps the gross sums unrounded.
    core::Json summary = {{"overall", overall},
                          {"profit", balance - 1000},
                          {"profit_factor", gross_loss > 0 ? core::Json(core::round_to(gross_profit / gross_loss, 2)) : core::Json()},
                          {"max_drawdown_money", drawdown},
                          {"average_r", legs.empty() ? core::Json() : core::Json(core::round_to(r_sum / legs.size(), 2))},
                          {"longest_losing_streak", longest}};
    core::write_file_atomic(folder / "summary.json", core::json_indented(summary));
    core::write_file_atomic(folder / "balance.json",
                            core::json_inline({{"opening_balance", 1000.0}, {"gross_profit", gross_profit},
                                               {"gross_loss", gross_loss}, {"balance", points}}));
    core::write_file_atomic(folder / "trade_history.jsonl", history);
}

// A page's table by its id: each row's attributes and its cells' texts (tags dropped, entities read).
struct PageRow {
    // What stands between <tr and its closing bracket, such as data-window="1" data-part="train".
    std::string attributes;
    std::vector<std::string> cells;
};
// The text between `open` and `close` from `at` on, moving `at` past it; none when absent.
std::optional<std::string> between(const std::string& text, std::size_t& at, const std::string& open, const std::string& close) {
    // When either mark is missing, `at` stays where it was. After a hit it lies behind the closing
    // mark, which is what lets a caller loop through the rows until none is left.
    const auto start = text.find(open, at);
    if (start == std::string::npos) return std::nullopt;
    const auto end = text.find(close, start + open.size());
    if (end == std::string::npos) return std::nullopt;
    at = end + close.size();
    return text.substr(start + open.size(), end - start - open.size());
}

std::string plain_text(const std::string& html) {
    std::string text;
    bool in_tag = false;
    for (const char c : html) {
        // Both brackets are dropped and switch the state, so an attribute value must not contain a
        // bare > or the rest of its tag would count as text.
        if (c == '<' || c == '>') in_tag = c == '<';
        else if (!in_tag) text += c;
    }
    // Entities are read only after the tags are gone; the other way round, a shown &lt; would
    // become a bracket and swallow the text behind it.
    for (const auto& [entity, plain] : {std::pair{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}}) {
        for (std::size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, std::strlen(entity), plain);
    }
    return text;
}

std::vector<PageRow> page_table(const std::string& page, const std::string& id) {
    // The id has to be the table's first attribute. The closing quote is part of the search so
    // that an id does not match a longer one that begins with it.
    const auto start = page.find("<table id=\"" + id + "\"");
    EXPECT_NE(start, std::string::npos) << id;
    // EXPECT does not stop the function, and substr with npos as its start would throw.
    if (start == std::string::npos) return {};
    const std::string table = page.substr(start, page.find("</table>", start) - start);
    std::vector<PageRow> rows;
    std::size_t at = 0;
    while (const auto row = between(table, at, "<tr", "</tr>")) {
        PageRow r{row->substr(0, row->find('>')), {}};
        const std::string inner = row->substr(row->find('>') + 1);
        // Each cell: from its tag to the next cell's or the end.
        std::vector<std::size_t> starts;
        // Head and data cells are both taken, so the first row of the result can serve as the
        // column names.
        for (std::size_t c = inner.find("<t"); c != std::string::npos; c = inner.find("<t", c + 1)) {
            if (inner.compare(c, 3, "<td") == 0 || inner.compare(c, 3, "<th") == 0) starts.push_back(c);
        }
        for (std::size_t k = 0; k < starts.size(); ++k) {
            // A cell runs up to the start of the next one, or to the end of the row, so a closing
            // tag is not needed; where there is one, plain_text removes it.
            const std::string cell = inner.substr(starts[k], (k + 1 < starts.size() ? starts[k + 1] : inner.size()) - starts[k]);
            r.cells.push_back(plain_text(cell));
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

// A cell of the row whose attributes hold `attributes`, by the head of its column.
std::string page_cell(const std::vector<PageRow>& table, const std::string& attributes, const std::string& head) {
    // page_table has already reported the missing table. The empty text makes page_number fail as
    // well, so a figure cannot pass by accident.
    if (table.empty()) return "";
    const auto& heads = table.front().cells;
    // The head must match the cell's whole text, so "Pip" does not find "Pip/ngày".
    const auto column = std::find(heads.begin(), heads.end(), head);
    EXPECT_NE(column, heads.end()) << head;
    for (const auto& row : table) {
        // The first row that contains the given attributes wins, so the caller has to pass enough
        // of them to single out one row. The column is tested again because a failed EXPECT above
        // carries on.
        if (row.attributes.find(attributes) != std::string::npos && column != heads.end())
            return row.cells.at(static_cast<std::size_t>(column - heads.begin()));
    }
    ADD_FAILURE() << "no row " << attributes;
    return "";
}

double page_number(const std::string& text) {
    // strtod would read an empty cell or a dash as 0, which could pass for a real figure near
    // zero.
    EXPECT_FALSE(text.empty() || text == "—") << "'" << text << "'";
    return std::strtod(text.c_str(), nullptr);
}

// Each test sets plan.runs first, writes a folder per run with write_run, reads them with
// finished_rows and only then builds the page: the ids that name the folders come from the plan.
class SweepPage : public ::testing::Test {
protected:
    void SetUp() override {
        dir = workdir.path() / "sweep";
        core::Json table = core::Json::object();
        for (const char* module : {"trend", "bos", "choch", "ob", "fvg", "liquidity", "premium"})
            table[module] = core::Json{{"H1", 20}, {"M15", 15}, {"M5", 10}, {"M1", 5}};
        core::write_file_atomic(workdir.path() / "w.json", core::json_indented(table));
        // The data file is only named, never written; the weights file, by contrast, is put on
        // disk above.
        plan.base.m1 = {(workdir.path() / "m1.csv").string()};
        plan.base.weights = (workdir.path() / "w.json").string();
        plan.space = core::json_parse(R"({"tp1-rr": [2, 3]})");
        // The legs written for the walk-forward runs number three or four each, so every run there
        // just reaches the minimum.
        plan.min_legs = 3;
    }
    // Looks at the first setting only, which is enough while tp1-rr is the only one varied. The
    // test for empty settings has to come before the access to settings[0].
    static bool is(const PlannedRun& run, const char* part, int window, int tp1_rr) {
        return run.part == part && run.window == window && !run.settings.empty() && run.settings[0].second == tp1_rr;
    }
    // The row whose run is `id`.
    const Row& row_of(const std::string& id) const {
        return *std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.run->id == id; });
    }

    testing::TempWorkdir workdir;
    std::filesystem::path dir;
    Plan plan;
    std::vector<Row> rows;
};

TEST_F(SweepPage, WalkForwardFiguresAreTheRunsOwnComparedPerDayAndPerLegAndLabelled) {
    // 28 days to choose in, then 7 to test in, moving on by 7.
    plan.walk_forward = WalkForward{28, 7};
    // 2 March to 12 April is 42 days: 28 + 7 for the first window and 7 more for the second.
    // Window 1 chooses up to 29 March and tests to 5 April; window 2 chooses from 9 March to 5
    // April and tests to 12 April.
    plan.runs = plan_runs({{{"tp1-rr", core::Json(2)}}, {{"tp1-rr", core::Json(3)}}}, plan.walk_forward,
                          *parse_minute("2026-03-02T00:00"), *parse_minute("2026-04-12T23:59"));
    // Per window two train runs, two test runs and one default run, so 5 x 2.
    ASSERT_EQ(plan.runs.size(), 10u);
    // Window 1 chooses tp1-rr 2 (profit factor 5 over 4), window 2 tp1-rr 3 (0.77 over 0.72: both
    // lose). Breakevens everywhere, so that a win rate over all legs would differ.
    for (const auto& run : plan.runs) {
        // Test legs depend on the window alone, not on the setting: 11 - 6 = 5 pips in window 1
        // and 22 - 6 = 16 in window 2. The default runs lose 2 pips in each window.
        std::vector<Leg> legs;
        if (is(run, "train", 1, 2)) legs = {{"WIN", 30, 10}, {"LOSS", -10, 10}, {"BREAKEVEN", 0, 10}, {"WIN", 20, 20}};
        else if (is(run, "train", 1, 3)) legs = {{"WIN", 40, 10}, {"LOSS", -10, 10}, {"BREAKEVEN", 0, 10}};
        else if (is(run, "train", 2, 2)) legs = {{"WIN", 72, 30}, {"LOSS", -50, 25}, {"LOSS", -50, 25}, {"BREAKEVEN", 0, 25}};
        else if (is(run, "train", 2, 3)) legs = {{"WIN", 77, 30}, {"LOSS", -50, 25}, {"LOSS", -50, 25}, {"BREAKEVEN", 0, 25}};
        else if (run.part == "test") legs = {{"WIN", run.window * 11.0, 10}, {"BREAKEVEN", 0, 10}, {"LOSS", -6, 12}};
        else legs = {{"LOSS", -5, 10}, {"BREAKEVEN", 0, 10}, {"WIN", 3, 10}};
        write_run(dir, run.id, legs);
    }
    rows = finished_rows(dir, plan);
    ASSERT_EQ(rows.size(), 10u);
    const auto best = best_json(dir, plan, rows);
    ASSERT_TRUE(best);
    // Passes no painter, so the page has to be built without curve pictures.
    const std::string page = report_html(plan, rows, best, {});

    // Each window's three parts: the chosen run's own figures, per day and per leg.
    const auto windows = walk_forward(plan, rows);
    // Has to stop the test, since windows[0] and windows[1] are used further down.
    ASSERT_EQ(windows.size(), 2u);
    const auto shown = page_table(page, "windows");
    for (const auto& w : windows) {
        for (const auto& [part, row, days] : {std::tuple{"train", w.best_train, 28.0}, std::tuple{"test", w.chosen_test, 7.0},
                                             std::tuple{"default", w.default_test, 7.0}}) {
            const std::string at = "data-window=\"" + std::to_string(w.window) + "\" data-part=\"" + part + "\"";
            SCOPED_TRACE(at);
            // The expected figures come from the file on disk and not from the Row, so a mistake
            // in reading the runs shows up as well.
            const core::Json summary = core::json_parse(*core::read_file(dir / "runs" / row->run->id / "summary.json"));
            const auto& o = summary["overall"];
            const double legs = o["trades"].get<double>(), pips = o["pips"].get<double>();
            EXPECT_EQ(page_number(page_cell(shown, at, "Số ngày")), days);
            EXPECT_EQ(page_number(page_cell(shown, at, "Số lệnh")), legs);
            // The page rounds, so the tolerance is a little over half of the last place: 0.006 for
            // two decimals, 0.06 for one. Window 1's train part has 40 pips in 28 days, 1.4286,
            // which may show as 1.43.
            EXPECT_NEAR(page_number(page_cell(shown, at, "Pip/ngày")), pips / days, 0.006);
            EXPECT_NEAR(page_number(page_cell(shown, at, "Pip/lệnh")), pips / legs, 0.006);
            EXPECT_NEAR(page_number(page_cell(shown, at, "Lệnh/ngày")), legs / days, 0.006);
            // Breakevens stay out of the divisor: two wins and one loss are 66.7 per cent, where
            // all four legs would give 50.
            EXPECT_NEAR(page_number(page_cell(shown, at, "Tỷ lệ thắng")),
                        100.0 * o["wins"].get<double>() / (o["wins"].get<double>() + o["losses"].get<double>()), 0.06);
            // Compared exactly, because the summary already holds the rounded value: (3 - 1 + 0 +
            // 1) / 4 = 0.75.
            EXPECT_EQ(page_number(page_cell(shown, at, "R trung bình")), summary["average_r"].get<double>());
        }
    }
    EXPECT_NE(page_cell(shown, "data-window=\"2\" data-part=\"train\"", "Cài đặt").find("tp1-rr=3"), std::string::npos);

    // All windows pooled: legs, days, wins over wins and losses and R from the trade histories.
    const auto pooled = [&](const std::vector<const Row*>& parts, double days) {
        double legs = 0, wins = 0, losses = 0, pips = 0, r_sum = 0, r_count = 0;
        for (const Row* p : parts) {
            const core::Json s = core::json_parse(*core::read_file(dir / "runs" / p->run->id / "summary.json"));
            legs += s["overall"]["trades"].get<double>(), wins += s["overall"]["wins"].get<double>();
            losses += s["overall"]["losses"].get<double>(), pips += s["overall"]["pips"].get<double>();
            const std::string history = *core::read_file(dir / "runs" / p->run->id / "trade_history.jsonl");
            std::size_t from = 0;
            // Counts on each line ending in a newline, the last one too, which is how write_run
            // leaves them.
            for (std::size_t end; (end = history.find('\n', from)) != std::string::npos; from = end + 1) {
                const core::Json leg = core::json_parse(history.substr(from, end - from));
                // Turns the stop distance back into pips: (2000 - 1999) / 0.1 = 10. Going through
                // the legs avoids averaging averages that were already rounded.
                r_sum += leg["pips"].get<double>() / ((leg["entry_price"].get<double>() - leg["sl"].get<double>()) / 0.1);
                ++r_count;
            }
        }
        return std::tuple{legs / days, 100.0 * wins / (wins + losses), pips / days, pips / legs, r_sum / r_count};
    };
    const auto compared = page_table(page, "compare");
    for (const auto& [part, parts, days] :
         {std::tuple{"train", std::vector{windows[0].best_train, windows[1].best_train}, 56.0},
          std::tuple{"test", std::vector{windows[0].chosen_test, windows[1].chosen_test}, 14.0},
          std::tuple{"default", std::vector{windows[0].default_test, windows[1].default_test}, 14.0}}) {
        const std::string at = std::string("data-part=\"") + part + "\"";
        SCOPED_TRACE(at);
        const auto [per_day, win_rate, pips_per_day, pips_per_leg, average_r] = pooled(parts, days);
        // `days` covers both windows, so half of it is one window's length: the cell has to
        // contain "2 × 28 = " for train and "2 × 7 = " for the others.
        EXPECT_NE(page_cell(compared, at, "Ngày").find("2 × " + std::to_string(static_cast<int>(days / 2)) + " = "), std::string::npos);
        EXPECT_NEAR(page_number(page_cell(compared, at, "Lệnh/ngày")), per_day, 0.006);
        EXPECT_NEAR(page_number(page_cell(compared, at, "Tỷ lệ thắng")), win_rate, 0.06);
        EXPECT_NEAR(page_number(page_cell(compared, at, "Pip/ngày")), pips_per_day, 0.006);
        EXPECT_NEAR(page_number(page_cell(compared, at, "Pip/lệnh")), pips_per_leg, 0.006);
        EXPECT_NEAR(page_number(page_cell(compared, at, "R trung bình")), average_r, 0.006);
    }
    // The stitched test days in absolute figures, the same win rate and an average R.
    const auto stitched = page_table(page, "stitched");
    // Compared as text, so both tables must also format the figure alike.
    EXPECT_EQ(page_cell(stitched, "data-part=\"test\"", "Tỷ lệ thắng"), page_cell(compared, "data-part=\"test\"", "Tỷ lệ thắng"));
    EXPECT_EQ(page_number(page_cell(stitched, "data-part=\"test\"", "Pip")), 11 + 22 - 12);
    // Each default run has R values of -0.5, 0 and 0.3: -0.4 over the six legs is -0.067, shown as
    // -0.07.
    EXPECT_EQ(page_number(page_cell(stitched, "data-part=\"default\"", "R trung bình")), -0.07);

    // How often each value was chosen; where the heat maps, curves and rankings come from.
    const auto choices = page_table(page, "choices");
    // One head row and one row per value. The cells are the setting, the value, the share of
    // windows that chose it and the numbers of those windows.
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[1].cells, (std::vector<std::string>{"tp1-rr", "2", "1/2", "1"}));
    EXPECT_EQ(choices[2].cells, (std::vector<std::string>{"tp1-rr", "3", "1/2", "2"}));
    // The test days of both windows join without a gap, so the heading spans from the first
    // window's start to the second's end.
    EXPECT_NE(page.find("<h3>Cả các ngày kiểm tra, 2026-03-30 → 2026-04-12</h3>"), std::string::npos);
    EXPECT_NE(page.find("<h3>Cửa sổ 2 (cuối), ngày chọn 2026-03-09 → 2026-04-05</h3>"), std::string::npos);
    // Over all test days: tp1-rr 2 and 3 traded the same legs, each setting's two test runs joined.
    const auto whole = page_table(page, "ranking-test");
    ASSERT_EQ(whole.size(), 3u);
    // Three legs from each window's test run.
    EXPECT_EQ(page_number(whole[1].cells[3]), 6);
    const auto train = page_table(page, "ranking-train");
    ASSERT_EQ(train.size(), 3u);
    // The best run overall is the one that leads the last window's train ranking.
    EXPECT_EQ(train[1].cells[1], (*best)["id"].get<std::string>());
    EXPECT_EQ(train[1].cells[5], "-23.0");  // 77 - 50 - 50, as its summary says
}

TEST_F(SweepPage, OneColourScaleAroundBreakEvenShownInALegend) {
    plan.space = core::json_parse(R"({"tp1-rr": [2, 3, 4]})");
    plan.runs = plan_runs({{{"tp1-rr", core::Json(2)}}, {{"tp1-rr", core::Json(3)}}, {{"tp1-rr", core::Json(4)}}},
                          std::nullopt, 0, 0);
    // Profit factors 0.72 and 0.77 (both losing) and 2 (winning).
    write_run(dir, "0001", {{"WIN", 72, 10}, {"LOSS", -100, 10}, {"BREAKEVEN", 0, 10}});
    write_run(dir, "0002", {{"WIN", 77, 10}, {"LOSS", -100, 10}, {"BREAKEVEN", 0, 10}});
    write_run(dir, "0003", {{"WIN", 200, 10}, {"LOSS", -100, 10}, {"BREAKEVEN", 0, 10}});
    rows = finished_rows(dir, plan);
    const std::string page = report_html(plan, rows, best_json(dir, plan, rows), {});
    const auto colour = [&](const std::string& value) {
        // The search starts at the heat maps, because the same figure may stand in a table further
        // up. The cell's text has to match in full.
        const auto at = page.find("\">" + value + "</td>", page.find("<div class=\"maps\""));
        EXPECT_NE(at, std::string::npos) << value;
        std::array<int, 3> rgb{};
        // Searching backwards from the figure finds the nearest background before it, which is the
        // cell's own as long as that cell is coloured.
        const auto style = page.rfind("background:rgb(", at);
        EXPECT_EQ(std::sscanf(page.c_str() + style, "background:rgb(%d,%d,%d)", &rgb[0], &rgb[1], &rgb[2]), 3);
        return rgb;
    };
    const auto a = colour("0.72"), b = colour("0.77"), c = colour("2.0");
    EXPECT_GT(a[0], a[1]);  // red: a loss
    EXPECT_GT(b[0], b[1]);
    EXPECT_LT(c[0], c[1]);  // green: a gain
    // Red minus green serves as the depth of the colour, so 0.72 must stand out more than 0.77
    // even though the two are close.
    EXPECT_GT(a[0] - a[1], b[0] - b[1]);  // the deeper loss the deeper red
    // The legend: break-even at a profit factor of 1, the ends as far from it on a ratio scale.
    const auto legend = page.substr(page.find("id=\"heat-legend\""), 1200);
    EXPECT_NE(legend.find(">1.0 hoà vốn<"), std::string::npos) << legend;
    EXPECT_NE(legend.find(">≥ 2.0<"), std::string::npos) << legend;
    EXPECT_NE(legend.find(">≤ 0.5<"), std::string::npos) << legend;
    EXPECT_NE(page.find("<h3>Tất cả lượt chạy, đầu lịch sử → cuối lịch sử</h3>"), std::string::npos);
}

TEST_F(SweepPage, BestJsonAndThePageSayWhenNoRunReachesMinLegs) {
    plan.runs = plan_runs({{{"tp1-rr", core::Json(2)}}, {{"tp1-rr", core::Json(3)}}}, std::nullopt, 0, 0);
    // Two legs and a profit factor of 10 / 5 = 2. The next run has three legs and 20 / 5 = 4, so
    // it leads on both counts.
    write_run(dir, "0001", {{"WIN", 10, 10}, {"LOSS", -5, 10}});
    write_run(dir, "0002", {{"WIN", 10, 10}, {"WIN", 10, 10}, {"LOSS", -5, 10}});
    rows = finished_rows(dir, plan);
    // With exactly three legs the best run reaches a minimum of 3, so the limit is inclusive; 4 is
    // the first value that no run meets.
    for (const auto& [min_legs, reached] : {std::pair{3, true}, std::pair{4, false}}) {
        SCOPED_TRACE(min_legs);
        // Changed after the rows were read, so the minimum has to be applied when the best run and
        // the page are made.
        plan.min_legs = min_legs;
        const auto best = best_json(dir, plan, rows);
        ASSERT_TRUE(best);
        // A best run is still named when none has enough legs; only the flag and the warning tell
        // the two cases apart.
        EXPECT_EQ((*best)["id"], "0002");
        EXPECT_EQ((*best)["reaches_min_legs"], reached);
        EXPECT_EQ((*best)["min_legs"], min_legs);
        const std::string page = report_html(plan, rows, best, {});
        if (reached) {
            EXPECT_FALSE(best->contains("warning"));
            // Looks for the warning's marker anywhere in the page, so a page without a warning
            // must not mention that name at all, not even in its styles.
            EXPECT_EQ(page.find("min-legs-warning"), std::string::npos);
        } else {
            EXPECT_EQ((*best)["warning"], "no run reaches --min-legs 4: the best has 3 legs, too few to trust");
            EXPECT_NE(page.find("đạt tối thiểu 4 lệnh: lượt đứng đầu chỉ có 3 lệnh"), std::string::npos);
            // The heat map keeps the figures, without colour; the legend has no extent to show.
            EXPECT_NE(page.find("<td class=\"few\">4.0</td>"), std::string::npos);
            EXPECT_EQ(page.find("≥ "), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace solvane::optimize
