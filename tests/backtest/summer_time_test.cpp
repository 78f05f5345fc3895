// The backtest on a history whose clock keeps summer time: the trading windows (GMT+7) open and
// close at the same UTC hours before and after a switch, and the hours a switch skips or repeats
// on the history's clock cost no bar, no crash and no step back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "backtest/backtest.h"
#include "backtest/run_settings.h"
#include "core/clock.h"
#include "scan/scan_result.h"
#include "scoring/weights_config.h"
#include "sim/market.h"
#include "support/environment.h"
#include "support/scan_weights.h"
#include "support/synthetic_history.h"

namespace solvane::backtest {
namespace {

using solvane::testing::synthetic_until;

constexpr std::int64_t kMinute = 60;

// A time on the history's clock.
std::int64_t server(int year, int month, int day, int hour, int minute) {
    return core::naive_epoch_seconds(core::make_local(year, month, day, hour, minute));
}

// Bars every minute from `from` to `to` (excluded), also on a Sunday, gently moving on from the
// last bar of `bars`; minutes in [skip_from, skip_to) have none.
void add_minutes(std::vector<mt5::Rate>& bars, std::int64_t from, std::int64_t to, std::int64_t skip_from = 0,
                 std::int64_t skip_to = 0) {
    double price = bars.back().close;
    for (std::int64_t t = from; t < to; t += kMinute) {
        if (t >= skip_from && t < skip_to) continue;
        const double next = std::round((price + 0.3 * std::sin(static_cast<double>(t) / 700.0)) * 100) / 100;
        bars.push_back({t, price, std::max(price, next) + 0.05, std::min(price, next) - 0.05, next, 10, 20, 0});
        price = next;
    }
}

class SummerTimeBacktest : public ::testing::Test {
protected:
    void SetUp() override { solvane::testing::write_scan_weights(); }
    void TearDown() override { weights_config::reset_fixed_weights_for_tests(); }

    // Each cycle's status by its start, of a run from `from` to `to`.
    static std::map<std::int64_t, std::string> statuses(const std::vector<mt5::Rate>& bars, std::int64_t from,
                                                        std::int64_t to, core::SummerTime rule) {
        Settings s;
        s.from = from;
        s.to = to;
        s.server_dst = rule;
        Backtest run(bars, {}, s);
        std::map<std::int64_t, std::string> out;
        run.run([&](const Cycle& c) { out[c.start] = c.status; });
        return out;
    }

