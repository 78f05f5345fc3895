/*
 * Checks what one scan cycle returns, prints and leaves behind when the terminal, the price feed,
 * a followed order group, a loss cooldown, the trading window or the free margin stops it. Tests
 * put the fake terminal, the manual clock and small JSON files in the working folder into a state,
 * call run_once, then compare the status with the printed lines. The forced-scan request and the
 * funds warning are namespace variables that outlive a cycle, so several tests run more than one
 * cycle to follow them. The last tests cover the loop's wait, the weekend rule and the module's
 * start.
 */
#include "scan/auto_signal_runner_scalp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/files.h"
#include "execution/mt5_trading.h"
#include "support/environment.h"

namespace solvane::auto_signal_runner_scalp {
namespace {

using solvane::testing::FakeTerminal;

// The path in this text is the one SetUp lists as an existing file; the two must change together.
const std::string kRestartLine = "🔄 Khởi động lại MT5 (chủ động theo lịch trước khi quét) — C:\\MT5\\terminal64.exe...";
const std::string kWaitLine = "⏳ Đợi 10s để MT5 khởi động và đăng nhập lại...";

class RunOnce : public solvane::testing::TerminalTest {
protected:
    void SetUp() override {
        TerminalTest::SetUp();
        processes->existing_files = {"C:\\MT5\\terminal64.exe"};
        terminal->symbols["XAUUSD"] = FakeTerminal::gold("XAUUSD");
        terminal->account = mt5::AccountInfo{1, 1000, 1000, 0, 1000, 100, "USD"};
        set_feed_age(0);
        // These variables belong to the module, not to the fixture, so a value left by one test
        // would steer the next one in the same process. SetUp and TearDown both put them back.
        _force_scan_requested = false;
        _insufficient_funds_warned = false;
        mt5_trading::AUTO_TRADE_ENABLED = false;
    }
    void TearDown() override {
        mt5_trading::AUTO_TRADE_ENABLED = false;
        _force_scan_requested = false;
        _insufficient_funds_warned = false;
        TerminalTest::TearDown();
    }
    // Ages are counted from the clock's present time, so a test that moves the clock has to call
    // this afterwards or the feed ages with it. The M5 bar opens a minute before the tick: with an
    // age of 600 the tick is 600 s old and the bar 660 s.
    void set_feed_age(std::int64_t seconds) {
        const auto now = core::epoch_seconds(clock->now_utc());
        terminal->tick = mt5::Tick{now - seconds, 2650.0, 2650.2, 0, 0};
        terminal->rates[mt5::TIMEFRAME_M5] = {mt5::Rate{now - seconds - 60, 1, 1, 1, 1, 0, 0, 0}};
    }
};

TEST_F(RunOnce, DisconnectedTerminal) {
    terminal->initialize_ok = false;
    EXPECT_EQ(run_once().status, "mt5_disconnected");
    EXPECT_EQ(lines(), (std::vector<std::string>{kRestartLine, kWaitLine, "Không kết nối được MT5",
                                                 "Không kết nối được MT5", "Không kết nối được MT5."}));
    // Ten of these seconds are the announced wait after the restart; the other three pass during
    // the failed connection attempts.
    EXPECT_EQ(clock->slept_total(), 13.0);
}

TEST_F(RunOnce, StaleFeedOnAWeekendIsAClosedMarket) {
    clock->set_local(core::make_local(2026, 12, 19, 10, 0, 0));  // Saturday
    // The feed is 36 hours old, far staler than in the weekday test, yet the local Saturday turns
    // the result into a closed market instead of a stale feed.
    set_feed_age(36 * 3600);
    _force_scan_requested = true;
    const auto result = run_once();
    EXPECT_EQ(result, ScanResult::of("market_closed"));
    EXPECT_EQ(lines(), (std::vector<std::string>{kRestartLine, kWaitLine,
                                                 "ℹ️  Thị trường Vàng đang đóng cửa cuối tuần — chưa có dữ liệu giá mới, "
                                                 "chờ thị trường mở lại."}));
    EXPECT_EQ(processes->killed.size(), 1u);  // no second restart
    EXPECT_TRUE(_force_scan_requested);       // kept for the first cycle with a fresh feed
}

TEST_F(RunOnce, StaleFeedOnAWeekdayTriesAnUnforcedRestart) {
    set_feed_age(600);
    // The cycle has just restarted the terminal itself, so the second attempt falls inside the
    // 15-minute limit and is turned down. That is why one kill is counted and not two.
    EXPECT_EQ(run_once().status, "feed_stale");
    EXPECT_EQ(lines(), (std::vector<std::string>{kRestartLine, kWaitLine,
                                                 "⚠️  Dữ liệu giá MT5 vẫn bị đứng/lag sau khi restart.",
                                                 "⏳ Vừa restart MT5 trong 15 phút gần đây — chờ thêm trước khi thử lại."}));
    EXPECT_EQ(processes->killed.size(), 1u);
}

TEST_F(RunOnce, ForcedScanOutsideTheWindowIsDropped) {
    clock->set_utc(core::make_utc(2026, 12, 15, 10, 30, 0));  // 17:30 GMT+7: closed window
    // Needed after the clock was set: the feed check comes before the window check, and a feed
    // stamped by the old time would not count as zero seconds old.
    set_feed_age(0);
    _force_scan_requested = true;
    EXPECT_EQ(run_once().status, "outside_trading_window");
    // Unlike the closed market, which keeps the request, a closed window uses it up. The second
    // cycle therefore prints the ordinary message and not the one about a forced scan.
    EXPECT_FALSE(_force_scan_requested);
    EXPECT_EQ(lines().back(), "⏸️  Ngoài khung giờ giao dịch cho phép — bỏ qua yêu cầu quét bắt buộc.");
    output->clear();
    EXPECT_EQ(run_once().status, "outside_trading_window");
    EXPECT_EQ(lines().back(), "⏸️  Ngoài khung giờ giao dịch cho phép — chưa quét tín hiệu mới.");
}

TEST_F(RunOnce, InsufficientFundsWarnsOncePerRun) {
    mt5_trading::AUTO_TRADE_ENABLED = true;
    // The account from SetUp holds 1000, so an order that needs 5000 cannot be paid for, while the
    // 10 used further down can.
    terminal->margin = 5000.0;  // more than the free margin
    for (int cycle = 0; cycle < 3; ++cycle) {
        output->clear();
        set_feed_age(0);
        EXPECT_EQ(run_once().status, "insufficient_funds");
        const bool warned = lines().back() == "⚠️  Không đủ số dư để đặt lệnh — chờ quét lại khi có đủ tiền.";
        // The status is the same in all three cycles; only the first prints the warning, because
        // it sets the flag that keeps the later ones quiet.
        EXPECT_EQ(warned, cycle == 0) << cycle;
        clock->advance(60);
    }
    EXPECT_TRUE(_insufficient_funds_warned);
    // A cycle that passes the margin gate re-arms the warning (it then fails for want of bars).
    terminal->margin = 10.0;
    // The exception is expected and proves the cycle went beyond the margin gate. The flag has to
    // be cleared before that point, or the failure would leave it set and the next shortage would
    // go unannounced.
    EXPECT_THROW(run_once(), std::runtime_error);
    EXPECT_FALSE(_insufficient_funds_warned);
    terminal->margin = 5000.0;
    output->clear();
    set_feed_age(0);
    EXPECT_EQ(run_once().status, "insufficient_funds");
    EXPECT_EQ(lines().back(), "⚠️  Không đủ số dư để đặt lệnh — chờ quét lại khi có đủ tiền.");
}

TEST_F(RunOnce, ActiveGroupThenCooldownComeBeforeTheWindow) {
    clock->set_utc(core::make_utc(2026, 12, 15, 10, 30, 0));  // 17:30 GMT+7: closed window
    // Five minutes ahead of the manual clock outlasts the few seconds of restart waiting in the
    // cycles below, so the cooldown still runs in the second case.
    const std::string until = core::iso_seconds(clock->now_local() + std::chrono::minutes{5});
    core::write_file_atomic("loss_cooldown.json", "{\"cooldown_until\": \"" + until + "\"}");
    const struct { bool group; const char* status; const char* line; } cases[] = {
        {true, "managing_trade", "Đang theo dõi lệnh hiện tại, chưa quét tín hiệu mới."},
        {false, "cooldown_after_loss", "⏸️  Đang trong thời gian nghỉ sau lệnh thua — chưa quét tín hiệu mới."},
    };
    // Cooldown file and closed window are present in both cases, so the status shows which check
    // comes first. With the group file the group wins; once it is removed the cooldown wins, and
    // the window is never the reason given.
    for (const auto& c : cases) {
        if (c.group) core::write_file_atomic("real_order_group.json", "{}");
        else std::filesystem::remove("real_order_group.json");
        output->clear();
        set_feed_age(0);
        EXPECT_EQ(run_once(), ScanResult::of(c.status));
        EXPECT_EQ(lines().back(), c.line);
    }
}

TEST_F(RunOnce, ForcedScanIgnoresGroupCooldownAndTheFundsLatch) {
    core::write_file_atomic("real_order_group.json", "{}");
    const std::string until = core::iso_seconds(clock->now_local() + std::chrono::minutes{5});
    core::write_file_atomic("loss_cooldown.json", "{\"cooldown_until\": \"" + until + "\"}");
    _force_scan_requested = true;
    _insufficient_funds_warned = true;
    // No H1 bars: reaching the pipeline shows as the bar loader's failure.
    EXPECT_THROW(run_once(), std::runtime_error);
    EXPECT_EQ(lines().back(), "⏩ Bắt buộc quét tín hiệu mới theo yêu cầu (bỏ qua kiểm tra lệnh đang theo dõi).");
    // The request is cleared although the cycle threw, so it is used up before the bars are
    // loaded; a failing pipeline does not repeat the forced scan by itself.
    EXPECT_FALSE(_force_scan_requested);
    EXPECT_TRUE(_insufficient_funds_warned);
}

TEST_F(RunOnce, ManualActionsRequestAForcedScanWhenNoGroupRemains) {
    // The far-off end means the cooldown cannot have run out by itself, so the missing file
    // afterwards is the work of the reset.
    core::write_file_atomic("loss_cooldown.json", "{\"cooldown_until\": \"2099-01-01T00:00:00\"}");
    EXPECT_FALSE(force_reset_now());
    EXPECT_TRUE(_force_scan_requested);
    EXPECT_FALSE(std::filesystem::exists("loss_cooldown.json"));

    // Cleared between the calls so that each action has to raise the request on its own.
    _force_scan_requested = false;
    EXPECT_FALSE(force_expire_pending_now());
    EXPECT_TRUE(_force_scan_requested);

    _force_scan_requested = false;
    core::write_file_atomic("real_order_group.json", "{}");
    EXPECT_FALSE(force_expire_pending_now());
    EXPECT_FALSE(_force_scan_requested);  // a group is still followed
}

TEST_F(RunOnce, AFailedCycleIsPrintedAndTheLoopWaitsForTheNextBarClose) {
    // No H1 bars: the cycle fails after 13 s of restart and 12 s of bar retries, at 02:00:25 UTC.
    EXPECT_DOUBLE_EQ(_run_forever_turn(60, true, 2), 37.0);
    EXPECT_EQ(lines().back(), "Lỗi chu kỳ quét: MT5 không trả về dữ liệu nến cho khung H1 sau 6 lần thử (~12s) — có "
                              "thể vừa restart terminal, chưa kịp đồng bộ lịch sử.");
    // With the flag off the wait is the plain interval of 60 s, wherever in the minute the cycle
    // ended.
    EXPECT_DOUBLE_EQ(_run_forever_turn(60, false, 2), 60.0);
}

// The weekend runs from Saturday 00:00:00 up to, but not including, Monday 00:00:00 local time.
TEST(DriverClocks, WeekendAndNextBarClose) {
    EXPECT_FALSE(_is_likely_weekend_closed(core::make_local(2026, 12, 18, 23, 59, 59)));  // Friday
    EXPECT_TRUE(_is_likely_weekend_closed(core::make_local(2026, 12, 19, 0, 0, 0)));
    EXPECT_TRUE(_is_likely_weekend_closed(core::make_local(2026, 12, 20, 23, 0, 0)));
    EXPECT_FALSE(_is_likely_weekend_closed(core::make_local(2026, 12, 21, 0, 0, 0)));

    auto clock = std::make_shared<core::ManualClock>();
    core::ScopedClock scoped(clock);
    // The wait is the rest of the minute plus the buffer: second 40 leaves 20 + 2 = 22, and 59.5
    // leaves 0.5 + 2 = 2.5. Exactly on a minute the next close is a full 60 s away, never zero,
    // which gives 62.
    const struct { int second; int micros; double buffer; double expected; } cases[] = {
        {40, 0, 2, 22.0}, {0, 0, 2, 62.0}, {59, 500000, 2, 2.5}, {15, 0, 0, 45.0},
    };
    for (const auto& c : cases) {
        clock->set_local(core::make_local(2026, 12, 15, 10, 3, c.second) + core::Micros{c.micros});
        EXPECT_DOUBLE_EQ(_seconds_until_next_bar_close(c.buffer), c.expected);
    }
}

// A value already in the environment is replaced, not respected: the test plants another file name
// first to show it.
TEST(DriverModule, InitialisingPointsTheWeightsAtTheScalpFile) {
    ::setenv("WEIGHTS_FILE_OVERRIDE", "elsewhere.json", 1);
    initialize_module();
    EXPECT_STREQ(std::getenv("WEIGHTS_FILE_OVERRIDE"), "weights_scalp.json");
}

}  // namespace
}  // namespace solvane::auto_signal_runner_scalp
