// Whole order groups on the simulated trade server with scripted prices, followed through the scan
// cycle: from the signal to both legs closed, with every text, history line and deal checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/files.h"
#include "execution/mt5_trading.h"
#include "execution/real_order_manager.h"
#include "records/trade_history.h"
#include "scan/auto_signal_runner_scalp.h"
#include "core/numfmt.h"
#include "sim/sim_terminal.h"
#include "support/environment.h"
#include "support/group_signal.h"
#include "support/scan_weights.h"
#include "support/scripted_market.h"
#include "terminal/config.h"
#include "terminal/mt5_data.h"

namespace solvane::real_order_manager {
namespace {

using auto_signal_runner_scalp::run_once;
namespace fs = std::filesystem;

// The simulated terminal's settings with its account kept in the working folder, as the program keeps it.
sim::SimSettings kept_account() {
    // Read at the moment of the call, so a second terminal started in the same folder finds the
    // account that the first one left.
    sim::SimSettings settings;
    settings.account_folder = fs::current_path();
    return settings;
}

using solvane::testing::ScriptedPrices;
using solvane::testing::kServerOffset;

// Runs the real scan cycle against the simulated server under a clock set by hand. A test scripts
// prices, calls launch(), start() and then cycle() for chosen minutes, and reads the messages of
// the last cycle from texts. Clock, output, listener, terminal and process control are
// process-wide, so the earlier ones are kept and put back in TearDown.
class OrderGroupScenario : public ::testing::Test {
protected:
    void SetUp() override {
        // Server time 04:00:02, which is 02:00:02 UTC and 09:00:02 in the clock's own zone of
        // UTC+7.
        clock = std::make_shared<core::ManualClock>(at(400, 2), std::chrono::hours{7});
        previous_clock = core::set_clock(clock);
        output = std::make_shared<core::CaptureSink>();
        previous_sink = core::set_print_sink(output);
        // The listener holds a pointer to this fixture, so it has to be replaced again before the
        // object is destroyed.
        previous_listener = auto_signal_runner_scalp::set_notification_listener(
            [this](const auto& notice) { texts.push_back(notice.text); });
        previous_fallback = mt5_data::FALLBACK_TERMINAL_PATH;
        mt5_data::FALLBACK_TERMINAL_PATH = sim::SIM_TERMINAL_EXECUTABLE;
        mt5_trading::AUTO_TRADE_ENABLED = true;
        // Both legs are traded unless a test asks for the limit leg alone.
        mt5_trading::LIMIT_ONLY_MODE = false;
        PENDING_EXPIRY_MINUTES = 60;
        auto_signal_runner_scalp::_force_scan_requested = false;
        solvane::testing::write_scan_weights();
    }
    void TearDown() override {
        weights_config::reset_fixed_weights_for_tests();
        terminal.reset();
        mt5_trading::AUTO_TRADE_ENABLED = false;
        mt5_trading::LIMIT_ONLY_MODE = false;
        auto_signal_runner_scalp::_force_scan_requested = false;
        mt5_data::FALLBACK_TERMINAL_PATH = previous_fallback;
        auto_signal_runner_scalp::set_notification_listener(previous_listener);
        // Handed back from what launch() saved, or from what the last test stores itself as it
        // does not use launch().
        process_control::set_process_control(previous_processes);
        mt5::set_terminal(previous_terminal);
        core::set_print_sink(previous_sink);
        core::set_clock(previous_clock);
        config::SYMBOL = std::string("XAUUSD");
    }
    // UTC of server time hh:mm:ss on 2026-12-15.
    static core::UtcTime at(int hhmm, int second = 0) {
        // The hour and minute are written as one decimal number, so 1050 is 10:50. Server time
        // runs two hours ahead of UTC: at(400, 2) gives 02:00:02 UTC.
        return core::UtcTime{std::chrono::seconds{ScriptedPrices::minute(hhmm) - kServerOffset + second}};
    }
    // Starts the simulated terminal (again) on the working folder: its server's state is kept there.
    void launch(const ScriptedPrices& prices) {
        // Must follow the setup of the working folder, because kept_account() points the simulator
        // there. Calling it a second time models a restart of the program.
        terminal = std::make_shared<sim::SimTerminal>(prices.market(), kept_account());
        auto previous = mt5::set_terminal(terminal);
        // A handle that is already saved stays, so a relaunch cannot replace the outer terminal
        // with whatever was installed in between.
        if (!previous_terminal) previous_terminal = previous;
        auto previous_pc = process_control::set_process_control(std::make_shared<sim::SimProcessControl>(terminal));
        if (!previous_processes) previous_processes = previous_pc;
        mt5::initialize();
    }
    // One scan cycle starting at server time hh:mm:02 (its progress step runs 13 s later, after the restart).
    std::string cycle(int hhmm) {
        // The clock moves first and the messages are emptied, so texts holds what this one cycle
        // sent.
        clock->set_utc(at(hhmm, 2));
        texts.clear();
        std::string status;
        try {
            status = run_once().status;
        } catch (const std::exception& e) {
            // An exception becomes the status text, so a comparison with the expected status shows
            // its message.
            status = std::string("failed: ") + e.what();
        }
        // Runs after a failed cycle too, since an order without a group behind it matters most
        // then.
        expect_terminal_matches_group();
        return status;
    }
    signal_builder::TradeSignal signal(const std::string& direction = "BUY") { return solvane::testing::group_signal(direction); }
    void start(const std::string& direction) {
        // The signals have their entry at 2650 and the stop 2.0 away, so 1 R is 2.0 in price. For
        // a buy that means a stop at 2648, a first target at 2656 and a second at 2660; for a sell
        // the stop is at 2652.
        const auto started = start_new_signal(signal(direction));
        // ASSERT returns from this helper alone; the calling test carries on after it.
        ASSERT_TRUE(started.ok) << started.comment.value_or("");
    }
    // The deals are read oldest first by the tests: the entry at the front and the exit at the
    // back.
    std::vector<mt5::TradeDeal> deals_of(std::uint64_t position) { return mt5::history_deals_get(position).value(); }
    // Every order and position of this program on the terminal is one the stored group knows.
    void expect_terminal_matches_group() {
        // The check goes one way. A ticket on the server that the group does not know is an error,
        // while a known ticket missing on the server is not, because a leg may have closed since
        // the last cycle. Without a group the list stays empty, so anything left over is reported.
        const auto group = get_active_group();
        std::vector<std::uint64_t> known;
        // A leg marked as closed is no longer known, so it is reported if the server still holds
        // it.
        if (group && group->limit_ticket && !group->tp2_closed) known.push_back(*group->limit_ticket);
        if (group && group->market_ticket && !group->tp1_closed) known.push_back(*group->market_ticket);
        // Ticket 0 asks for the whole list instead of a single entry.
        const auto orders = mt5::orders_get(0).value();
        const auto positions = mt5::positions_get(0).value();
        for (const auto& o : orders) {
            // Orders with another magic number belong to someone else and are passed over.
            if (o.magic == mt5_trading::MAGIC_NUMBER) {
                EXPECT_NE(std::find(known.begin(), known.end(), o.ticket), known.end()) << "unknown order " << o.ticket;
            }
        }
        for (const auto& p : positions) {
            if (p.magic == mt5_trading::MAGIC_NUMBER) {
                EXPECT_NE(std::find(known.begin(), known.end(), p.ticket), known.end()) << "unknown position " << p.ticket;
            }
        }
    }