    solvane::testing::TempWorkdir workdir;
};

// The window closed from 16:00 GMT+7 (09:00 UTC): 11:00 on a UTC+2 clock in winter, 12:00 on the
// same clock in US summer time (from Sunday 2026-03-08). Read as UTC+2 all year, Monday's window
// would close an hour early.
TEST_F(SummerTimeBacktest, TheTradingWindowsKeepTheirUtcHoursAcrossASwitch) {
    const auto bars = synthetic_until(server(2026, 3, 9, 13, 0));
    const std::string outside = scan::STATUS_OUTSIDE_TRADING_WINDOW;
    struct Case {
        const char* name;
        std::int64_t last_open;  // the last minute inside the window
        core::SummerTime rule;
    };
    const Case cases[] = {
        {"Friday before the switch, US", server(2026, 3, 6, 10, 59), core::SummerTime::us},
        {"Friday before the switch, no summer time", server(2026, 3, 6, 10, 59), core::SummerTime::none},
        {"Monday after the switch, US", server(2026, 3, 9, 11, 59), core::SummerTime::us},
        {"Monday after the switch, EU (not yet)", server(2026, 3, 9, 10, 59), core::SummerTime::eu},
        {"Monday after the switch, no summer time", server(2026, 3, 9, 10, 59), core::SummerTime::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto seen = statuses(bars, c.last_open - kMinute, c.last_open + 2 * kMinute, c.rule);
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_NE(seen.at(c.last_open - kMinute + 2), outside);
        EXPECT_NE(seen.at(c.last_open + 2), outside);
        EXPECT_EQ(seen.at(c.last_open + kMinute + 2), outside);
        EXPECT_EQ(seen.at(c.last_open + 2 * kMinute + 2), outside);
    }
}

// Autumn, 2026-11-01: 09:00 in summer time becomes 08:00 (06:00 UTC). A history holds each minute
// of its clock once; every one of them is a cycle's present, once, in order.
TEST_F(SummerTimeBacktest, TheRepeatedHourLosesNoBarAndNeverStepsBack) {
    auto bars = synthetic_until(server(2026, 10, 31, 0, 0));
    add_minutes(bars, server(2026, 11, 1, 7, 0), server(2026, 11, 1, 11, 0));
    const auto seen = statuses(bars, server(2026, 11, 1, 7, 30), server(2026, 11, 1, 10, 30), core::SummerTime::us);
    std::vector<std::int64_t> starts, expected;
    for (const auto& [start, status] : seen) {
        starts.push_back(start);
        EXPECT_NE(status, "error") << core::iso_seconds(core::naive_from_epoch(start));
    }
    for (std::int64_t t = server(2026, 11, 1, 7, 30); t <= server(2026, 11, 1, 10, 30); t += kMinute) expected.push_back(t + 2);
    EXPECT_EQ(starts, expected);
}

// Spring, 2026-03-08: 09:00 in standard time becomes 10:00 (07:00 UTC). No cycle starts in the hour
// the clock skips; a period that starts or ends inside it is taken from or to the switch.
TEST_F(SummerTimeBacktest, TheSkippedHourHoldsNoCycleAndPeriodsMayEndInsideASwitch) {
    auto bars = synthetic_until(server(2026, 3, 7, 0, 0));
    add_minutes(bars, server(2026, 3, 8, 7, 0), server(2026, 3, 8, 11, 0), server(2026, 3, 8, 9, 0),
                server(2026, 3, 8, 10, 0));
    const auto seen = statuses(bars, server(2026, 3, 8, 8, 30), server(2026, 3, 8, 10, 30), core::SummerTime::us);
    std::vector<std::int64_t> starts, expected;
    for (const auto& [start, status] : seen) {
        starts.push_back(start);
        EXPECT_NE(status, "error") << core::iso_seconds(core::naive_from_epoch(start));
        EXPECT_NE(status, scan::STATUS_FEED_STALE) << core::iso_seconds(core::naive_from_epoch(start));
    }
    for (std::int64_t t = server(2026, 3, 8, 8, 30); t <= server(2026, 3, 8, 10, 30); t += kMinute)
        if (t < server(2026, 3, 8, 9, 0) || t >= server(2026, 3, 8, 10, 0)) expected.push_back(t + 2);
    EXPECT_EQ(starts, expected);

    Settings s;
    s.server_dst = core::SummerTime::us;
    s.from = server(2026, 3, 8, 9, 30);  // skipped
    s.to = server(2026, 3, 8, 9, 45);
    EXPECT_EQ(Backtest(bars, {}, s).first_start(), server(2026, 3, 8, 10, 0) + 2);
    s.to = server(2026, 3, 8, 10, 5);
    EXPECT_EQ(Backtest(bars, {}, s).run([](const Cycle&) {}), 6u);  // 10:00 to 10:05
    s.from = server(2026, 3, 8, 8, 58);  // up to a period's end inside the skipped hour
    s.to = server(2026, 3, 8, 9, 30);
    EXPECT_EQ(Backtest(bars, {}, s).run([](const Cycle&) {}), 2u);  // 08:58, 08:59
    // Without summer time the same clock shows that hour: its minutes are cycles (without bars).
    s.server_dst = core::SummerTime::none;
    EXPECT_EQ(Backtest(bars, {}, s).run([](const Cycle&) {}), 33u);
}

TEST(SummerTimeSettings, ShownOnlyWhenKept) {
    std::vector<mt5::Rate> bars{{0, 1, 1, 1, 1, 0, 0, 0}};
    Settings s;
    const Backtest plain(bars, {}, s);
    EXPECT_FALSE(settings_json(plain, s, {}).contains("server_dst"));
    s.server_dst = core::SummerTime::eu;
    const core::Json shown = settings_json(Backtest(bars, {}, s), s, {});
    EXPECT_EQ(shown["server_dst"], "eu");
    // Right after the offset, which it qualifies.
    std::vector<std::string> keys;
    for (const auto& [key, value] : shown.items()) keys.push_back(key);
    const auto at = std::find(keys.begin(), keys.end(), "server_offset_hours");
    ASSERT_NE(at, keys.end());
    EXPECT_EQ(*(at + 1), "server_dst");
}

}  // namespace
}  // namespace solvane::backtest
