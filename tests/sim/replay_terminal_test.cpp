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
    const auto m15 = t.copy_rates_from_pos("XAUUSD", mt5::TIMEFRAME_M15, 1, 500);
    ASSERT_TRUE(m15);
    ASSERT_EQ(m15->size(), 1u);  // 10:00 closed at 10:15; 10:15 still forming
    EXPECT_EQ(m15->back().time, kMonday + 10 * 3600);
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
    ASSERT_TRUE(tick);
    EXPECT_EQ(tick->bid, 114.82);
    EXPECT_EQ(tick->ask, 115.07);  // the bar's spread of 25 points
    EXPECT_EQ(tick->time, kMonday + 10 * 3600 + 15 * 60 + 2);

    // After the history: every bar is closed; the tick is the last close.
    t.set_time(kMonday + 13 * 3600);
    EXPECT_EQ(t.copy_rates_from_pos("XAUUSD", mt5::TIMEFRAME_H1, 1, 500)->size(), 2u);
    EXPECT_EQ(t.symbol_info_tick("XAUUSD")->bid, 219.5);
    t.set_time(kMonday);
    EXPECT_FALSE(t.symbol_info_tick("XAUUSD"));
}

TEST(ReplayTerminal, GivenTimeframesReplaceTheBuiltOnes) {
    std::vector<mt5::Rate> h1{{kMonday + 8 * 3600, 1, 2, 0.5, 1.5, 0, 0, 0}, {kMonday + 9 * 3600, 2, 3, 1.5, 2.5, 0, 0, 0}};
    ReplayTerminal t(minutes(kMonday + 10 * 3600, 5), {{mt5::TIMEFRAME_H1, h1}});
    t.set_time(kMonday + 10 * 3600 + 2);
    const auto rates = t.copy_rates_from_pos("XAUUSD", mt5::TIMEFRAME_H1, 1, 500);
    ASSERT_EQ(rates->size(), 2u);
    EXPECT_EQ(rates->back().close, 2.5);
    EXPECT_FALSE(t.copy_rates_from_pos("EURUSD", mt5::TIMEFRAME_H1, 1, 500));
}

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

}  // namespace
}  // namespace solvane::sim