    // Declared first and therefore destroyed last, so the folder outlasts the other members.
    solvane::testing::TempWorkdir workdir;
    std::shared_ptr<core::ManualClock> clock;
    std::shared_ptr<core::CaptureSink> output;
    std::shared_ptr<sim::SimTerminal> terminal;
    std::vector<std::string> texts;
    // The previous_ members hold what was installed before the test, for TearDown to put back.
    std::shared_ptr<core::Clock> previous_clock;
    std::shared_ptr<core::PrintSink> previous_sink;
    std::shared_ptr<mt5::Terminal> previous_terminal;
    std::shared_ptr<process_control::ProcessControl> previous_processes;
    auto_signal_runner_scalp::NotificationListener previous_listener;
    std::string previous_fallback;
};

TEST_F(OrderGroupScenario, BuyFromSignalToBothTakeProfits) {
    // The price stays at 2652.0 until the first scripted bar. The default spread is 0.2, so the
    // ask starts at 2652.2, above the buy limit.
    ScriptedPrices prices(2652.0);
    prices.bar(401, 2652.0, 2652.0, 2649.6, 2649.9);  // the limit at 2650 fills on the way down
    prices.flat_from(402, 2649.7);                     // ask 2649.9: inside the zone
    prices.flat_from(405, 2651.1);                     // +0.55 R
    prices.flat_from(408, 2653.6);                     // +1.8 R
    prices.bar(410, 2653.6, 2656.5, 2653.6, 2656.5);   // TP1 2656 on the way up
    prices.flat_from(411, 2656.5);                     // +3.25 R
    prices.bar(415, 2656.5, 2660.2, 2656.5, 2660.2);   // TP2 2660
    prices.flat_from(416, 2660.2);
    launch(prices);
    start("BUY");
    // Noted now because the group is gone by the end, while the deals are still looked up by this
    // ticket.
    const auto limit = *get_active_group()->limit_ticket;

    EXPECT_EQ(cycle(400), "managing_trade");
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(cycle(402), "managing_trade");
    EXPECT_EQ(texts, (std::vector<std::string>{"✅ *XAUUSD* — Giá hiện tại đã đến: Vùng vào lệnh (2649.5 - 2650.0). Mọi "
                                               "người vào lệnh theo kế hoạch như trong tín hiệu mình đã gửi ở trên nhé!"}));
    const auto market = *get_active_group()->market_ticket;
    EXPECT_EQ(mt5_trading::get_order_state(limit).open_price, 2650.0);
    // The market buy pays the ask, 2649.7 + 0.2.
    EXPECT_EQ(mt5_trading::get_order_state(market).open_price, 2649.9);
    expect_terminal_matches_group();

    // The bid of 2651.1 is 1.1 above the entry, 0.55 R, which passes the 0.5 step and moves both
    // stops to 2650.0.
    cycle(405);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "✅ *XAUUSD* — [TP1] Giá đã đạt lãi +0.5R, đã dời SL lên mức +0R (2650.0) để bảo toàn lợi nhuận.",
                         "✅ *XAUUSD* — [TP2] Giá đã đạt lãi +0.5R, đã dời SL lên mức +0R (2650.0) để bảo toàn lợi nhuận."}));
    // 3.6 above the entry is 1.8 R, past the 1.75 step, so the stops go to 2650 + 1.0 * 2 = 2652.
    // Both legs count from the signal's entry, though the market leg was opened at 2649.9.
    cycle(408);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "✅ *XAUUSD* — [TP1] Giá đã đạt lãi +1.75R, đã dời SL lên mức +1.0R (2652.0) để bảo toàn lợi nhuận.",
                         "✅ *XAUUSD* — [TP2] Giá đã đạt lãi +1.75R, đã dời SL lên mức +1.0R (2652.0) để bảo toàn lợi nhuận."}));
    EXPECT_EQ(mt5::positions_get(market).value().at(0).sl, 2652.0);
    // The market leg closed in the bar of 04:10, so the stop moves for the other leg alone: 6.5 is
    // 3.25 R, and the new stop is 2650 + 1.5 * 2 = 2653.
    cycle(411);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "✅ *XAUUSD* — [TP2] Giá đã đạt lãi +3.0R, đã dời SL lên mức +1.5R (2653.0) để bảo toàn lợi nhuận.",
                         "🥇 *XAUUSD* — Đã đạt TP1 (+61.0 pip).",
                         "Lệnh Big WIN nha cả nhà ơi ! Tiếc gì 1 tim ❤️, 1 like 👍 cho em các bác nhỉ 😘😘😘"}));
    EXPECT_NE(cycle(416), "managing_trade") << "the group is over: scanning resumes";
    // Compares just the first two messages, because scanning goes on in the same cycle and may add
    // its own.
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 2),
              (std::vector<std::string>{"🥈 *XAUUSD* — Lệnh đã chạm TP2 (+100.0 pip). Big Win ❤️❤️❤️.",
                                        "WIN kèo TP2 quá đã luôn nha cả nhà ! Tiếc gì 1 tim ❤️, 1 like 👍 cho em các bác 😍😍😍"}));
    EXPECT_FALSE(has_active_group());

    const auto history = trade_history::load_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].leg, "tp1");
    EXPECT_EQ(history[0].close_reason, "TP1_HIT");
    // Counted from the real fill: 2656.0 - 2649.9 = 6.1, so 61 pips, against 100 for the limit leg
    // filled at 2650.0.
    EXPECT_EQ(history[0].pips, 61.0);
    EXPECT_EQ(history[0].tp1, 2656.0);
    EXPECT_EQ(history[1].leg, "tp2");
    EXPECT_EQ(history[1].pips, 100.0);
    // The start at 02:00:02 UTC, stored in GMT+7.
    EXPECT_EQ(history[0].opened_at, "2026-12-15T09:00:02");
    EXPECT_EQ(history[1].probability, 72.5);
    // The terminal's own record of the two legs.
    const auto market_deals = deals_of(market);
    ASSERT_EQ(market_deals.size(), 2u);
    EXPECT_EQ(market_deals[1].reason, mt5::DEAL_REASON_TP);
    EXPECT_EQ(market_deals[1].price, 2656.0);
    EXPECT_EQ(deals_of(limit).back().price, 2660.0);
    // The exit made by the server at the target still carries the program's number.
    EXPECT_EQ(deals_of(limit).back().magic, mt5_trading::MAGIC_NUMBER);
}

