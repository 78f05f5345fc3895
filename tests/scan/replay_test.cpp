/*
 * Replays scan cycles over synthetic one-minute history and checks the JSON line each one yields,
 * then checks which moments a replay leaves out. The fixture builds the bars, installs a replay
 * terminal, a manual clock and a capturing print sink as the process-wide ones, and puts the
 * former ones back at the end. Every replay_cycle call gets the same three objects and a time, so
 * the tests also show that one cycle does not spoil the next. The skip test needs none of this and
 * asks skip_reason about a hand-made list of bars.
 */
#include "scan/replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "scan/auto_signal_runner_scalp.h"
#include "scoring/weights_config.h"
#include "sim/market.h"
#include "support/environment.h"
#include "support/scan_weights.h"
#include "terminal/config.h"

namespace solvane::replay {
namespace {

constexpr std::int64_t kMonday = 20801 * sim::kDay;  // 2026-12-14, server clock

class ReplayCycle : public ::testing::Test {
protected:
    // Loads 22 days, the Monday under test and the 21 before it, so that the shorter timeframes
    // can fill their 500 bars from the first replayed cycle on.
    void SetUp() override {
        sim::SyntheticMarket market;
        std::vector<mt5::Rate> m1;
        for (std::int64_t day = 20801 - 21; day <= 20801; ++day) {
            const auto bars = market.day_bars(day);
            m1.insert(m1.end(), bars.begin(), bars.end());
        }
        // The map is left empty, so the M1 list is all the terminal gets; the H1, M15 and M5 bars
        // that the analyses count are derived from it.
        terminal = std::make_shared<sim::ReplayTerminal>(m1, std::map<int, std::vector<mt5::Rate>>{});
        previous_terminal = mt5::set_terminal(terminal);
        previous_clock = core::set_clock(clock);
        previous_sink = core::set_print_sink(capture);
        config::SYMBOL = std::string("XAUUSD");
        solvane::testing::write_scan_weights();
    }
    // The replaced objects are global: without this, later tests in the process would go on with
    // this fixture's terminal, clock and sink.
    void TearDown() override {
        weights_config::reset_fixed_weights_for_tests();
        core::set_print_sink(previous_sink);
        core::set_clock(previous_clock);
        mt5::set_terminal(previous_terminal);
    }
    // The keys of a line, checked against the contract's order.
    static void expect_contract_order(const core::Json& line) {
        // The search for each key starts just after the place of the one before. Keys may be
        // missing, but a key that comes too early, twice or under an unknown name is not found:
        // after a match at place 3 the search begins at 4, so a key from place 2 fails.
        std::size_t next = 0;
        for (auto it = line.begin(); it != line.end(); ++it) {
            const auto* found = std::find(std::begin(OUTPUT_KEYS) + next, std::end(OUTPUT_KEYS), it.key());
            ASSERT_NE(found, std::end(OUTPUT_KEYS)) << "key out of order or unknown: " << it.key();
            next = static_cast<std::size_t>(found - std::begin(OUTPUT_KEYS)) + 1;
        }
        EXPECT_EQ(line.begin().key(), "time");
        EXPECT_EQ((--line.end()).key(), "lines");
    }

