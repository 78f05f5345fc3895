// The history and statistics tabs' refresh and the deletions from the history: every refresh
// reads the history file once and shows that one state in both tabs.
#include <QCheckBox>
#include <exception>
#include <vector>

#include "app/history_model.h"
#include "app/history_tab.h"
#include "app/main_window.h"
#include "app/stats_tab.h"
#include "records/trade_history.h"

namespace solvane::desktop_app_scalp {
namespace {

QString failure_text(const std::exception& error) {
    return QStringLiteral("❌ Thao tác thất bại: %1").arg(QString::fromStdString(error.what()));
}

}  // namespace

void MainWindow::_refresh_history_and_stats() {
    std::vector<trade_history::TradeLegRecord> records;
    try {
        records = trade_history::load_history();
    } catch (const std::exception& error) {
        _append_log(failure_text(error));
        return;
    }
    stats_tab->show_history(records);
    history_tab->show_history(std::move(records));
}

void MainWindow::_on_select_all_toggled(int state) { history_model->set_all_ticked(state == Qt::Checked); }

std::vector<int> MainWindow::_selected_history_indices() const { return history_model->ticked_positions(); }

void MainWindow::_delete_history_row(int position) {
    if (!ask_user(QMessageBox::Question, QStringLiteral("Xóa lệnh khỏi lịch sử"),
                  QStringLiteral("Xóa lệnh này khỏi lịch sử? Thao tác này không thể hoàn tác.")))
        return;
    try {
        _append_log(trade_history::delete_trade(position) ? QStringLiteral("Đã xóa 1 lệnh khỏi lịch sử.")
                                                          : QStringLiteral("Không xóa được lệnh — thử làm mới lại."));
    } catch (const std::exception& error) {
        _append_log(failure_text(error));
    }
    _refresh_history_and_stats();
}

void MainWindow::_delete_selected_history() {
    const std::vector<int> positions = _selected_history_indices();
    if (positions.empty()) {
        _append_log(QStringLiteral("Chưa chọn lệnh nào để xóa."));
        return;
    }
    if (!ask_user(QMessageBox::Question, QStringLiteral("Xóa các lệnh đã chọn"),
                  QStringLiteral("Xóa %1 lệnh đã chọn khỏi lịch sử? Thao tác này không thể hoàn tác.")
                      .arg(positions.size())))
        return;
    try {
        const std::size_t deleted = trade_history::delete_trades(positions);
        _append_log(QStringLiteral("Đã xóa %1 lệnh khỏi lịch sử.").arg(deleted));
    } catch (const std::exception& error) {
        _append_log(failure_text(error));
    }
    select_all_checkbox->setChecked(false);
    _refresh_history_and_stats();
}

void MainWindow::_delete_all_history() {
    if (!ask_user(QMessageBox::Warning, QStringLiteral("Xóa TẤT CẢ lịch sử"),
                  QStringLiteral("Thao tác này sẽ XÓA TOÀN BỘ lịch sử lệnh đã lưu, không thể hoàn tác.\n\n"
                                 "Bạn có chắc chắn muốn xóa tất cả không?")))
        return;
    try {
        const std::size_t deleted = trade_history::clear_all();
        _append_log(QStringLiteral("Đã xóa TOÀN BỘ lịch sử (%1 lệnh).").arg(deleted));
    } catch (const std::exception& error) {
        _append_log(failure_text(error));
    }
    select_all_checkbox->setChecked(false);
    _refresh_history_and_stats();
}

}  // namespace solvane::desktop_app_scalp