TEST_F(OrderGroupScenario, SellBothLegsStoppedOutStartCoolDownWithOneMessage) {
    ScriptedPrices prices(2648.0);
    prices.bar(401, 2648.0, 2650.3, 2648.0, 2650.2);  // the sell limit at 2650 fills
    prices.flat_from(402, 2650.2);                     // bid inside the zone: market sell at 2650.2
    // A sell is closed at the ask, so a bid of 2652.1 with the spread of 0.2 is well past the stop
    // at 2652.
    prices.bar(404, 2650.2, 2652.1, 2650.2, 2652.1);   // ask reaches the stop-loss 2652
    prices.flat_from(405, 2652.1);
    launch(prices);
    start("SELL");
    cycle(402);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(cycle(405), "cooldown_after_loss");
    // Two legs lost, but one message goes out for both.
    EXPECT_EQ(texts, (std::vector<std::string>{_SL_STREAK_SHORT_TEXT}));
    const auto history = trade_history::load_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].close_reason, "SL_HIT");
    // The market leg sold at 2650.2 loses 1.8 and the limit leg sold at 2650.0 loses 2.0.
    EXPECT_EQ(history[0].pips, -18.0);
    EXPECT_EQ(history[1].pips, -20.0);
    EXPECT_EQ(history[1].weighted_pips, -10.0);
    // The streak counts legs, not groups, so a single group brings it to 2.
    EXPECT_EQ(_load_sl_streak(), 2);
    // Nine minutes after the losses were recorded, so the pause still holds.
    EXPECT_EQ(cycle(414), "cooldown_after_loss");
    EXPECT_NE(cycle(415), "cooldown_after_loss");  // ten minutes after the losses (progress at 04:05:15)
}

