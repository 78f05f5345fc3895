// The real auto-trade switch with its disclaimer and consent line, the reminder when a switch is
// off, the terms, the support link and the update prompt.
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

#include "app/desktop_app_scalp.h"
#include "app/main_window.h"
#include "app/text_forms.h"
#include "core/clock.h"
#include "core/text.h"
#include "execution/mt5_trading.h"
#include "terminal/mt5_data.h"

namespace solvane::desktop_app_scalp {

QString MainWindow::_format_consent(const std::optional<disclaimer::ConsentRecord>& record) {
    if (!record) return QStringLiteral("Chưa đồng ý điều khoản");
    QString stamp = QStringLiteral("—");
    if (record->accepted_at) {
        const auto parsed = core::parse_iso(*record->accepted_at);
        stamp = parsed ? text_of(core::format_time(*parsed, "%d/%m/%Y %H:%M:%S")) : text_of(*record->accepted_at);
    }
    return QStringLiteral("Đã đồng ý điều khoản lúc %1").arg(stamp);
}

void MainWindow::_on_auto_trade_toggled(int state) {
    if (state == Qt::Checked) {
        DisclaimerDialog dialog(this);
        if (exec_dialog(dialog) != QDialog::Accepted) {
            // Unticking runs this again with the box off, which turns the flag off.
            auto_trade_checkbox->setChecked(false);
            return;
        }
        try {
            consent_label->setText(_format_consent(disclaimer::record_consent()));
        } catch (const std::exception& e) {
            // The flag is only set once the acceptance is on record.
            auto_trade_checkbox->setChecked(false);
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Chưa bật được tự động vào lệnh THẬT"),
                            QStringLiteral("Không ghi được lần đồng ý điều khoản vào %1 (%2), nên tự động vào lệnh THẬT "
                                           "vẫn TẮT. Hãy chạy Solvane trong một thư mục có quyền ghi rồi bật lại.")
                                .arg(QString::fromUtf8(disclaimer::CONSENT_LOG_FILE), text_of(core::valid_utf8(e.what()))),
                            QMessageBox::Ok, this);
            box.setTextFormat(Qt::PlainText);  // the system's reason, as written
            exec_dialog(box);
            return;
        }
    }
    mt5_trading::AUTO_TRADE_ENABLED = auto_trade_checkbox->isChecked();
}

void MainWindow::_show_disclaimer_view_only() {
    DisclaimerDialog dialog(this, true);
    exec_dialog(dialog);
}

void MainWindow::_open_support_link() { open_url(QUrl(QString::fromUtf8(SUPPORT_TELEGRAM_URL))); }

std::optional<QString> MainWindow::_autotrade_reminder_text(bool tool_on, bool terminal_on) {
    if (tool_on && terminal_on) return std::nullopt;
    if (!tool_on && terminal_on)
        return QStringLiteral("\"Tự động vào lệnh THẬT\" trên Solvane đã tắt.\n\n"
                              "Bật \"Tự động vào lệnh THẬT\" trên Solvane nếu muốn MT5 vào lệnh thật.");
    if (tool_on)
        return QStringLiteral("\"Algo Trading\" trên MT5 đã tắt.\n\nBật \"Algo Trading\" trên MT5 nếu muốn MT5 vào lệnh thật.");
    return QStringLiteral("\"Tự động vào lệnh THẬT\" trên Solvane đã tắt và nút \"Algo Trading\" trên MT5 đã tắt.\n\n"
                          "Bật cả 2 nếu muốn MT5 vào lệnh thật.");
}

void MainWindow::_check_autotrade_state() {
    // The terminal is asked off the window thread (it may be slow or busy with a cycle); the
    // reminder follows on the window thread. A check asked while one is out is answered by it.
    if (autotrade_check_out_) return;
    autotrade_check_out_ = true;
    autotrade_check_ = QtConcurrent::run([this] {
        const bool terminal_on = mt5_data::is_algo_trading_enabled();
        QMetaObject::invokeMethod(this, [this, terminal_on] { _show_autotrade_reminder(terminal_on); }, Qt::QueuedConnection);
    });
}

void MainWindow::_show_autotrade_reminder(bool terminal_on) {
    autotrade_check_out_ = false;
    const auto message = _autotrade_reminder_text(mt5_trading::AUTO_TRADE_ENABLED, terminal_on);
    if (!message) return;
    AutoTradingWarningDialog dialog(this, *message);
    exec_dialog(dialog);
}

void MainWindow::_show_update_dialog(const version_check::UpdateInfo& info) {
    UpdateAvailableDialog dialog(this, text_of(info.latest_version), text_of(info.download_url), text_of(info.changelog),
                                 open_url);
    exec_dialog(dialog);
}

}  // namespace solvane::desktop_app_scalp
