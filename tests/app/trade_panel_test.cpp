// The active-trade panel, the expire-now and reset buttons and the notices tab.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <atomic>
#include <thread>

#include "app/app_fixtures.h"
#include "app/notice_log.h"
#include "app/text_forms.h"
#include "core/files.h"
#include "records/trading_lock.h"

namespace solvane::desktop_app_scalp {
namespace {

using real_order_manager::OrderGroupState;

// What a panel field shows when it has no value to give.
const QString DASH = QStringLiteral("—");
// Tickets name an order and the position it becomes alike, so a filled limit is set up as an open
// position under LIMIT.
constexpr std::uint64_t LIMIT = 1000001;
constexpr std::uint64_t MARKET = 1000002;

// The starting point of the tests: a BUY whose limit order is placed and whose market leg has no
// ticket yet. Each call returns a fresh value, so a test can change its copy into another stage
// without touching the next one.
OrderGroupState group() {
    OrderGroupState g;
    g.symbol = "XAUUSD";
    g.direction = "BUY";
    g.entry_price = 2650.5;
    g.sl = 2648.0;
    g.tp1 = 2658.0;
    g.tp2 = 2663.0;
    g.limit_ticket = LIMIT;
    g.lot_limit = 0.01;
    g.lot_market = 0.01;
    g.opened_at = "2026-12-15T10:00:00";  // three minutes before the test's clock
    g.opened_at_utc = "2026-12-15T03:00:00+00:00";
    return g;
}

// Plays the whole path of a button or a refresh: a group is saved to the state file, the scripted
// terminal holds the matching orders and positions, and the window is opened on both. Tests then
// compare the labels, the log lines, the requests the terminal received and the questions asked.
// The terminal's content and the saved group are set separately, so a test has to keep them in
// agreement.
class TradePanelTest : public testing::WindowTest {
protected:
    // at() throws for an unknown key, so a misspelt field name fails the test instead of reading
    // as empty.
    QString at_text(const char* key) const { return window->at_labels.at(QString::fromUtf8(key))->text(); }