TEST_F(OrderGroupScenario, PriceThroughTheLimitAndTheStopBetweenTwoCyclesIsARecordedLoss) {
    ScriptedPrices prices(2652.0);
    prices.bar(401, 2652.0, 2652.0, 2647.5, 2647.8);  // fills at 2650 and is stopped at 2648 in one bar
    prices.flat_from(402, 2647.8);
    launch(prices);
    start("BUY");
    const auto limit = *get_active_group()->limit_ticket;
    // The cycle sees neither the pending order nor the open position, so it has to learn of the
    // loss from the deals.
    EXPECT_EQ(cycle(402), "cooldown_after_loss");
    EXPECT_EQ(texts, (std::vector<std::string>{
                         _SL_STREAK_SHORT_TEXT,
                         "ℹ️ *XAUUSD* — Lệnh Limit (TP2) đã xong, giá chưa chạm lại vùng vào lệnh cho chân Market (TP1) "
                         "nên bỏ qua, tiếp tục quét tín hiệu mới."}));
    const auto history = trade_history::load_history();
    // The market leg was never opened and therefore leaves no entry.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].pips, -20.0);
    EXPECT_EQ(deals_of(limit).back().reason, mt5::DEAL_REASON_SL);
}

TEST_F(OrderGroupScenario, InvalidatedBeforeTheMarketLegWithAWideSpread) {
    // A buy limit fills on the ask, while the group is given up on the bid. The wide spread lets
    // the bid pass the stop with the order still waiting.
    ScriptedPrices prices(2652.0, 400);  // ask 4.0 above the bid: the buy limit at 2650 does not fill
    prices.flat_from(401, 2647.9);       // bid below the stop-loss, ask 2651.9
    launch(prices);
    start("BUY");
    const auto limit = *get_active_group()->limit_ticket;
    EXPECT_NE(cycle(401), "managing_trade");
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "⚠️ *XAUUSD* — Giá khả năng không chạm tới vùng tín hiệu buy nên lệnh hủy và chúng ta chờ lệnh mới."}));
    EXPECT_FALSE(has_active_group());
    // Asks the server itself: the order has to be cancelled there, not just dropped from the
    // stored group.
    EXPECT_TRUE(mt5::orders_get(limit).value().empty());
    EXPECT_TRUE(trade_history::load_history().empty());
}

