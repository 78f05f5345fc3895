// The "Lịch sử lệnh" tab: the closed legs newest first, with a tick box and a delete button on
// each row, and the bulk-delete toolbar. The deletions themselves are the window's: it asks,
// deletes and refreshes every tab.
#pragma once

#include <QWidget>
#include <vector>

#include "records/trade_history.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableView;

namespace solvane::desktop_app_scalp {

class HistoryModel;

class HistoryTab final : public QWidget {
    Q_OBJECT

public:
    explicit HistoryTab(QWidget* parent = nullptr);

    // Shows these records (in file order) and their count; every row unticked.
    void show_history(std::vector<trade_history::TradeLegRecord> records);

    QCheckBox* select_all_checkbox = nullptr;
    QPushButton* delete_selected_btn = nullptr;
    QPushButton* delete_all_btn = nullptr;
    QLabel* history_count_label = nullptr;
    QTableView* history_table = nullptr;
    HistoryModel* history_model = nullptr;

signals:
    // A row's "Xóa" was clicked: the leg's position in the history file.
    void delete_row_clicked(int position);
};

}  // namespace solvane::desktop_app_scalp
