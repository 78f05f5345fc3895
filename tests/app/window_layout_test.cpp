// The window's layout on a laptop screen and on a large one, the rules of its parts (the bars that
// wrap, the support button that shortens), and text from outside the program shown as written.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTextDocument>
#include <QTextEdit>

#include "app/app_fixtures.h"
#include "app/desktop_app_scalp.h"
#include "app/dialogs.h"
#include "app/header_bar.h"
#include "app/history_model.h"
#include "app/notice_log.h"
#include "app/run_control_bar.h"
#include "app/trade_settings_bar.h"
#include "app/wrapping_bar.h"
#include "core/files.h"
#include "records/disclaimer.h"
#include "records/trade_history.h"

namespace solvane::desktop_app_scalp {
namespace {

const QString CONSENT = QStringLiteral("Đã đồng ý điều khoản lúc 15/12/2026 10:03:17");

// A closed leg as the history file holds it, told apart by `n`, with its close reason.
std::string history_line(int n, const std::string& close_reason = "TP1_HIT") {
    return "{\"id\": \"leg-" + std::to_string(n) +
           "\", \"symbol\": \"XAUUSD\", \"direction\": \"BUY\", \"entry_price\": 2650.0, \"sl\": 2645.5, "
           "\"tp1\": 2663.5, \"tp2\": null, \"tp3\": null, \"opened_at\": \"2026-12-14T08:30:00\", "
           "\"closed_at\": \"2026-12-14T09:" + std::to_string(10 + n) +
           ":00\", \"probability\": 70.0, \"confidence\": 65.0, \"quality_tier\": \"A\", \"reasons\": [], "
           "\"hits\": [], \"hit_tp1\": true, \"leg\": \"tp1\", \"close_reason\": " + core::json_inline(core::Json(close_reason)) +
           ", \"result\": \"WIN\", \"pips\": 12.5, \"weighted_pips\": 6.25, \"source\": \"real\"}\n";
}

// What the user reads of a text that Qt shows with automatic format detection (a tooltip).
QString as_drawn(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

class WindowLayoutTest : public testing::WindowTest {
protected:
    // The window with the longest texts it can show beside its controls: the terminal not
    // connected, a damaged group file and, when asked, a consent line.
    MainWindow& open_with_longest_texts(bool consent) {
        std::string history;
        for (int n = 0; n < 8; ++n) history += history_line(n);
        core::write_file_atomic(trade_history::HISTORY_FILE, history);
        core::write_file_atomic(real_order_manager::STATE_FILE, "{\"symbol\": ");
        terminal->info->connected = false;
        MainWindow& w = open_window();
        if (consent) w.consent_label->setText(CONSENT);
        return w;
    }

    void show_on(const QRect& area) {
        window->_fit_to_area(area);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
    }

    // Every control and label of the header and the two bars that is hidden, lies (partly) outside
    // the window or has less room than its text or its frame needs.
    QStringList cut_off() const {
        QStringList out;
        for (QWidget* part : {static_cast<QWidget*>(window->header), static_cast<QWidget*>(window->run_control),
                              static_cast<QWidget*>(window->trade_settings)}) {
            for (QWidget* w : part->findChildren<QWidget*>()) {
                QString name = w->metaObject()->className();
                QSize needed = w->minimumSizeHint();
                if (auto* label = qobject_cast<QLabel*>(w)) {
                    name = label->text();
                    needed = label->sizeHint();
                } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                    name = button->text();
                    needed = button->sizeHint();
                } else if (!qobject_cast<QAbstractSpinBox*>(w)) {
                    continue;  // the parts of a spin box
                }
                const QRect where(w->mapTo(window.get(), QPoint(0, 0)), w->size());
                if (!w->isVisibleTo(window.get()) || !window->rect().contains(where) || w->width() < needed.width() ||
                    w->height() < needed.height())
                    out << name;
            }
        }
        return out;
    }
};

TEST_F(WindowLayoutTest, EveryControlFitsALaptopScreenWithTheLongestTexts) {
    const QRect laptop(0, 0, 1366, 728);  // a 1366 x 768 screen less its task bar
    const QSize room(laptop.width() - 16, laptop.height() - 40);  // less the window's frame
    for (const bool consent : {false, true}) {
        SCOPED_TRACE(consent ? "with a consent line" : "without a consent line");
        MainWindow& w = open_with_longest_texts(consent);
        show_on(laptop);
        ASSERT_TRUE(w.conn_label->text().startsWith(QStringLiteral("🔴  CHƯA kết nối được MT5")));
        ASSERT_TRUE(w.at_labels.at(QStringLiteral("status"))->text().startsWith(QStringLiteral("⚠️ Tệp nhóm lệnh bị hỏng")));

        EXPECT_LE(w.minimumSizeHint().width(), room.width());
        EXPECT_LE(w.minimumSizeHint().height(), room.height());
        EXPECT_LE(w.width(), room.width());
        EXPECT_LE(w.height(), room.height());
        EXPECT_TRUE(w._panels_beside());
        EXPECT_EQ(cut_off(), QStringList());

        // Six rows of the history at least, and four lines of the log.
        ASSERT_EQ(w.history_table->model()->rowCount(), 8);
        EXPECT_GE(w.history_table->viewport()->height(), 6 * w.history_table->rowHeight(0));
        EXPECT_GE(w.log_view->viewport()->height(), 4 * w.log_view->fontMetrics().lineSpacing());

        // As narrow and short as the window goes, everything is still there (a bar that wraps
        // there makes the window's least height grow, which the window then keeps to).
        for (int settle = 0; settle < 3; ++settle) {
            w.resize(w.minimumSizeHint());
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(cut_off(), QStringList());
        window.reset();
    }
}

TEST_F(WindowLayoutTest, OpensAtTheDesignedSizeOnALargeScreen) {
    MainWindow& w = open_with_longest_texts(true);
    show_on(QRect(0, 0, 1920, 1040));  // 1920 x 1080 less its task bar
    EXPECT_EQ(w.size(), QSize(1220, 900));
    EXPECT_FALSE(w._panels_beside());
    EXPECT_FALSE(w.run_control->wrapped());
    EXPECT_EQ(cut_off(), QStringList());

    // Made short, the live panels move beside the tabs; tall again, back above them.
    w.resize(1220, 700);
    QCoreApplication::processEvents();
    EXPECT_TRUE(w._panels_beside());
    w.resize(1220, 900);
    QCoreApplication::processEvents();
    EXPECT_FALSE(w._panels_beside());
}

TEST(WrappingBarTest, BothBarsWrapOntoASecondLineWhenNarrowerThanOneLine) {
    for (const bool settings : {false, true}) {
        SCOPED_TRACE(settings ? "trade settings" : "run control");
        QWidget holder;
        WrappingBar* bar = settings ? static_cast<WrappingBar*>(new TradeSettingsBar(&holder))
                                    : static_cast<WrappingBar*>(new RunControlBar(&holder));
        holder.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
        const auto all_inside = [&] {
            for (QWidget* w : bar->findChildren<QWidget*>()) {
                if (!qobject_cast<QAbstractButton*>(w) && !qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractSpinBox*>(w))
                    continue;
                if (!bar->rect().contains(w->geometry()) || w->width() < w->minimumSizeHint().width()) return false;
            }
            return true;
        };
        const int one_line = bar->one_line_width();
        bar->setGeometry(0, 0, one_line + 50, bar->sizeHint().height());
        QCoreApplication::processEvents();
        EXPECT_FALSE(bar->wrapped());
        EXPECT_TRUE(all_inside());

        bar->setGeometry(0, 0, bar->minimumSizeHint().width(), 200);
        QCoreApplication::processEvents();
        EXPECT_TRUE(bar->wrapped());
        EXPECT_LT(bar->minimumSizeHint().width(), one_line);
        bar->resize(bar->width(), bar->minimumSizeHint().height());
        QCoreApplication::processEvents();
        EXPECT_TRUE(all_inside());
    }
}

TEST(HeaderBarTest, TheSupportButtonShortensToItsIconWhenTheHeaderIsNarrow) {
    QWidget holder;
    HeaderBar& header = *new HeaderBar(&holder);
    header.show_connection(false, QString());
    const QString full = QStringLiteral("💬  Hỗ trợ Telegram: @%1").arg(QString::fromUtf8(SUPPORT_TELEGRAM_USERNAME));
    header.resize(1600, 60);
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    EXPECT_FALSE(header.support_shortened());
    EXPECT_EQ(header.support_btn->text(), full);

    header.resize(header.minimumSizeHint().width(), 60);
    QCoreApplication::processEvents();
    EXPECT_TRUE(header.support_shortened());
    EXPECT_EQ(header.support_btn->text(), QStringLiteral("💬"));
    EXPECT_EQ(header.support_btn->toolTip(), full);
    EXPECT_LE(header.support_btn->geometry().right(), header.width());

    header.resize(1600, 60);
    QCoreApplication::processEvents();
    EXPECT_EQ(header.support_btn->text(), full);
}

TEST(StartUpTest, QtsOwnOptionsAreKnownWithTheirValues) {
    const std::pair<const char*, int> cases[] = {
        {"-platform", 2},          {"--platform", 2},   {"-platform=offscreen", 1}, {"-style", 2},
        {"-stylesheet", 2},        {"-qwindowgeometry", 2}, {"-reverse", 1},        {"--reverse", 1},
        {"-qmljsdebugger=port:1", 1}, {"--bogus", 0},   {"-h", 0},                  {"offscreen", 0},
        {"", 0},                   {"-", 0},            {"---style", 0},
    };
    for (const auto& [arg, length] : cases) EXPECT_EQ(qt_option_length(arg), length) << arg;
}

// ---------------------------------------------------------------- outside text

TEST(OutsideTextTest, TheUpdatePromptShowsTheReleaseServersTextAsWritten) {
    const QString version = QStringLiteral("99.0<h1 style=\"color:red\">FAKE WARNING…</h1>");
    const QString changelog = QStringLiteral("<b>Sửa lỗi</b> & <a href=\"x\">link</a>");
    UpdateAvailableDialog prompt(nullptr, version, QStringLiteral("https://example.org"), changelog, nullptr);
    EXPECT_EQ(prompt.title_label->textFormat(), Qt::PlainText);
    EXPECT_EQ(prompt.title_label->text(), QStringLiteral("🆕  ĐÃ CÓ PHIÊN BẢN MỚI: v") + version);
    EXPECT_EQ(prompt.body_label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(prompt.body_label->text().endsWith(changelog));
}

TEST_F(WindowLayoutTest, TextsFromFilesTheTerminalAndTheNotifierAreShownAsWritten) {
    const std::string markup = "<h1 style=\"color:red\">FAKE</h1>";
    core::write_file_atomic(trade_history::HISTORY_FILE, history_line(1, markup));
    real_order_manager::OrderGroupState g;
    g.symbol = markup;
    g.direction = "<b>BUY</b>";
    g.entry_price = 2650.5;
    g.sl = 2648.0;
    g.tp1 = 2658.0;
    g.tp2 = 2663.0;
    g.limit_ticket = 1000001;
    g.opened_at = "2026-12-15T10:00:00";
    real_order_manager::_save(g);
    core::write_file_atomic(disclaimer::CONSENT_LOG_FILE, "{\"accepted_at\": \"<b>" + std::string("hôm qua") + "</b>\"}\n");
    MainWindow& w = open_window();
    config::SYMBOL = std::string("XAUUSD<u>m</u>");  // as the broker names its gold
    w._refresh_connection_status();
    settle();

    // Labels: the group's symbol, direction and time, the consent line, the connection label.
    const std::pair<QLabel*, QString> labels[] = {
        {w.at_labels.at(QStringLiteral("symbol")), QString::fromStdString(markup)},
        {w.at_labels.at(QStringLiteral("direction")), QStringLiteral("<b>BUY</b>")},
        {w.consent_label, QStringLiteral("Đã đồng ý điều khoản lúc <b>hôm qua</b>")},
        {w.conn_label, QStringLiteral("🟢  Đã kết nối MT5 — symbol giao dịch: XAUUSD<u>m</u>")},
    };
    for (const auto& [label, text] : labels) {
        EXPECT_EQ(label->text(), text);
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << text.toStdString();
    }

    // A history cell.
    const QAbstractItemModel* history = w.history_table->model();
    EXPECT_EQ(history->index(0, HistoryModel::CLOSE_REASON).data().toString(), QString::fromStdString(markup));

    // A notice: its line, its whole text and its tooltip.
    auto_signal_runner_scalp::send_telegram_text("<h1>⚠️ FAKE</h1>\nline two");
    ASSERT_TRUE(eventually([&] { return w.notice_log->rowCount() == 1; }));
    const QModelIndex notice = w.notice_log->index(0, 3);
    EXPECT_EQ(notice.data().toString(), QStringLiteral("<h1>⚠️ FAKE</h1>"));
    EXPECT_EQ(as_drawn(notice.data(Qt::ToolTipRole).toString()), QStringLiteral("<h1>⚠️ FAKE</h1>\nline two"));
    w.notice_table->setCurrentIndex(notice);
    EXPECT_TRUE(w.notice_text->toPlainText().endsWith(QStringLiteral("<h1>⚠️ FAKE</h1>\nline two")));
}

}  // namespace
}  // namespace solvane::desktop_app_scalp