TEST_F(OrderGroupScenario, PendingExpiresAfterSixtyMinutesNotAtThem) {
    ScriptedPrices prices(2652.0);
    launch(prices);
    // Starts the group in the same second of the minute as the progress step, so that the cycle at
    // 05:00 falls on the limit exactly.
    clock->set_utc(at(400, 15));
    start("BUY");
    const auto limit = *get_active_group()->limit_ticket;
    cycle(500);  // progress at 05:00:15: exactly 60 minutes
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(mt5_trading::get_order_state(limit).state, "PENDING");
    // run_once() is called directly because cycle() would set the second to 2; starting at 3 moves
    // the progress step one second past the hour.
    clock->set_utc(at(500, 3));
    texts.clear();
    run_once();  // progress at 05:00:16
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "⚠️ *XAUUSD* — Giá khả năng không chạm tới vùng tín hiệu buy nên lệnh hủy và chúng ta chờ lệnh mới."}));
    EXPECT_EQ(mt5_trading::get_order_state(limit).state, "GONE");
    EXPECT_FALSE(has_active_group());
}

TEST_F(OrderGroupScenario, PendingExpiresOutsideTheTradingWindows) {
    ScriptedPrices prices(2652.0);
    launch(prices);
    clock->set_utc(at(1050, 2));  // 15:50 GMT+7
    start("BUY");
    EXPECT_EQ(cycle(1055), "managing_trade");
    // Ten minutes after the start, far below the 60 allowed, so it is the end of the trading
    // window that removes the order.
    EXPECT_EQ(cycle(1100), "outside_trading_window");  // 16:00 GMT+7
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_FALSE(has_active_group());
}

TEST_F(OrderGroupScenario, LimitOnlyGroupEndsWithItsOneLeg) {
    mt5_trading::LIMIT_ONLY_MODE = true;
    ScriptedPrices prices(2652.0);
    prices.bar(401, 2652.0, 2652.0, 2649.6, 2649.9);
    prices.flat_from(402, 2649.7);
    // The bar runs through both targets, yet there is only the limit leg to close, and it closes
    // at the second one.
    prices.bar(420, 2649.7, 2660.5, 2649.7, 2660.5);
    prices.flat_from(421, 2660.5);
    launch(prices);
    start("BUY");
    cycle(402);
    EXPECT_TRUE(texts.empty()) << "no market leg in limit-only mode";
    EXPECT_FALSE(get_active_group()->market_ticket);
    cycle(421);
    EXPECT_EQ(texts.at(0), "🥈 *XAUUSD* — Lệnh đã chạm TP2 (+100.0 pip). Big Win ❤️❤️❤️.");
    EXPECT_FALSE(has_active_group());
    EXPECT_EQ(trade_history::load_history().size(), 1u);
}

