/*
 * Checks the replay side of the simulator: which bars and which tick a ReplayTerminal shows at a
 * given moment, at what moments a replay wakes up, and whether a file of bars fits its timeframe
 * and the M1 history. The terminal tests build M1 bars with minutes(), hand them over, move the
 * clock with set_time and then read. What a read gives depends on the clock last set, so set_time
 * comes first. The schedule and file tests need no terminal.
 */
#include "sim/replay_terminal.h"

#include <gtest/gtest.h>

#include "sim/market.h"

namespace solvane::sim {
namespace {

constexpr std::int64_t kMonday = 20801 * kDay;  // 2026-12-14 00:00 server time

std::vector<mt5::Rate> minutes(std::int64_t start, int count) {
    std::vector<mt5::Rate> bars;
    for (int i = 0; i < count; ++i) {
        const double p = 100 + i;
        bars.push_back(mt5::Rate{start + i * 60, p, p + 2, p - 1, p + 0.5, 7, 10 + i, 0});
    }
    return bars;
}

TEST(ReplayTerminal, ServesOnlyBarsClosedAtTheCycleTime) {
    ReplayTerminal t(minutes(kMonday + 10 * 3600, 120), {});  // 10:00 to 11:59
    t.set_time(kMonday + 10 * 3600 + 15 * 60 + 2);            // 10:15:02
    // Position 0 is the bar still forming, so starting at 1 with a generous count gives the closed
    // bars alone.
    const auto m15 = t.copy_rates_from_pos("XAUUSD", mt5::TIMEFRAME_M15, 1, 500);
    ASSERT_TRUE(m15);
    ASSERT_EQ(m15->size(), 1u);  // 10:00 closed at 10:15; 10:15 still forming
    EXPECT_EQ(m15->back().time, kMonday + 10 * 3600);
    // The M15 bar folds minutes 0 to 14: the open of the first (100), the highest high (114 + 2)
    // and the close of the last (114 + 0.5).
    EXPECT_EQ(m15->back().open, 100);
    EXPECT_EQ(m15->back().high, 116);
    EXPECT_EQ(m15->back().close, 114.5);
    EXPECT_EQ(m15->back().spread, 24);  // the spread of its last M1 bar
    const auto m1 = t.copy_rates_from_pos("XAUUSD", mt5::TIMEFRAME_M1, 1, 500);
    ASSERT_EQ(m1->size(), 15u);
    EXPECT_EQ(m1->back().time, kMonday + 10 * 3600 + 14 * 60);
    EXPECT_FALSE(t.copy_rates_from_pos("XAUUSD", mt5::TIMEFRAME_H1, 1, 500));  // nothing closed yet

    // The bid is on the path of the minute that holds the cycle time: 2 s into 115 -> 114 -> 117 ->
    // 115.5 (550 steps) is step 18.
    const auto tick = t.symbol_info_tick("XAUUSD");
    // The path visits the low first because it is the nearer extreme, 1 below the open against 2
    // above. Two of 60 seconds along 550 steps is 18.33, cut to 18, so the bid is 115 - 0.18.
    ASSERT_TRUE(tick);
    EXPECT_EQ(tick->bid, 114.82);
    EXPECT_EQ(tick->ask, 115.07);  // the bar's spread of 25 points
    EXPECT_EQ(tick->time, kMonday + 10 * 3600 + 15 * 60 + 2);

    // After the history: every bar is closed; the tick is the last close.
    t.set_time(kMonday + 13 * 3600);
    EXPECT_EQ(t.copy_rates_from_pos("XAUUSD", mt5::TIMEFRAME_H1, 1, 500)->size(), 2u);
    EXPECT_EQ(t.symbol_info_tick("XAUUSD")->bid, 219.5);
    // Before the first bar there is no price, so going back to midnight must give no tick rather
    // than an old one.
    t.set_time(kMonday);
    EXPECT_FALSE(t.symbol_info_tick("XAUUSD"));
}

// The columns read in place hold exactly what copy_rates_from_pos gives for the same arguments,
// and nothing where it gives nothing.
TEST(ReplayTerminal, ColumnsReadInPlaceAreTheCopiedBars) {
    std::vector<mt5::Rate> m1 = minutes(kMonday - 3 * kDay + 22 * 3600, 90);  // Friday evening
    for (const auto& r : minutes(kMonday + 10 * 3600, 240)) m1.push_back(r);   // a weekend hole, then Monday
    // H1 is handed in ready-made while the other timeframes are left to the terminal, so both
    // kinds of series are compared.
    ReplayTerminal t(m1, {{mt5::TIMEFRAME_H1, aggregate_series(m1, 3600)}});
    int compared = 0;
    // The moments sit at edges: no bar closed yet, just past an hour, shortly after the weekend
    // hole, inside the history and after its last bar.
    for (const std::int64_t now : {kMonday - 3 * kDay + 22 * 3600 + 30, kMonday - 3 * kDay + 23 * 3600 + 2,
                                   kMonday + 10 * 3600 + 7 * 60 + 2, kMonday + 13 * 3600 + 2, kMonday + 20 * 3600}) {
        t.set_time(now);
        for (const int tf : {mt5::TIMEFRAME_M1, mt5::TIMEFRAME_M5, mt5::TIMEFRAME_M15, mt5::TIMEFRAME_H1,
                             mt5::TIMEFRAME_D1, mt5::TIMEFRAME_M30})
            for (const auto& [start, count] : std::vector<std::pair<int, int>>{{1, 500}, {0, 3}, {2, 5}, {1, 1}, {0, 0}}) {
                const auto copied = t.copy_rates_from_pos("XAUUSD", tf, start, count);
                const auto columns = t.rate_columns_from_pos("XAUUSD", tf, start, count);
                if (!copied) {
                    EXPECT_TRUE(!columns || columns->bars.empty()) << tf << " " << start << " " << count;
                    continue;
                }
                ASSERT_TRUE(columns);
                ASSERT_EQ(columns->bars.size(), copied->size());
                for (std::size_t i = 0; i < copied->size(); ++i) {
                    const auto& r = (*copied)[i];
                    EXPECT_EQ(columns->bars.time[i], r.time);
                    EXPECT_EQ(columns->bars.open[i], r.open);
                    EXPECT_EQ(columns->bars.high[i], r.high);
                    EXPECT_EQ(columns->bars.low[i], r.low);
                    EXPECT_EQ(columns->bars.close[i], r.close);
                    EXPECT_EQ(columns->bars.spread[i], r.spread);
                }
                ++compared;
            }
    }
    // Guards against a test that passes because both sides gave nothing: of 5 x 6 x 5 = 150
    // combinations, more than 40 must have reached the field checks.
    EXPECT_GT(compared, 40);
    EXPECT_FALSE(t.rate_columns_from_pos("EURUSD", mt5::TIMEFRAME_M1, 1, 10));
}

TEST(ReplayTerminal, GivenTimeframesReplaceTheBuiltOnes) {
    std::vector<mt5::Rate> h1{{kMonday + 8 * 3600, 1, 2, 0.5, 1.5, 0, 0, 0}, {kMonday + 9 * 3600, 2, 3, 1.5, 2.5, 0, 0, 0}};
    // The M1 bars start at 10:00, so bars of 08:00 and 09:00 can come from the given H1 series
    // alone.
    ReplayTerminal t(minutes(kMonday + 10 * 3600, 5), {{mt5::TIMEFRAME_H1, h1}});
    t.set_time(kMonday + 10 * 3600 + 2);
    const auto rates = t.copy_rates_from_pos("XAUUSD", mt5::TIMEFRAME_H1, 1, 500);
    ASSERT_EQ(rates->size(), 2u);
    EXPECT_EQ(rates->back().close, 2.5);
    EXPECT_FALSE(t.copy_rates_from_pos("EURUSD", mt5::TIMEFRAME_H1, 1, 500));
}

// The bounds apply to the grid before the two seconds are added: from 10:07 the first grid point
// is 10:15, and 11:00 still counts, giving 11:00:02 (39602), past the end passed in.
TEST(ReplaySchedule, GridFromMidnightPlusTwoSeconds) {
    const auto every15 = replay_cycle_times(kMonday + 10 * 3600 + 7 * 60, kMonday + 11 * 3600, 15 * 60);
    EXPECT_EQ(every15, (std::vector<std::int64_t>{kMonday + 36902, kMonday + 37802, kMonday + 38702, kMonday + 39602}));
    // A grid that does not divide the day restarts at midnight.
    const auto every7h = replay_cycle_times(kMonday, kMonday + 2 * kDay, 7 * 3600);
    EXPECT_EQ(every7h, (std::vector<std::int64_t>{kMonday + 2, kMonday + 25202, kMonday + 50402, kMonday + 75602,
                                                  kMonday + kDay + 2, kMonday + kDay + 25202, kMonday + kDay + 50402,
                                                  kMonday + kDay + 75602, kMonday + 2 * kDay + 2}));
    EXPECT_TRUE(replay_cycle_times(kMonday + 1, kMonday + 59, 60).empty());
}

TEST(ReplaySchedule, CycleTimesAreMadeAsTheyAreRun) {
    // Two hundred years every minute: only the times taken are ever made.
    ReplayCycleTimes schedule(kMonday + 10 * 3600, kMonday + 200 * 365 * kDay, 60);
    EXPECT_EQ(schedule.next(), kMonday + 36002);
    EXPECT_EQ(schedule.next(), kMonday + 36062);
    ReplayCycleTimes last(kMonday + 10 * 3600, kMonday + 10 * 3600, 60);
    EXPECT_EQ(last.next(), kMonday + 36002);
    EXPECT_EQ(last.next(), std::nullopt);
}

TEST(ReplayTimeframeFiles, AFileMustHoldItsTimeframeBesideTheM1Bars) {
    const auto m1 = minutes(kMonday + 10 * 3600, 600);  // Monday 10:00 to 19:59
    const auto spaced = [](std::int64_t start, int count, std::int64_t step) {
        std::vector<mt5::Rate> bars;
        for (int i = 0; i < count; ++i) bars.push_back(mt5::Rate{start + i * step, 1, 2, 0.5, 1.5, 0, 0, 0});
        return bars;
    };
    const std::int64_t year_before = kMonday - 364 * kDay;  // Monday 2025-12-15
    // H1 bars all open on the M15 grid, so their spacing is what gives them away; a weekend gap is
    // accepted, and a single bar has no spacing to judge. A range ends where its last bar closes,
    // and a shared edge is no overlap: two H1 bars from 08:00 end at 10:00, where the M1 bars
    // begin, and are refused.
    const struct {
        const char* name;
        std::vector<mt5::Rate> bars;
        int period;
        std::optional<std::string> problem;
    } cases[] = {
        {"H1 bars over the M1 range", spaced(kMonday + 8 * 3600, 12, 3600), 3600, std::nullopt},
        {"M15 bars with a weekend gap",
         [&] {
             auto bars = spaced(kMonday - 3 * kDay + 12 * 3600, 48, 900);  // Friday 12:00 to 23:45
             const auto monday = spaced(kMonday + 10 * 3600, 8, 900);
             bars.insert(bars.end(), monday.begin(), monday.end());
             return bars;
         }(),
         900, std::nullopt},
        {"one H1 bar", spaced(kMonday + 12 * 3600, 1, 3600), 3600, std::nullopt},
        {"M1 bars given as M15", spaced(kMonday + 10 * 3600 + 60, 100, 60), 900,
         "its bar of 2026-12-14T10:01:00 does not open on the M15 grid: the file does not hold M15 bars"},
        {"H1 bars given as M15", spaced(kMonday + 8 * 3600, 12, 3600), 900,
         "its bars are 60 minutes apart, not the 15 minutes of M15: the file does not hold M15 bars"},
        {"H1 bars a year before the M1 bars", spaced(year_before, 500, 3600), 3600,
         "its bars run from 2025-12-15T00:00:00 to 2026-01-04T20:00:00, outside the M1 bars (2026-12-14T10:00:00 to "
         "2026-12-14T20:00:00)"},
        {"H1 bars ending where the M1 bars start", spaced(kMonday + 8 * 3600, 2, 3600), 3600,
         "its bars run from 2026-12-14T08:00:00 to 2026-12-14T10:00:00, outside the M1 bars (2026-12-14T10:00:00 to "
         "2026-12-14T20:00:00)"},
    };
    for (const auto& c : cases) {
        const std::string name = c.period == 3600 ? "H1" : "M15";
        EXPECT_EQ(series_problem(c.bars, c.period, name, m1), c.problem) << c.name;
    }
}

}  // namespace
}  // namespace solvane::sim
