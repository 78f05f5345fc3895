// The two buttons that act on the live order group: expire the pending order now, and reset.
// Both run off the window thread (the terminal may be slow, a cycle may hold the trading lock)
// with the buttons disabled, and report in the activity log.
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <optional>
#include <string>

#include "app/main_window.h"
#include "execution/mt5_trading.h"
#include "execution/real_order_manager.h"
#include "records/trading_lock.h"
#include "scan/auto_signal_runner_scalp.h"

namespace solvane::desktop_app_scalp {
namespace {

const char* const RESET_QUESTION_END = "\n\nBạn có chắc chắn muốn Reset mới không?";

// What closing the group would end at the market, as the question to ask first; nothing when no
// position of the group can be running. Called under the trading lock.
std::optional<QString> reset_question() {
    const auto group = real_order_manager::get_active_group();
    if (!group) return std::nullopt;
    if (group->market_ticket)
        return QStringLiteral("Lệnh Market (TP1) đang chạy THẬT sẽ bị ĐÓNG NGAY LẬP TỨC, bất kể đang lãi hay lỗ, để "
                              "bắt đầu quét tín hiệu mới.") +
               QString::fromUtf8(RESET_QUESTION_END);
    // Without a market leg the limit leg may have been filled: its position is closed as well.
    if (!group->limit_ticket || group->tp2_closed) return std::nullopt;
    const std::string state = mt5_trading::get_order_state(*group->limit_ticket).state;
    if (state == mt5_trading::ORDER_STATE_FILLED)
        return QStringLiteral("Lệnh Limit (TP2) đã khớp, đang chạy THẬT sẽ bị ĐÓNG NGAY LẬP TỨC, bất kể đang lãi "
                              "hay lỗ, để bắt đầu quét tín hiệu mới.") +
               QString::fromUtf8(RESET_QUESTION_END);
    if (state == mt5_trading::ORDER_STATE_UNKNOWN)
        return QStringLiteral("MT5 chưa trả lời lệnh Limit (TP2) đã khớp hay chưa. Nếu đã khớp, lệnh đang chạy THẬT "
                              "sẽ bị ĐÓNG NGAY LẬP TỨC, bất kể đang lãi hay lỗ, để bắt đầu quét tín hiệu mới.") +
               QString::fromUtf8(RESET_QUESTION_END);
    return std::nullopt;
}

}  // namespace

bool MainWindow::_action_running() const { return action_.isRunning() || !expire_now_btn->isEnabled(); }

void MainWindow::_run_action(std::function<std::function<void()>()> work) {
    expire_now_btn->setEnabled(false);
    reset_now_btn->setEnabled(false);
    action_ = QtConcurrent::run([this, work = std::move(work)] {
        std::function<void()> then;
        try {
            then = work();
        } catch (const std::exception& e) {
            const QString error = QString::fromUtf8(e.what());
            then = [this, error] { _append_log(QStringLiteral("❌ Thao tác thất bại: %1").arg(error)); };
        } catch (...) {
            then = [this] { _append_log(QStringLiteral("❌ Thao tác thất bại: unknown error")); };
        }
        QMetaObject::invokeMethod(
            this,
            [this, then] {
                expire_now_btn->setEnabled(true);
                reset_now_btn->setEnabled(true);
                if (then) then();
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::_expire_pending_now() {
    if (_action_running()) return;
    _run_action([this]() -> std::function<void()> {
        const bool expired = auto_signal_runner_scalp::force_expire_pending_now();
        const bool still_active = real_order_manager::has_active_group();
        return [this, expired, still_active] {
            if (expired && !still_active)
                _append_log(QStringLiteral(
                    "Đã huỷ lệnh chờ (Limit TP2), không còn gì đang chạy — bắt buộc quét lệnh mới ngay."));
            else if (expired)
                _append_log(QStringLiteral("Đã huỷ lệnh chờ (Limit TP2). Lệnh Market (TP1) vẫn đang chạy thật, tiếp tục "
                                           "theo dõi, CHƯA quét mới."));
            else if (!still_active)
                _append_log(QStringLiteral("Không có lệnh chờ nào để huỷ — bắt buộc quét lệnh mới ngay."));
            else
                _append_log(QStringLiteral(
                    "Không có lệnh chờ nào để huỷ — lệnh Market (TP1) vẫn đang chạy thật, tiếp tục theo dõi."));
            _refresh_active_trade();
            if (worker_) worker_->trigger_now();
        };
    });
}

void MainWindow::_reset_now() {
    if (_action_running()) return;
    _reset_step(false);
}

void MainWindow::_reset_step(bool confirmed) {
    _run_action([this, confirmed]() -> std::function<void()> {
        std::optional<QString> question;
        bool reset = false;
        {
            // The check and the reset hold the lock together: a leg placed by a cycle in between
            // is never closed without the question.
            trading_lock::Guard guard(trading_lock::mutex());
            if (!confirmed) question = reset_question();
            if (!question) reset = auto_signal_runner_scalp::force_reset_now();
        }
        if (question)
            return [this, text = *question] {
                if (ask_user(QMessageBox::Warning, QStringLiteral("Xác nhận Reset mới"), text)) _reset_step(true);
            };
        return [this, reset] {
            _append_log(reset ? QStringLiteral("Đã Reset mới: huỷ/đóng toàn bộ nhóm lệnh đang theo dõi — bắt buộc quét "
                                               "lệnh mới ngay.")
                              : QStringLiteral("Không có gì để huỷ — vẫn bắt buộc quét lệnh mới ngay."));
            _refresh_active_trade();
            if (worker_) worker_->trigger_now();
        };
    });
}

}  // namespace solvane::desktop_app_scalp