TEST_F(OrderGroupScenario, ExpireNowKeepsTheMarketLegAndResetNowClosesIt) {
    ScriptedPrices prices(2652.0);
    // The ask of 2649.9 is inside the zone and also below the limit at 2650, so both legs end up
    // open.
    prices.flat_from(402, 2649.7);
    prices.flat_from(403, 2650.4);
    launch(prices);
    start("BUY");
    cycle(402);  // the market leg opens; the limit (ask touched 2649.9 only) fills too
    const auto group = *get_active_group();
    ASSERT_TRUE(group.market_ticket);
    clock->set_utc(at(403, 20));
    texts.clear();
    // Returning false also means that nothing was touched: the group stays and no scan is asked
    // for.
    EXPECT_FALSE(auto_signal_runner_scalp::force_expire_pending_now()) << "the limit has filled: nothing pending";
    EXPECT_TRUE(has_active_group());
    EXPECT_FALSE(auto_signal_runner_scalp::_force_scan_requested);

    EXPECT_TRUE(auto_signal_runner_scalp::force_reset_now());
    EXPECT_FALSE(has_active_group());
    EXPECT_TRUE(auto_signal_runner_scalp::_force_scan_requested);
    EXPECT_TRUE(mt5::positions_get(0).value().empty()) << "reset closes every leg it placed";
    const auto history = trade_history::load_history();
    ASSERT_EQ(history.size(), 2u);
    // A leg closed by the program itself counts neither as a target nor as a stop.
    for (const auto& leg : history) EXPECT_EQ(leg.close_reason, "CLOSED_OTHER");
}

// A leg found already closed when the group is reset (its take-profit reached since the last
// cycle) is recorded and announced like any other, before anything else happens.
TEST_F(OrderGroupScenario, ResetNowAnnouncesTheLegsItFindsClosed) {
    ScriptedPrices prices(2652.0);
    prices.flat_from(402, 2649.7);
    prices.flat_from(404, 2656.5);  // the market leg's TP1 (2656.0) is reached, the limit's TP2 is not
    launch(prices);
    start("BUY");
    cycle(402);
    ASSERT_TRUE(get_active_group()->market_ticket);
    // No cycle has run since 04:02, so the stored group still takes the market leg for open when
    // the reset begins.
    clock->set_utc(at(405, 20));
    texts.clear();
    EXPECT_TRUE(auto_signal_runner_scalp::force_reset_now());
    // Both messages belong to the target that was reached; closing the limit leg by hand sends
    // none.
    ASSERT_EQ(texts.size(), 2u);
    // rfind with position 0 matches at the start of the text alone, so the number of pips is left
    // open here.
    EXPECT_EQ(texts[0].rfind("🥇 *XAUUSD* — Đã đạt TP1 (+", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1], "Lệnh Big WIN nha cả nhà ơi ! Tiếc gì 1 tim ❤️, 1 like 👍 cho em các bác nhỉ 😘😘😘");
    const auto history = trade_history::load_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].close_reason, "TP1_HIT");
}

TEST_F(OrderGroupScenario, ExpireNowCancelsAStillPendingLimit) {
    ScriptedPrices prices(2652.0);
    launch(prices);
    start("BUY");
    const auto limit = *get_active_group()->limit_ticket;
    clock->set_utc(at(401, 20));
    EXPECT_TRUE(auto_signal_runner_scalp::force_expire_pending_now());
    EXPECT_EQ(texts, (std::vector<std::string>{"⚠️ *XAUUSD* — Lệnh chờ (Limit) TP2 hủy nhé cả nhà."}));
    EXPECT_FALSE(has_active_group());
    // A new scan is requested once the pending order has been given up.
    EXPECT_TRUE(auto_signal_runner_scalp::_force_scan_requested);
    EXPECT_EQ(mt5_trading::get_order_state(limit).state, "GONE");
}

