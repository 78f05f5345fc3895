// The real auto-trading switch, its disclaimer and consent record, the two-switch reminder, the
// support link and the update prompt.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_fixtures.h"
#include "app/header_bar.h"
#include "app/desktop_app_scalp.h"
#include "app/dialogs.h"
#include "records/disclaimer.h"
#include "support/scoped_env.h"

namespace solvane::testing {
namespace {

using desktop_app_scalp::AutoTradingWarningDialog;
using desktop_app_scalp::DisclaimerDialog;
using desktop_app_scalp::MainWindow;
using desktop_app_scalp::UpdateAvailableDialog;

// Reads the consent log from disk, one string per record. A missing file gives an empty list,
// because the stream does not open and the loop ends at once.
std::vector<std::string> consent_lines() {
    std::ifstream in(disclaimer::CONSENT_LOG_FILE);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Adds a user's full acceptance of the disclaimer to the window fixture. A test hands it over
// through answer_dialog, which the fixture calls where the window would otherwise run a modal
// dialog.
class AutoTradeTest : public WindowTest {
protected:
    // Answers the disclaimer by ticking the agreement and accepting, checking on the way that the
    // accept button follows the agreement box.
    int accept_disclaimer(QDialog& dialog) {
        auto* disclaimer = dynamic_cast<DisclaimerDialog*>(&dialog);
        EXPECT_TRUE(disclaimer);
        // A dialog of another type is reported above and then answered as a refusal, so the test
        // carries on to its own checks instead of using a null pointer. An ASSERT cannot stand
        // here, since it returns no value.
        if (!disclaimer) return QDialog::Rejected;
        EXPECT_EQ(disclaimer->windowTitle(), "Miễn trừ trách nhiệm");
        EXPECT_EQ(disclaimer->text_view->toPlainText().toStdString(), std::string(disclaimer::DISCLAIMER_TEXT));
        EXPECT_FALSE(disclaimer->accept_btn->isEnabled());
        disclaimer->agree_checkbox->setChecked(true);
        EXPECT_TRUE(disclaimer->accept_btn->isEnabled());
        // The box is ticked, unticked and ticked again, so a button that is merely enabled once
        // and never locked again would be caught.
        disclaimer->agree_checkbox->setChecked(false);
        EXPECT_FALSE(disclaimer->accept_btn->isEnabled());
        disclaimer->agree_checkbox->setChecked(true);
        disclaimer->accept_btn->click();
        // No modal loop runs here: the click on the accept button sets the dialog's result, and
        // that is what the window receives as the answer.
        return dialog.result();
    }
};

TEST_F(AutoTradeTest, EachTickAsksForTheDisclaimerAndRecordsTheAcceptance) {
    MainWindow& w = open_window();
    EXPECT_EQ(w.consent_label->text(), "Chưa đồng ý điều khoản");
    // The answer must be in place before the box is ticked, because the dialog is asked for inside
    // setChecked.
    answer_dialog = [this](QDialog& d) { return accept_disclaimer(d); };

    w.auto_trade_checkbox->setChecked(true);
    EXPECT_TRUE(mt5_trading::AUTO_TRADE_ENABLED);
    EXPECT_EQ(w.consent_label->text(), "Đã đồng ý điều khoản lúc 15/12/2026 10:03:17");
    ASSERT_EQ(consent_lines().size(), 1u);

    // Unticking never asks and turns the flag off; ticking again asks again and adds a record.
    w.auto_trade_checkbox->setChecked(false);
    EXPECT_FALSE(mt5_trading::AUTO_TRADE_ENABLED);
    EXPECT_EQ(dialogs.size(), 1);
    // 10:03:17 plus 125 seconds is 10:05:22, which lets the second acceptance be told from the
    // first.
    clock->manual().advance(125);
    w.auto_trade_checkbox->setChecked(true);
    EXPECT_TRUE(mt5_trading::AUTO_TRADE_ENABLED);
    EXPECT_EQ(dialogs.size(), 2);
    EXPECT_EQ(w.consent_label->text(), "Đã đồng ý điều khoản lúc 15/12/2026 10:05:22");
    const auto lines = consent_lines();
    ASSERT_EQ(lines.size(), 2u);
    // Records are appended, so the newer acceptance is the second line.
    EXPECT_NE(lines[1].find("\"accepted_at\": \"2026-12-15T10:05:22\""), std::string::npos) << lines[1];

    // A window opened later shows the newest acceptance, with the switch off again.
    window.reset();
    // The flag is a global that does not belong to the window, so it is set back by hand. The
    // consent shown by the next window comes from the record on disk.
    mt5_trading::AUTO_TRADE_ENABLED = false;
    MainWindow& again = open_window();
    EXPECT_FALSE(again.auto_trade_checkbox->isChecked());
    EXPECT_EQ(again.consent_label->text(), "Đã đồng ý điều khoản lúc 15/12/2026 10:05:22");
}

TEST_F(AutoTradeTest, ARefusedOrClosedDisclaimerLeavesTheSwitchAndFlagOff) {
    // Two ways of not agreeing, which must leave the same state behind.
    const std::function<int(QDialog&)> answers[] = {
        [](QDialog& d) {
            // The cast to a reference throws std::bad_cast if any other dialog turns up.
            dynamic_cast<DisclaimerDialog&>(d).refuse_btn->click();
            return d.result();
        },
        [](QDialog&) { return int(QDialog::Rejected); },  // the window's close button
    };
    MainWindow& w = open_window();
    for (const auto& answer : answers) {
        answer_dialog = answer;
        // The refusal of the first round unticked the box, so this is a real change in the second
        // round too. Were the box still ticked, setChecked would signal nothing and no second
        // dialog would come.
        w.auto_trade_checkbox->setChecked(true);
        EXPECT_FALSE(w.auto_trade_checkbox->isChecked());
        EXPECT_FALSE(mt5_trading::AUTO_TRADE_ENABLED);
        EXPECT_EQ(w.consent_label->text(), "Chưa đồng ý điều khoản");
    }
    EXPECT_EQ(dialogs, QStringList({"Miễn trừ trách nhiệm", "Miễn trừ trách nhiệm"}));
    // A refusal must not even create the log, let alone add a line to it.
    EXPECT_FALSE(std::filesystem::exists(disclaimer::CONSENT_LOG_FILE));
}

TEST_F(AutoTradeTest, AnAcceptanceThatCannotBeRecordedKeepsTheFlagOffAndSaysWhy) {
    std::filesystem::create_directory(disclaimer::CONSENT_LOG_FILE);  // nobody can append to a folder
    MainWindow& w = open_window();
    QString message;
    answer_dialog = [&](QDialog& d) {
        // Both dialogs arrive through this one answer: first the disclaimer, which is accepted,
        // then the message box that reports the failed record. They are told apart by type.
        if (auto* box = dynamic_cast<QMessageBox*>(&d)) {
            message = box->text();
            return int(QMessageBox::Ok);
        }
        return accept_disclaimer(d);
    };
    w.auto_trade_checkbox->setChecked(true);
    EXPECT_FALSE(w.auto_trade_checkbox->isChecked());
    EXPECT_FALSE(mt5_trading::AUTO_TRADE_ENABLED);
    // The order matters: the user agrees first, and the failure is reported only after the attempt
    // to write the record.
    EXPECT_EQ(dialogs, QStringList({"Miễn trừ trách nhiệm", "Chưa bật được tự động vào lệnh THẬT"}));
    EXPECT_TRUE(message.contains("consent_log.jsonl")) << message.toStdString();
    EXPECT_TRUE(message.contains("vẫn TẮT")) << message.toStdString();
    // The label follows what was recorded, so an acceptance that did not reach the log still shows
    // as not given.
    EXPECT_EQ(w.consent_label->text(), "Chưa đồng ý điều khoản");
}

TEST_F(AutoTradeTest, TheTermsOpenToReadOnly) {
    MainWindow& w = open_window();
    bool only_close = false;
    answer_dialog = [&](QDialog& d) {
        auto& terms = dynamic_cast<DisclaimerDialog&>(d);
        // Opened for reading, the dialog has no agreement box and no refuse button, so both
        // pointers are null and the accept button serves to close it. The checks are made here
        // because the dialog is only at hand during this call.
        only_close = !terms.agree_checkbox && !terms.refuse_btn && terms.accept_btn->text() == "Đóng" &&
                     terms.text_view->isReadOnly() &&
                     terms.text_view->toPlainText().toStdString() == std::string(disclaimer::DISCLAIMER_TEXT);
        terms.accept_btn->click();
        return d.result();
    };
    // The button is found by its caption. If no button bore it, no dialog would open and the
    // comparison of the titles below would fail.
    for (auto* button : w.findChildren<QPushButton*>())
        if (button->text() == "Xem điều khoản") button->click();
    EXPECT_EQ(dialogs, QStringList({"Điều khoản sử dụng"}));
    EXPECT_TRUE(only_close);
    EXPECT_FALSE(mt5_trading::AUTO_TRADE_ENABLED);
    // Closing goes through the same button that accepts elsewhere, so this makes sure that reading
    // the terms is not recorded as consent.
    EXPECT_FALSE(std::filesystem::exists(disclaimer::CONSENT_LOG_FILE));
}

TEST(ConsentLine, ShowsTheNewestAcceptanceTime) {
    using Record = disclaimer::ConsentRecord;
    // No record at all means no consent, while a record without a time still counts as consent and
    // shows a dash. A time that cannot be parsed is shown as it was stored.
    EXPECT_EQ(MainWindow::_format_consent(std::nullopt), "Chưa đồng ý điều khoản");
    EXPECT_EQ(MainWindow::_format_consent(Record{"2026-01-05T09:30:00", "pc", "h"}),
              "Đã đồng ý điều khoản lúc 05/01/2026 09:30:00");
    EXPECT_EQ(MainWindow::_format_consent(Record{std::nullopt, "pc", "h"}), "Đã đồng ý điều khoản lúc —");
    EXPECT_EQ(MainWindow::_format_consent(Record{"hôm qua", "pc", "h"}), "Đã đồng ý điều khoản lúc hôm qua");
}

TEST(AutoTradeReminder, NamesTheSwitchThatIsOff) {
    // The first argument is the tool's switch and the second the terminal's. Nothing is returned
    // when both are on, which means there is nothing to remind of.
    EXPECT_EQ(MainWindow::_autotrade_reminder_text(true, true), std::nullopt);
    EXPECT_EQ(MainWindow::_autotrade_reminder_text(false, true),
              "\"Tự động vào lệnh THẬT\" trên Solvane đã tắt.\n\n"
              "Bật \"Tự động vào lệnh THẬT\" trên Solvane nếu muốn MT5 vào lệnh thật.");
    EXPECT_EQ(MainWindow::_autotrade_reminder_text(true, false),
              "\"Algo Trading\" trên MT5 đã tắt.\n\nBật \"Algo Trading\" trên MT5 nếu muốn MT5 vào lệnh thật.");
    EXPECT_EQ(MainWindow::_autotrade_reminder_text(false, false),
              "\"Tự động vào lệnh THẬT\" trên Solvane đã tắt và nút \"Algo Trading\" trên MT5 đã tắt.\n\n"
              "Bật cả 2 nếu muốn MT5 vào lệnh thật.");
}

TEST_F(AutoTradeTest, StartingTheScanRemindsAtOnceWhenASwitchIsOffAndEveryThirtyMinutes) {
    struct Case {
        bool tool_on;
        std::optional<bool> terminal_on;  // nothing: the terminal cannot be asked
        bool reminded;
    };
    // A terminal that cannot be asked gives no reminder, since its switch is not known to be off.
    const Case cases[] = {{true, false, true}, {false, true, true}, {true, true, false}, {true, std::nullopt, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tool_on << " " << c.terminal_on.value_or(-1));
        // The flag is set directly and not through the checkbox, so no disclaimer is asked and the
        // checkbox stays unticked throughout.
        mt5_trading::AUTO_TRADE_ENABLED = c.tool_on;
        if (c.terminal_on)
            terminal->info = mt5::TerminalInfo{true, *c.terminal_on, "C:\\MT5", "fake"};
        else
            terminal->info.reset();
        MainWindow& w = open_window();
        // Only dialogs that come from starting the scan are to be counted.
        dialogs.clear();
        QString title, body;
        answer_dialog = [&](QDialog& d) {
            auto& warning = dynamic_cast<AutoTradingWarningDialog&>(d);
            title = warning.title_label->text();
            body = warning.body_label->text();
            return int(QDialog::Accepted);
        };
        w.start_stop_btn->click();
        // The terminal's switch is checked apart from the click, so the dialogs can be counted
        // only once that check has ended and its result has been shown.
        settle();
        EXPECT_EQ(dialogs.size(), c.reminded ? 1 : 0);
        if (c.reminded) {
            EXPECT_EQ(title, QString::fromUtf8("⚠️  CHƯA THỂ VÀO LỆNH THẬT TRÊN MT5"));
            // Every case marked as reminded has a terminal_on value, so the dereference has
            // something to read.
            EXPECT_EQ(body, *MainWindow::_autotrade_reminder_text(c.tool_on, *c.terminal_on));
        }
        ASSERT_TRUE(w._autotrade_timer);
        EXPECT_TRUE(w._autotrade_timer->isActive());
        // 30 minutes x 60 seconds x 1000 = 1,800,000 milliseconds.
        EXPECT_EQ(w._autotrade_timer->interval(), 1'800'000);
        // The reminder never changes a switch.
        EXPECT_EQ(mt5_trading::AUTO_TRADE_ENABLED, c.tool_on);
        EXPECT_FALSE(w.auto_trade_checkbox->isChecked());
        // The second click stops the scan, but a cycle may still be waiting at the gate and needs
        // a permit before its thread can end. Permits left over stay in the gate, so cycles of the
        // later cases pass without being held.
        w.start_stop_btn->click();
        gate.open(1000);
        ASSERT_TRUE(eventually([&] { return w.worker() == nullptr; }));
        settle();
        EXPECT_FALSE(w._autotrade_timer->isActive());
        window.reset();
    }
}

TEST_F(AutoTradeTest, TheSupportButtonOpensTheSupportLink) {
    MainWindow& w = open_window();
    EXPECT_EQ(w.header->support_btn->toolTip(), QStringLiteral("💬  Hỗ trợ Telegram: @SolvaneSupport"));
    w.header->support_btn->click();
    // The fixture records the address instead of opening it, so no browser starts during the test.
    EXPECT_EQ(opened_urls, QStringList({QString::fromUtf8(desktop_app_scalp::SUPPORT_TELEGRAM_URL)}));
}

TEST_F(AutoTradeTest, AnUpdateFoundAtStartIsPromptedOnceAndOpensOnlyWebAddresses) {
    // The page that the last two cases expect to be opened in place of the address they were
    // given.
    ScopedEnv page("SOLVANE_DOWNLOAD_PAGE", "https://downloads.example.org/solvane");
    struct Case {
        const char* download_url;
        const char* changelog;
        bool update_now;
        const char* opened;  // nothing opened when null
        const char* body;
    };
    // An https address is opened as given, and choosing later opens nothing. The javascript and
    // file addresses are replaced by the download page. An empty changelog leaves the section on
    // what is new out of the body, and a null body is not compared.
    const Case cases[] = {
        {"https://example.org/v2.3.0", "Sửa lỗi A", true, "https://example.org/v2.3.0",
         "Bạn đang dùng bản v2.2.3. Cập nhật lên bản mới nhất để có các cải tiến/sửa lỗi mới nhất.\n\nCó gì mới:\nSửa lỗi A"},
        {"http://example.org/<b>x</b>", "", false, nullptr,
         "Bạn đang dùng bản v2.2.3. Cập nhật lên bản mới nhất để có các cải tiến/sửa lỗi mới nhất."},
        {"javascript:alert(1)", "", true, "https://downloads.example.org/solvane", nullptr},
        {"file:///etc/passwd", "", true, "https://downloads.example.org/solvane", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.download_url);
        // The check refers to the case of this round, so it has to end before the round does; the
        // wait for the worker below sees to that.
        update_check = [&] { return std::optional(version_check::UpdateInfo{"2.3.0", c.download_url, c.changelog}); };
        dialogs.clear();
        opened_urls.clear();
        QString title, body;
        answer_dialog = [&](QDialog& d) {
            auto& prompt = dynamic_cast<UpdateAvailableDialog&>(d);
            title = prompt.title_label->text();
            body = prompt.body_label->text();
            (c.update_now ? prompt.update_btn : prompt.later_btn)->click();
            return d.result();
        };
        open_window();
        ASSERT_TRUE(eventually([&] { return window->_update_check_worker() == nullptr && !dialogs.empty(); }));
        // Handles events that are still queued, so that a second prompt would be recorded before
        // the titles are compared.
        QCoreApplication::processEvents();
        EXPECT_EQ(dialogs, QStringList({"Có phiên bản mới"}));
        EXPECT_EQ(title, QString::fromUtf8("🆕  ĐÃ CÓ PHIÊN BẢN MỚI: v2.3.0"));
        if (c.body) {
            EXPECT_EQ(body, c.body);
        }
        EXPECT_EQ(opened_urls, c.opened ? QStringList({c.opened}) : QStringList());
        window.reset();
    }
}

}  // namespace
}  // namespace solvane::testing