    // The terminal does what it is asked: a removed order leaves, a closed position leaves with its
    // exit deal, and every request is "done".
    void terminal_obeys() {
        terminal->send_script = [this](const mt5::TradeRequest& request) {
            mt5::OrderSendResult result;
            result.retcode = mt5::TRADE_RETCODE_DONE;
            // erase returns how many entries it removed, so a second removal of the same order
            // gets the error code instead of "done".
            if (request.action == mt5::TRADE_ACTION_REMOVE && !terminal->orders.erase(request.order))
                result.retcode = 10013;  // no such pending order
            // A deal request without a position falls through: it is answered "done" but opens
            // nothing, so tests that need a position call open_position().
            if (request.action == mt5::TRADE_ACTION_DEAL && request.position) {
                terminal->positions.erase(request.position);
                mt5::TradeDeal exit;
                exit.position_id = request.position;
                exit.entry = mt5::DEAL_ENTRY_OUT;
                exit.reason = mt5::DEAL_REASON_EXPERT;
                exit.price = request.price;
                exit.volume = request.volume;
                // Appended after the entry deal that open_position() stored, so the position's
                // history holds both its opening and its closing at the requested price.
                terminal->deals[request.position].push_back(exit);
                result.price = request.price;
                result.volume = request.volume;
            }
            return result;
        };
        // Gives closing requests a quote to work with. A test that wants no tick must clear it
        // after this call, as the call sets it anew.
        terminal->tick = mt5::Tick{};
        terminal->tick->bid = 2652.0;
        terminal->tick->ask = 2652.2;
    }
    void pending_limit() {
        mt5::TradeOrder order;
        order.ticket = LIMIT;
        order.symbol = "XAUUSD";
        terminal->orders[LIMIT] = {order};
    }
    // Stores the position together with its entry deal under the same ticket, with no exit deal
    // yet: a leg that is still running. Pass LIMIT for a limit order that has filled
    // (pending_limit() is then left out) and MARKET for the market leg.
    void open_position(std::uint64_t ticket) {
        mt5::TradePosition position;
        position.ticket = ticket;
        position.symbol = "XAUUSD";
        position.volume = 0.01;
        position.price_open = 2650.5;
        terminal->positions[ticket] = {position};
        mt5::TradeDeal entry;
        entry.position_id = ticket;
        entry.entry = mt5::DEAL_ENTRY_IN;
        entry.price = 2650.5;
        entry.volume = 0.01;
        terminal->deals[ticket] = {entry};
    }
    // Every question the window asks, answered with `answer`.
    void answer_questions(bool answer) {
        // Takes the place of the message box, so no test waits for a click. It needs an open
        // window, and a window opened later does not have it. Calling it again changes the answer
        // but keeps the questions recorded so far, so clear them before counting again.
        window->ask_user = [this, answer](QMessageBox::Icon icon, const QString& title, const QString& text) {
            questions.push_back({icon, title, text});
            return answer;
        };
    }
    struct Question {
        QMessageBox::Icon icon;
        QString title, text;
    };
    std::vector<Question> questions;
};

TEST(FormatDtTest, IsoTimesAsDayMonthYearAsStoredOthersAsThemselves) {
    // The fraction is dropped and the offset ignored: 23:30 at +00:00 stays 23:30 on the same day,
    // where a move to UTC+7 would show 06:30 of the next. A text that looks like a time but has
    // month 13 comes back unchanged, like any other text.
    const std::pair<std::optional<std::string>, QString> cases[] = {
        {"2026-01-05T09:30:00", QStringLiteral("05/01/2026 09:30:00")},
        {"2026-01-05 09:30:00", QStringLiteral("05/01/2026 09:30:00")},
        {"2026-01-05T09:30:00.250", QStringLiteral("05/01/2026 09:30:00")},
        {"2026-01-05T23:30:00+00:00", QStringLiteral("05/01/2026 23:30:00")},  // no zone conversion
        {"2026-01-05", QStringLiteral("05/01/2026 00:00:00")},
        {"", QStringLiteral("—")},
        {std::nullopt, QStringLiteral("—")},
        {"hôm qua", QStringLiteral("hôm qua")},
        {"2026-13-45T99:00:00", QStringLiteral("2026-13-45T99:00:00")},
    };
    for (const auto& [value, shown] : cases) EXPECT_EQ(_format_dt(value), shown) << value.value_or("(none)");
}

TEST_F(TradePanelTest, PanelShowsTheStoredGroupWithTheStatusOfItsStage) {
    struct Case {
        const char* name;
        std::function<void(OrderGroupState&)> stage;
        QString status;
    };
    // Each case changes a fresh pending group just enough to reach its stage. The order of the
    // checks behind the text matters: a limit-only group keeps its own status even with a market
    // ticket and TP1 marked closed.
    const Case cases[] = {
        {"limit pending", [](OrderGroupState&) {}, QStringLiteral("Đang chờ khớp Limit (TP2)")},
        {"limit only, whatever else",
         [](OrderGroupState& g) {
             g.limit_only = true;
             g.market_ticket = MARKET;
             g.tp1_closed = true;
         },
         QStringLiteral("Chế độ chỉ-Limit (TP2) — đang theo dõi (không có chân Market)")},
        {"market leg open", [](OrderGroupState& g) { g.market_ticket = MARKET; },
         QStringLiteral("Đã khớp — TP1 & TP2 đang chạy")},
        {"market order's answer lost",
         [](OrderGroupState& g) { g.unconfirmed = real_order_manager::UnconfirmedOrder{"tp1", 0, {}}; },
         QStringLiteral("Chưa rõ lệnh Market (TP1) đã được đặt — đang tra lại trên MT5")},
        {"limit order's answer lost",
         [](OrderGroupState& g) {
             // With its answer lost, the limit order has no known ticket. In the case before, the
             // limit's ticket stays, because there it is the market order that is in doubt.
             g.limit_ticket.reset();
             g.unconfirmed = real_order_manager::UnconfirmedOrder{"tp2", 0, {}};
         },
         QStringLiteral("Chưa rõ lệnh Limit (TP2) đã được đặt — đang tra lại trên MT5")},
        {"TP1 closed",
         [](OrderGroupState& g) {
             g.market_ticket = MARKET;
             g.tp1_closed = true;
         },
         QStringLiteral("TP1 đã đóng — TP2 đang chạy")},
        {"TP2 locked at break-even",
         [](OrderGroupState& g) {
             g.market_ticket = MARKET;
             g.tp1_closed = true;
             // Zero is a real value, not the absence of one: the stop has moved to the entry price
             // and "+0R" is shown, while the previous case leaves the field unset and gets no
             // bracket. The number keeps its form, 0 as "0" and 1.0 as "1.0".
             g.trailed_sl_r_tp2 = 0;
         },
         QStringLiteral("TP1 đã đóng — TP2 đang chạy (SL đã dời lên +0R)")},
        {"TP2 locked at 1.0 R",
         [](OrderGroupState& g) {
             g.market_ticket = MARKET;
             g.tp1_closed = true;
             g.trailed_sl_r_tp2 = 1.0;
         },
         QStringLiteral("TP1 đã đóng — TP2 đang chạy (SL đã dời lên +1.0R)")},
    };
    // One window serves all the cases, so each refresh must also replace what the previous stage
    // left on the labels.
    open_window();
    for (const Case& c : cases) {
        OrderGroupState g = group();
        g.opened_at = "2026-01-05T09:30:00";
        c.stage(g);
        real_order_manager::_save(g);
        window->_refresh_active_trade();
        EXPECT_EQ(at_text("status"), c.status) << c.name;
        EXPECT_EQ(at_text("symbol"), QStringLiteral("XAUUSD")) << c.name;
        EXPECT_EQ(at_text("direction"), QStringLiteral("BUY")) << c.name;
        EXPECT_EQ(at_text("entry_price"), QStringLiteral("2650.5")) << c.name;
        EXPECT_EQ(at_text("sl"), QStringLiteral("2648.0")) << c.name;  // whole price keeps ".0"
        EXPECT_EQ(at_text("tp1"), QStringLiteral("2658.0")) << c.name;
        EXPECT_EQ(at_text("tp2"), QStringLiteral("2663.0")) << c.name;
        EXPECT_EQ(at_text("opened_at"), QStringLiteral("05/01/2026 09:30:00")) << c.name;
    }

    // The group ends: nothing stale stays on show.
    real_order_manager::_save(std::nullopt);
    // Saving nullopt leaves no active group, and every label has to fall back to the dash, the
    // status included.
    window->_refresh_active_trade();
    for (const auto& [key, label] : window->at_labels) EXPECT_EQ(label->text(), DASH) << key.toStdString();

    // A file that cannot be read says so instead of the last values.
    real_order_manager::_save(group());
    // Fills the labels with real values first; otherwise the dash expected below could be left
    // over from the empty panel.
    window->_refresh_active_trade();
    // Well-formed JSON with a number where the symbol's text belongs, so it is the content that is
    // refused and not the syntax.
    core::write_file_atomic(real_order_manager::STATE_FILE, "{\"symbol\": 12}");
    window->_refresh_active_trade();
    EXPECT_TRUE(at_text("status").startsWith(QStringLiteral("⚠️ Tệp nhóm lệnh bị hỏng")));
    EXPECT_EQ(at_text("entry_price"), DASH);
}

TEST_F(TradePanelTest, PanelNeverWaitsForAnOperationHoldingTheTradingLock) {
    real_order_manager::_save(group());
    open_window();
    ASSERT_EQ(at_text("status"), QStringLiteral("Đang chờ khớp Limit (TP2)"));

    // held tells the test that the lock is really taken, release tells the thread to let go.
    // Without the wait for held, the refresh could run before the thread has the lock and the test
    // would prove nothing.
    std::atomic<bool> held{false}, release{false};
    std::thread cycle([&] {
        trading_lock::Guard guard(trading_lock::mutex());
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    // The file now says the market leg is filled while the panel still shows the pending limit, so
    // a refresh that read it despite the lock would be seen.
    OrderGroupState filled = group();
    filled.market_ticket = MARKET;
    real_order_manager::_save(filled);
    window->_refresh_active_trade();  // returns at once, showing what it showed
    EXPECT_EQ(at_text("status"), QStringLiteral("Đang chờ khớp Limit (TP2)"));
    // Must come before join(): the thread holds its guard until it sees the flag, so joining first
    // would wait for ever.
    release = true;
    cycle.join();
    window->_refresh_active_trade();
    EXPECT_EQ(at_text("status"), QStringLiteral("Đã khớp — TP1 & TP2 đang chạy"));
}

TEST_F(TradePanelTest, ExpireNowCancelsThePendingLimitOfALimitOnlyGroup) {
    OrderGroupState g = group();
    g.limit_only = true;
    real_order_manager::_save(g);
    terminal_obeys();
    pending_limit();
    open_window();
    // Any question would be recorded and refused, so the test would fail both on the list and on
    // the missing removal.
    answer_questions(false);

    QTest::mouseClick(window->expire_now_btn, Qt::LeftButton);
    settle();
    EXPECT_TRUE(questions.empty());
    ASSERT_FALSE(terminal->sent.empty());
    // Looks at the last request rather than at the number of them: what counts here is that the
    // order finally removed is the pending limit.
    EXPECT_EQ(terminal->sent.back().action, mt5::TRADE_ACTION_REMOVE);
    EXPECT_EQ(terminal->sent.back().order, LIMIT);
    EXPECT_TRUE(log_lines().contains(QStringLiteral(
        "[10:03:17] Đã huỷ lệnh chờ (Limit TP2), không còn gì đang chạy — bắt buộc quét lệnh mới ngay.")));
    EXPECT_FALSE(real_order_manager::has_active_group());
    EXPECT_EQ(at_text("status"), DASH);
    // Cancelling alone is not enough: the request for an immediate scan has to be left behind as
    // well.
    EXPECT_TRUE(auto_signal_runner_scalp::_force_scan_requested);
}

TEST_F(TradePanelTest, ResetWithOnlyAPendingLimitAsksNothing) {
    real_order_manager::_save(group());
    terminal_obeys();
    pending_limit();
    open_window();
    answer_questions(false);

    QTest::mouseClick(window->reset_now_btn, Qt::LeftButton);
    settle();
    EXPECT_TRUE(questions.empty());
    // A limit that has not filled is no running position, so the reset goes ahead unasked with a
    // single removal and no closing deal.
    ASSERT_EQ(terminal->sent.size(), 1u);
    EXPECT_EQ(terminal->sent[0].action, mt5::TRADE_ACTION_REMOVE);
    EXPECT_TRUE(log_lines().contains(QStringLiteral(
        "[10:03:17] Đã Reset mới: huỷ/đóng toàn bộ nhóm lệnh đang theo dõi — bắt buộc quét lệnh mới ngay.")));
    EXPECT_FALSE(real_order_manager::has_active_group());
}

TEST_F(TradePanelTest, ResetWithARunningPositionAsksFirstAndNoChangesNothing) {
    struct Case {
        const char* name;
        bool limit_only;
        QString first_paragraph;
    };
    const Case cases[] = {
        {"market leg", false,
         QStringLiteral("Lệnh Market (TP1) đang chạy THẬT sẽ bị ĐÓNG NGAY LẬP TỨC, bất kể đang lãi hay lỗ, để bắt đầu "
                        "quét tín hiệu mới.")},
        {"filled limit of a limit-only group", true,
         QStringLiteral("Lệnh Limit (TP2) đã khớp, đang chạy THẬT sẽ bị ĐÓNG NGAY LẬP TỨC, bất kể đang lãi hay lỗ, để "
                        "bắt đầu quét tín hiệu mới.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderGroupState g = group();
        g.limit_only = c.limit_only;
        // The running position differs by case: a limit-only group runs on its filled limit, the
        // other on its market leg with the limit still waiting. In the second, answering yes
        // therefore leaves two things to undo, an order and a position.
        if (c.limit_only) {
            open_position(LIMIT);
        } else {
            g.market_ticket = MARKET;
            pending_limit();
            open_position(MARKET);
        }
        real_order_manager::_save(g);
        terminal_obeys();
        open_window();
        // Taken once the window is open, so its own start-up lines are not mistaken for an effect
        // of the refused reset.
        const QStringList lines_before = log_lines();
        answer_questions(false);

        QTest::mouseClick(window->reset_now_btn, Qt::LeftButton);
        settle();
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0].icon, QMessageBox::Warning);
        EXPECT_EQ(questions[0].title, QStringLiteral("Xác nhận Reset mới"));
        EXPECT_EQ(questions[0].text, c.first_paragraph + QStringLiteral("\n\nBạn có chắc chắn muốn Reset mới không?"));
        EXPECT_TRUE(terminal->sent.empty());
        EXPECT_EQ(log_lines(), lines_before);
        // Reading through the result also needs the group to be there still, so this checks that
        // "no" left it stored.
        EXPECT_EQ(real_order_manager::get_active_group()->limit_only, c.limit_only);

        // Yes: the group is closed on the terminal and forgotten.
        answer_questions(true);
        // Drops the refused question, so that the single one counted below belongs to the second
        // click.
        questions.clear();
        QTest::mouseClick(window->reset_now_btn, Qt::LeftButton);
        settle();

        EXPECT_EQ(questions.size(), 1u);
        // The script erases a position just for a deal request that names it, so its absence shows
        // that the right leg was closed.
        EXPECT_FALSE(terminal->positions.count(c.limit_only ? LIMIT : MARKET));
        EXPECT_TRUE(log_lines().contains(QStringLiteral(
            "[10:03:17] Đã Reset mới: huỷ/đóng toàn bộ nhóm lệnh đang theo dõi — bắt buộc quét lệnh mới ngay.")));
        EXPECT_FALSE(real_order_manager::has_active_group());

        // The next case opens a window of its own. Requests left in sent would make its check
        // after "no" fail, and old orders or positions would no longer match its group.
        window.reset();
        terminal->sent.clear();
        terminal->orders.clear();
        terminal->positions.clear();
        terminal->deals.clear();
        questions.clear();
    }
}

TEST_F(TradePanelTest, ButtonsActOffTheWindowThreadWhileACycleHoldsTheLock) {
    real_order_manager::_save(group());
    terminal_obeys();
    pending_limit();
    // Has to follow terminal_obeys(), which sets a tick.
    terminal->tick.reset();  // no tick: the clock runs on the system clock
    open_window();

    std::atomic<bool> held{false}, release{false};
    std::thread cycle([&] {
        trading_lock::Guard guard(trading_lock::mutex());
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();

    // If the reset ran on this thread it would wait here for the lock, and release, which this
    // same thread sets further down, would never come.
    QTest::mouseClick(window->reset_now_btn, Qt::LeftButton);  // returns at once
    EXPECT_FALSE(window->reset_now_btn->isEnabled());
    EXPECT_FALSE(window->expire_now_btn->isEnabled());
    QTest::mouseClick(window->expire_now_btn, Qt::LeftButton);  // disabled: nothing queued

    // The window goes on: the clock and the connection label still refresh.
    clock->manual().advance(120);
    window->_refresh_gmt7_clock();
    ASSERT_TRUE(eventually([&] { return window->gmt7_time_label->text() == QStringLiteral("10:05"); }));
    // The reset is still waiting for the lock, so nothing may have reached the terminal yet.
    EXPECT_TRUE(terminal->sent.empty());

    release = true;
    cycle.join();
    settle();
    EXPECT_TRUE(window->reset_now_btn->isEnabled());
    // One request and one reset line: the click on the disabled button was neither carried out nor
    // kept for later.
    EXPECT_EQ(terminal->sent.size(), 1u);
    EXPECT_EQ(log_lines().filter(QStringLiteral("Đã Reset mới")).size(), 1);
    EXPECT_EQ(log_lines().filter(QStringLiteral("lệnh chờ")).size(), 0);
}

TEST_F(TradePanelTest, ConnectionLabelTurnsRedAtTheNextRefreshWhenTheTerminalCloses) {
    open_window();
    ASSERT_TRUE(window->conn_label->text().startsWith(QStringLiteral("🟢")));
    terminal->info.reset();  // the terminal is gone: it answers nothing
    // Drives the change through the timer itself instead of calling the refresh, so the test also
    // covers the timer's connection.
    window->ui_timer->setInterval(1);  // the three-second timer, run fast
    ASSERT_TRUE(eventually([&] { return window->conn_label->text().startsWith(QStringLiteral("🔴")); }));
    // At 1 ms the timer would go on starting refreshes while settle() runs.
    window->ui_timer->stop();
    settle();
    EXPECT_EQ(window->gmt7_time_label->text(), QStringLiteral("10:03"));  // system clock UTC + 7 h
}

TEST_F(TradePanelTest, NoticesTabListsEveryComposedTextNewestFirstAndShowsTheSignal) {
    open_window();
    // The texts are composed on another thread, as a scan would do. join() shows that they were
    // sent, not that the table has them, so the rows are waited for. The second argument marks the
    // first text as a signal, which its kind column shows below.
    std::thread scan([] {
        auto_signal_runner_scalp::send_telegram_text("🟢 *XAUUSD* — BUY\nEntry: 2650.5\nSL: 2648.0", true);
        auto_signal_runner_scalp::send_telegram_text("✅ *XAUUSD* — Lệnh Limit đã được đặt tại giá 2650.5.");
    });
    scan.join();
    ASSERT_TRUE(eventually([&] { return window->notice_log->rowCount() == 2; }));
    const NoticeLog& log = *window->notice_log;
    EXPECT_EQ(log.data(log.index(0, 3)).toString(), QStringLiteral("✅ *XAUUSD* — Lệnh Limit đã được đặt tại giá 2650.5."));
    EXPECT_EQ(log.data(log.index(0, 1)).toString(), QStringLiteral("Sự kiện"));
    EXPECT_EQ(log.data(log.index(1, 1)).toString(), QStringLiteral("Tín hiệu"));
    EXPECT_EQ(log.data(log.index(1, 2)).toString(), QStringLiteral("Không gửi — Telegram đang tắt"));
    EXPECT_EQ(log.data(log.index(1, 0)).toString(), QStringLiteral("15/12 10:03:17"));

    scan::ScanResult sent = scan::ScanResult::of(scan::STATUS_SIGNAL_SENT);
    // The signal is the older text and sits in row 1 under the order event, so the window has to
    // look for it rather than select the newest row.
    window->_on_scan_result(sent);
    EXPECT_EQ(window->notice_table->currentIndex().row(), 1);
    EXPECT_EQ(window->notice_text->toPlainText(),
              QStringLiteral("15/12/2026 10:03:17 (GMT+7) · Không gửi — Telegram đang tắt\n\n"
                             "🟢 *XAUUSD* — BUY\nEntry: 2650.5\nSL: 2648.0"));

    // A newer text keeps the reader's choice in place.
    auto_signal_runner_scalp::send_telegram_text("⚠️ *XAUUSD* — Lệnh chờ (Limit) TP2 hủy nhé cả nhà.");
    ASSERT_TRUE(eventually([&] { return window->notice_log->rowCount() == 3; }));
    // The new text goes in at the top and pushes the signal from row 1 to row 2. The selection
    // moves with it, and the text shown is still the signal's.
    EXPECT_EQ(window->notice_table->currentIndex().row(), 2);
    EXPECT_TRUE(window->notice_text->toPlainText().endsWith(QStringLiteral("SL: 2648.0")));
}

}  // namespace
}  // namespace solvane::desktop_app_scalp