TEST_F(OrderGroupScenario, AGroupSurvivesARestartOfTheProgram) {
    ScriptedPrices prices(2652.0);
    prices.bar(430, 2652.0, 2652.0, 2649.6, 2649.9);  // fills while the program is not running
    prices.flat_from(431, 2649.9);
    prices.bar(500, 2649.9, 2660.3, 2649.9, 2660.3);
    prices.flat_from(501, 2660.3);
    launch(prices);
    start("BUY");
    const auto limit = *get_active_group()->limit_ticket;
    cycle(401);
    // The program ends; the trade server and the group file stay. It starts again an hour later.
    mt5::set_terminal(nullptr);
    // Drops the fixture's own handle as well, so what the next launch knows comes from the folder
    // and not from the old object.
    terminal.reset();
    launch(prices);
    // More than 60 minutes have passed since the start, but the order filled at 04:30 and so does
    // not expire.
    cycle(502);
    EXPECT_EQ(texts.at(0), "🥈 *XAUUSD* — Lệnh đã chạm TP2 (+100.0 pip). Big Win ❤️❤️❤️.");
    const auto deals = deals_of(limit);
    ASSERT_EQ(deals.size(), 2u);
    // The fill carries the minute in which the price reached the limit, not the time of the
    // restart.
    EXPECT_GE(deals[0].time, ScriptedPrices::minute(430));
    EXPECT_LT(deals[0].time, ScriptedPrices::minute(431));
    EXPECT_EQ(deals[1].reason, mt5::DEAL_REASON_TP);
    EXPECT_EQ(trade_history::load_history().size(), 1u);
}

// The live loop end to end on the synthetic market: a signal becomes a group with its limit order on
// the trade server, and the following cycles take it to its end.
TEST_F(OrderGroupScenario, ASignalFromThePipelineIsTradedToItsEnd) {
    // Set up by hand because launch() takes scripted prices, and this test needs the generated
    // market. The handles are stored in the same members for TearDown.
    terminal = std::make_shared<sim::SimTerminal>(std::make_shared<sim::SyntheticMarket>(), kept_account());
    previous_terminal = mt5::set_terminal(terminal);
    previous_processes = process_control::set_process_control(std::make_shared<sim::SimProcessControl>(terminal));
    const auto start = core::make_utc(2026, 12, 15, 1, 30, 2);
    std::vector<std::string> statuses;
    std::vector<std::string> all_texts;
    // One cycle a minute for at most ten hours; the loop normally ends sooner, at the break below.
    for (int i = 0; i < 600; ++i) {
        clock->set_utc(start + std::chrono::minutes{i});
        texts.clear();
        statuses.push_back(run_once().status);
        expect_terminal_matches_group();
        all_texts.insert(all_texts.end(), texts.begin(), texts.end());
        if (statuses.back() == "signal_sent") {
            const auto group = get_active_group();
            ASSERT_TRUE(group);
            // The message at index 1 is read next, so two must be there.
            ASSERT_GE(texts.size(), 2u);
            EXPECT_EQ(texts[1], "✅ *XAUUSD* — Lệnh Limit đã được đặt tại giá " + core::format_real(group->entry_price) + ".");
            const auto orders = mt5::orders_get(*group->limit_ticket).value();
            ASSERT_EQ(orders.size(), 1u);
            EXPECT_EQ(orders[0].magic, mt5_trading::MAGIC_NUMBER);
            EXPECT_EQ(orders[0].comment, "ZQ Veri VAD TP2");
            EXPECT_EQ(orders[0].price_open, group->entry_price);
            EXPECT_EQ(orders[0].sl, group->sl);
            // The limit leg carries the second target, in agreement with the stored group.
            EXPECT_EQ(orders[0].tp, group->tp2);
        }
        // Looks through all statuses so far, as the signal usually lies several cycles back by the
        // time the group ends.
        const bool started = std::find(statuses.begin(), statuses.end(), "signal_sent") != statuses.end();
        if (started && !has_active_group()) break;
    }
    ASSERT_NE(std::find(statuses.begin(), statuses.end(), "signal_sent"), statuses.end()) << "no signal in 600 cycles";
    EXPECT_FALSE(has_active_group()) << "the group did not end";
    // What the terminal closed is what the history holds.
    const auto history = trade_history::load_history();
    const auto deals = mt5::history_deals_get(0).value();
    std::size_t closed_legs = 0;
    // The condition adds 0 or 1. Entry deals and deals with another magic number are left out.
    for (const auto& d : deals) closed_legs += d.entry == mt5::DEAL_ENTRY_OUT && d.magic == mt5_trading::MAGIC_NUMBER;
    // Keeps the comparison below from passing as 0 == 0 when the group was cancelled without a
    // fill.
    EXPECT_GE(closed_legs, 1u);
    EXPECT_EQ(history.size(), closed_legs);
}

}  // namespace
}  // namespace solvane::real_order_manager
