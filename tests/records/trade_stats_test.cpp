#include "records/trade_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "core/files.h"
#include "support/environment.h"

namespace solvane::trade_stats {
namespace {

using trade_history::TradeLegRecord;

// A history line as the statistics read it: only `closed_at`, `result` and `pips` matter.
TradeLegRecord leg(const std::string& closed_at, const std::string& result = "WIN", double pips = 10.0) {
    TradeLegRecord r;
    r.closed_at = closed_at;
    r.result = result;
    r.pips = pips;
    return r;
}

std::vector<std::string> keys(const std::vector<PeriodSummary>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.period);
    return out;
}

TEST(TradeStatsPeriods, KeysAreGmt7CalendarDaysIsoWeeksAndMonths) {
    struct Case {
        const char* closed_at;
        const char* day;
        const char* week;
        const char* month;
    };
    const Case cases[] = {
        {"2025-07-22T10:15:00", "2025-07-22", "2025-W30", "2025-07"},
        // Late December in week 1 of the next ISO year.
        {"2024-12-30T08:00:00", "2024-12-30", "2025-W01", "2024-12"},
        {"2025-12-29T10:00:00", "2025-12-29", "2026-W01", "2025-12"},
        // Early January in the last week of the previous ISO year (52 or 53 weeks).
        {"2021-01-03T23:59:59", "2021-01-03", "2020-W53", "2021-01"},
        {"2022-01-02T12:00:00", "2022-01-02", "2021-W52", "2022-01"},
        {"2027-01-01T00:30:00", "2027-01-01", "2026-W53", "2027-01"},
        {"2027-01-03T23:00:00", "2027-01-03", "2026-W53", "2027-01"},
        {"2027-01-04T00:00:00", "2027-01-04", "2027-W01", "2027-01"},
        {"2026-12-31T18:00:00", "2026-12-31", "2026-W53", "2026-12"},
        // A first week starting on January 1st; a leap day; fraction of a second and a space separator.
        {"2024-01-01T00:00:00", "2024-01-01", "2024-W01", "2024-01"},
        {"2024-02-29 09:00:00.250000", "2024-02-29", "2024-W09", "2024-02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.closed_at);
        const std::vector<TradeLegRecord> history{leg(c.closed_at)};
        EXPECT_EQ(keys(summarize(history)), std::vector<std::string>{c.day});
        EXPECT_EQ(keys(summarize(history, "day")), std::vector<std::string>{c.day});
        EXPECT_EQ(keys(summarize(history, "week")), std::vector<std::string>{c.week});
        EXPECT_EQ(keys(summarize(history, "month")), std::vector<std::string>{c.month});
    }
}

TEST(TradeStatsPeriods, RowsAreMergedPerKeyAndNewestFirst) {
    // File order is not time order; two legs of one group close on different days; a win with
    // negative pips counts as a win and lowers the total.
    const std::vector<TradeLegRecord> history{
        leg("2025-12-29T10:00:00", "WIN", 12.5),       // 2026-W01
        leg("2025-12-28T23:59:00", "LOSS", -20.0),     // 2025-W52
        leg("2026-01-05T00:00:01", "BREAKEVEN", 0.0),  // 2026-W02
        leg("2025-12-29T23:10:00", "WIN", -1.5),       // same day as the first
        leg("2025-11-30T09:00:00", "LOSS", -7.0),      // 2025-W48
        leg("2025-12-30T01:00:00", "WIN", 30.0),       // the first leg's partner, next day
    };
    EXPECT_EQ(summarize(history, "day"), (std::vector<PeriodSummary>{
                                             {"2026-01-05", 1, 0, 0, 1, 0.0, 0.0},
                                             {"2025-12-30", 1, 1, 0, 0, 100.0, 30.0},
                                             {"2025-12-29", 2, 2, 0, 0, 100.0, 11.0},
                                             {"2025-12-28", 1, 0, 1, 0, 0.0, -20.0},
                                             {"2025-11-30", 1, 0, 1, 0, 0.0, -7.0},
                                         }));
    EXPECT_EQ(summarize(history, "week"), (std::vector<PeriodSummary>{
                                              {"2026-W02", 1, 0, 0, 1, 0.0, 0.0},
                                              {"2026-W01", 3, 3, 0, 0, 100.0, 41.0},
                                              {"2025-W52", 1, 0, 1, 0, 0.0, -20.0},
                                              {"2025-W48", 1, 0, 1, 0, 0.0, -7.0},
                                          }));
    EXPECT_EQ(summarize(history, "month"), (std::vector<PeriodSummary>{
                                               {"2026-01", 1, 0, 0, 1, 0.0, 0.0},
                                               {"2025-12", 4, 3, 1, 0, 75.0, 21.0},
                                               {"2025-11", 1, 0, 1, 0, 0.0, -7.0},
                                           }));
    EXPECT_EQ(overall_summary(history), (OverallSummary{6, 3, 2, 1, 60.0, 14.0}));
}

TEST(TradeStatsCounts, WinRateCountsOnlyWinsAndLosses) {
    struct Case {
        int wins, losses, others;
        double win_rate;
    };
    const Case cases[] = {
        {2, 1, 3, 66.7},
        {0, 0, 4, 0.0},  // only break-evens
        {0, 0, 0, 0.0},
        {5, 0, 2, 100.0},
        {0, 3, 0, 0.0},
        {1, 15, 0, 6.2},   // 6.25 exactly: tie to even
        {3, 13, 0, 18.8},  // 18.75 exactly: tie to even
        {23, 57, 0, 28.7},  // wins ÷ decisive × 100 (28.749999...), not wins × 100 ÷ decisive (28.75)
        {49, 31, 0, 61.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.wins << " wins, " << c.losses << " losses, " << c.others << " others");
        std::vector<TradeLegRecord> history;
        for (int i = 0; i < c.wins; ++i) history.push_back(leg("2025-07-22T10:00:00", "WIN", 1.0));
        for (int i = 0; i < c.losses; ++i) history.push_back(leg("2025-07-22T10:00:00", "LOSS", 1.0));
        // Everything that is neither a win nor a loss is a break-even, an empty result included.
        const char* others[] = {"BREAKEVEN", "", "win", "CLOSED_OTHER"};
        for (int i = 0; i < c.others; ++i) history.push_back(leg("2025-07-22T10:00:00", others[i % 4], 1.0));
        const int trades = c.wins + c.losses + c.others;

        const OverallSummary overall = overall_summary(history);
        EXPECT_EQ(overall, (OverallSummary{trades, c.wins, c.losses, c.others, c.win_rate, trades * 1.0}));
        const auto rows = summarize(history, "week");
        if (trades == 0) {
            EXPECT_TRUE(rows.empty());
        } else {
            EXPECT_EQ(rows, (std::vector<PeriodSummary>{
                                {"2025-W30", trades, c.wins, c.losses, c.others, c.win_rate, trades * 1.0}}));
        }
    }
}

TEST(TradeStatsCounts, PipsAreSummedInFileOrderAndRoundedOnTheStoredValue) {
    struct Case {
        std::vector<double> pips;
        double total;
    };
    const Case cases[] = {
        {{0.1, 0.2}, 0.3},      // 0.30000000000000004
        {{1.25}, 1.2},          // exact tie: to even
        {{-1.25}, -1.2},
        {{0.75}, 0.8},
        {{1.35}, 1.4},          // stored just above 1.35
        {{0.25, 0.1}, 0.3},     // the sum is stored just below 0.35
        {{0.45}, 0.5},          // stored just above 0.45
        {{23.5, -12.3, 135.0}, 146.2},
        {{0.3, -0.1, -0.2}, 0.0},  // a hair below zero: plain zero, not -0.0
        {{}, 0.0},
    };
    for (const Case& c : cases) {
        std::vector<TradeLegRecord> history;
        for (double p : c.pips) history.push_back(leg("2025-07-22T10:00:00", "WIN", p));
        SCOPED_TRACE(::testing::Message() << c.pips.size() << " legs, total " << c.total);
        const double overall = overall_summary(history).pips;
        EXPECT_EQ(overall, c.total);
        EXPECT_FALSE(std::signbit(overall) && overall == 0.0) << "-0.0";
        if (!c.pips.empty()) {
            EXPECT_EQ(summarize(history, "month").at(0).pips, c.total);
        }
    }
}

// Reading the history file itself: real legs, simulated lines and damaged lines.
class TradeStatsFile : public solvane::testing::TerminalTest {};

TEST_F(TradeStatsFile, EmptyOrMissingHistory) {
    for (int pass = 0; pass < 2; ++pass) {  // no file, then an empty one
        SCOPED_TRACE(pass == 0 ? "no file" : "empty file");
        for (const char* period : {"day", "week", "month"}) EXPECT_TRUE(summarize(period).empty()) << period;
        EXPECT_TRUE(summarize().empty());
        const OverallSummary overall = overall_summary();
        EXPECT_EQ(overall, OverallSummary{});
        EXPECT_EQ(overall.win_rate, 0.0);
        EXPECT_EQ(overall.pips, 0.0);
        trade_history::clear_all();
    }
}

TEST_F(TradeStatsFile, RealLegsAndSimulatedLinesCountAlike) {
    // The system's clock reads 2026-12-15 09:00 GMT+7 (a Tuesday of 2026-W51).
    trade_history::record_leg("XAUUSD", "BUY", 2650.0, 2645.5, 2663.5, "2026-12-15T08:30:00", core::Json::object(),
                              "tp1", "TP1_HIT", "WIN", 135.0, 67.5);
    clock->advance(47 * 60);
    trade_history::record_leg("XAUUSD", "BUY", 2650.0, 2645.5, 2672.5, "2026-12-15T08:30:00", core::Json::object(),
                              "tp2", "SL_HIT", "LOSS", -45.0, -22.5);
    clock->advance(16 * 3600);  // 2026-12-16 01:47
    const auto state = core::json_parse(R"({"symbol": "XAUUSD", "direction": "SELL", "entry_price": 2650.0,
        "sl": 2654.5, "tp1": 2636.5, "tp2": 2627.5, "tp3": 2623.0, "hit_tp1": true})");
    trade_history::record_trade(state, trade_history::CloseEvent{"TP2_HIT", 225.0});
    trade_history::record_trade(state, trade_history::CloseEvent{"BREAKEVEN_HIT", 0.0});  // simulated: a loss
    // Written elsewhere, without a result: a break-even.
    core::append_line(trade_history::HISTORY_FILE, "{\"closed_at\": \"2026-12-16T02:00:00\", \"pips\": 1.5}");
    core::append_line(trade_history::HISTORY_FILE, "[\"WIN\", 999]");  // damaged: no record

    const auto history = trade_history::load_history();
    ASSERT_EQ(history.size(), 5u);
    ASSERT_FALSE(history[2].leg);  // the simulated lines have no leg and no weighted pips
    ASSERT_FALSE(history[3].weighted_pips);

    EXPECT_EQ(summarize("day"), (std::vector<PeriodSummary>{
                                    {"2026-12-16", 3, 1, 1, 1, 50.0, 226.5},
                                    {"2026-12-15", 2, 1, 1, 0, 50.0, 90.0},
                                }));
    EXPECT_EQ(summarize("week"), (std::vector<PeriodSummary>{{"2026-W51", 5, 2, 2, 1, 50.0, 316.5}}));
    EXPECT_EQ(summarize("month"), (std::vector<PeriodSummary>{{"2026-12", 5, 2, 2, 1, 50.0, 316.5}}));
    EXPECT_EQ(overall_summary(), (OverallSummary{5, 2, 2, 1, 50.0, 316.5}));
    EXPECT_EQ(summarize("week"), summarize(history, "week"));
}

TEST_F(TradeStatsFile, UnknownPeriodIsRefusedBeforeReading) {
    core::write_file_atomic(trade_history::HISTORY_FILE, "not json\n");  // reading it would print a line
    for (const char* period : {"year", "", "Day", "days"}) {
        SCOPED_TRACE(period);
        try {
            summarize(period);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "period phải là một trong ['day', 'week', 'month']");
        }
        EXPECT_THROW(summarize(std::vector<TradeLegRecord>{leg("2025-07-22T10:00:00")}, period),
                     std::invalid_argument);
    }
    EXPECT_TRUE(lines().empty());
}

TEST_F(TradeStatsFile, ALegWithoutADateCountsOverallButInNoPeriod) {
    const std::vector<TradeLegRecord> history{leg("2025-07-22T10:00:00", "WIN", 5.0), leg("", "LOSS", -3.0),
                                              leg("22/07/2025 10:00", "WIN", 2.0),
                                              leg("2025-02-30T10:00:00", "WIN", 1.0)};
    EXPECT_EQ(summarize(history), (std::vector<PeriodSummary>{{"2025-07-22", 1, 1, 0, 0, 100.0, 5.0}}));
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].find("3 lệnh"), std::string::npos) << lines()[0];
    EXPECT_EQ(overall_summary(history), (OverallSummary{4, 3, 1, 0, 75.0, 5.0}));
}

}  // namespace
}  // namespace solvane::trade_stats