    // Declared first, so it is made before SetUp writes the weights and goes away after the other
    // members.
    solvane::testing::TempWorkdir workdir;
    std::shared_ptr<sim::ReplayTerminal> terminal;
    std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>();
    std::shared_ptr<core::CaptureSink> capture = std::make_shared<core::CaptureSink>();
    std::shared_ptr<mt5::Terminal> previous_terminal;
    std::shared_ptr<core::Clock> previous_clock;
    std::shared_ptr<core::PrintSink> previous_sink;
};

TEST_F(ReplayCycle, LinesFollowTheOutputContract) {
    // The signal checks below run only for cycles that sent one. This flag makes the test fail if
    // no cycle of the day did, instead of passing with nothing checked.
    bool saw_signal = false;
    for (const auto t : sim::replay_cycle_times(kMonday + 2 * 3600, kMonday + 20 * 3600, 10 * 60)) {
        const auto outcome = replay_cycle(*terminal, *clock, *capture, t);
        const auto line = core::json_parse(outcome.text);
        expect_contract_order(line);
        EXPECT_EQ(line["time"], core::iso_seconds(core::naive_from_epoch(t)));
        ASSERT_TRUE(line.contains("result")) << core::json_inline(line);
        EXPECT_EQ(line["result"]["status"], outcome.status);
        for (const char* tf : {"H1", "M15", "M5", "M1"}) {
            EXPECT_EQ(line["analyses"][tf].size(), 14u);  // thirteen fields and the row count
            // Three weeks of H1 have roughly 15 trading days of at most 24 bars, some 360. M15 has
            // four times as many, so it and the shorter ones must reach the cap of 500 exactly, as
            // the two bounds together demand.
            const int expected = tf == std::string("H1") ? 1 : 500;  // three weeks hold fewer than 500 H1 bars
            EXPECT_GE(line["analyses"][tf]["bars"].get<int>(), expected) << tf;
            EXPECT_LE(line["analyses"][tf]["bars"].get<int>(), 500) << tf;
        }
        if (outcome.status == "signal_sent") {
            saw_signal = true;
            EXPECT_TRUE(line.contains("signal") && line.contains("message") && line.contains("bid"));
            // The entry price appears in two parts of the line, and both must give the same
            // number.
            EXPECT_EQ(line["signal"]["entry_price"], line["entry"]["entry_price"]);
            EXPECT_EQ(line["lines"].back(), "✅ Đã gửi tín hiệu mới (Auto-trade đang tắt).");
        } else {
            EXPECT_FALSE(line.contains("signal"));
        }
        if (outcome.status == "no_setup") {
            EXPECT_FALSE(line.contains("candidates"));
        }
    }
    EXPECT_TRUE(saw_signal);
}

TEST_F(ReplayCycle, AFailedCycleEndsWithItsErrorLine) {
    const auto first = terminal->m1().front().time;
    const auto outcome = replay_cycle(*terminal, *clock, *capture, first + 2);  // no closed H1 bar yet
    EXPECT_EQ(outcome.status, "error");
    const auto line = core::json_parse(outcome.text);
    // A cycle that threw has no result object; its reason is found only in the last printed line.
    EXPECT_FALSE(line.contains("result"));
    EXPECT_EQ(line["lines"].back(),
              "Lỗi chu kỳ quét: MT5 không trả về dữ liệu nến cho khung H1 sau 6 lần thử (~12s) — có thể vừa restart "
              "terminal, chưa kịp đồng bộ lịch sử.");
    // The retries' pauses ran on the replay's clock, not in real time; the next cycle starts afresh.
    const auto next = replay_cycle(*terminal, *clock, *capture, kMonday + 10 * 3600 + 2);
    // Uses the same terminal, clock and sink as the failed cycle. Which status comes out does not
    // matter, as long as the error is gone.
    EXPECT_NE(next.status, "error");
}

TEST(ReplaySkip, ACycleWithoutAFreshM1BarIsSkippedAsALiveCycleWouldStop) {
    // Monday 10:00 to 10:09, then nothing until Tuesday 10:00 (a hole), and the Friday before.
    std::vector<mt5::Rate> m1;
    // Prices are equal in every bar, so only the times can tell the cases apart. A bar is stamped
    // with its opening and closes 60 s later.
    const auto add = [&](std::int64_t start, int count) {
        for (int i = 0; i < count; ++i) m1.push_back(mt5::Rate{start + i * 60, 100, 101, 99, 100.5, 5, 10, 0});
    };
    add(kMonday - 3 * sim::kDay + 23 * 3600, 59);  // Friday 23:00 to 23:58
    add(kMonday + 10 * 3600, 10);
    add(kMonday + sim::kDay + 10 * 3600, 10);
    const sim::ReplayTerminal terminal(m1, {});
    // Freshness counts from the close of the newest closed bar, and 90 s is the last age that
    // passes: 10:11:30 is still replayed, 10:11:31 is stale. At Monday 10:00:02 the newest closed
    // bar is still Friday's, hence stale. At Friday 23:59:02 the 23:58 bar closed 2 s ago, hence
    // fresh. Without a fresh bar the day decides the reason: Saturday and Sunday give a closed
    // market, weekdays a stale feed, even where no bar exists yet.
    const std::int64_t closed = kMonday + 10 * 3600 + 10 * 60;  // the last Monday bar closed at 10:10:00
    const struct {
        const char* name;
        std::int64_t t;
        std::optional<std::string> reason;
    } cases[] = {
        {"inside the bars", kMonday + 10 * 3600 + 5 * 60 + 2, std::nullopt},
        {"the newest bar closed 90 s ago", closed + 90, std::nullopt},
        {"the newest bar closed 91 s ago", closed + 91, "feed_stale"},
        {"a hole in the data", kMonday + 15 * 3600 + 2, "feed_stale"},
        {"the first bar of the day not closed yet", kMonday + 10 * 3600 + 2, "feed_stale"},
        {"Tuesday's first bar closed", kMonday + sim::kDay + 10 * 3600 + 60 + 2, std::nullopt},
        {"Saturday", kMonday - 2 * sim::kDay + 12 * 3600 + 2, "market_closed"},
        {"Sunday night", kMonday - 60 + 2, "market_closed"},
        {"Friday's last minute", kMonday - 3 * sim::kDay + 23 * 3600 + 59 * 60 + 2, std::nullopt},
        {"before the history", kMonday - 4 * sim::kDay, "feed_stale"},
    };
    for (const auto& c : cases) EXPECT_EQ(skip_reason(terminal, c.t), c.reason) << c.name;
}

}  // namespace
}  // namespace solvane::replay
