// The rows of the history tab: every closed leg of the history file, newest first, each with a
// tick box that remembers the leg's position in the file, and the drawing of the row's delete
// button.
#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <vector>

#include "records/trade_history.h"

namespace solvane::desktop_app_scalp {

class HistoryModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        TICK = 0,  // tick box; Qt::UserRole holds the leg's position in the file
        OPENED_AT,
        CLOSED_AT,
        DIRECTION,
        ENTRY,
        RESULT,
        PIPS,
        QUALITY,
        CLOSE_REASON,
        DELETE_BUTTON,  // the row's "Xóa" button (not DELETE: a macro of windows.h)
        COLUMN_COUNT
    };

    explicit HistoryModel(QObject* parent = nullptr);

    // Replaces every row with the records of the history, given in file order. The rows stand by
    // `closed_at` text, greatest first (an empty one last); equal ones keep their file order.
    // Every row starts unticked.
    void set_history(std::vector<trade_history::TradeLegRecord> records);

    // The leg's position in the history file (0-based, as loaded) of a table row.
    int position_at(int row) const { return order_[static_cast<std::size_t>(row)]; }

    void set_all_ticked(bool ticked);
    // The positions of the ticked rows, in table order.
    std::vector<int> ticked_positions() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<trade_history::TradeLegRecord> records_;  // file order
    std::vector<int> order_;                               // table row -> position in records_
    std::vector<char> ticked_;                             // by table row
};

// Draws a cell as a small button with red "Xóa" text in the look of the window's push buttons
// (lighter border under the mouse). The click itself reaches the window through the view.
class DeleteButtonDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace solvane::desktop_app_scalp
