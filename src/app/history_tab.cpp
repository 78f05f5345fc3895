#include "app/history_tab.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <utility>

#include "app/history_model.h"
#include "app/theme.h"

namespace solvane::desktop_app_scalp {
namespace {

const char* const DELETE_BUTTON_STYLE =
    "QPushButton { background-color: transparent; color: {ACCENT_GRAY}; border: 1px solid {BORDER}; "
    "font-weight: 500; padding: 5px 11px; }"
    "QPushButton:hover { color: {ACCENT_RED}; border-color: {ACCENT_RED_BORDER}; }";
const char* const COUNT_STYLE = "color: {ACCENT_GRAY};";
// The window's table look (set for its item tables) given to the history's table view.
const char* const HISTORY_TABLE_STYLE =
    "QTableView { background-color: #080806; border: 1px solid {BORDER}; border-radius: 7px; "
    "color: {TEXT_LIGHT}; gridline-color: {BORDER}; }"
    "QTableView::item { padding: 5px 6px; border: none; border-bottom: 1px solid {BORDER}; }"
    "QTableView::item:selected { background-color: rgba(212,175,55,38); }"
    // The tick boxes as the window's check boxes draw them.
    "QTableView::indicator { width: 14px; height: 14px; border: 1px solid {BORDER_STRONG}; border-radius: 4px; "
    "background: {BG_INPUT}; }"
    "QTableView::indicator:checked { background-color: {ACCENT_GOLD}; border-color: {ACCENT_GOLD}; }";

// Rows measured for the to-contents columns: the values of a column have one width or nearly, so
// the newest hundred give the width of them all without measuring thousands.
constexpr int RESIZE_PRECISION_ROWS = 100;

QPushButton* delete_button(const QString& text) {
    auto* button = new QPushButton(text);
    button->setStyleSheet(with_palette(QString::fromUtf8(DELETE_BUTTON_STYLE)));
    return button;
}

}  // namespace

HistoryTab::HistoryTab(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);  // the tab's height is scarce on a laptop screen
    layout->setSpacing(4);

    auto* toolbar = new QHBoxLayout();
    select_all_checkbox = new QCheckBox(QStringLiteral("Chọn tất cả"));
    delete_selected_btn = delete_button(QStringLiteral("Xóa các lệnh đã chọn"));
    delete_all_btn = delete_button(QStringLiteral("Xóa tất cả lịch sử"));
    history_count_label = new QLabel(QStringLiteral("—"));
    history_count_label->setStyleSheet(with_palette(QString::fromUtf8(COUNT_STYLE)));
    toolbar->addWidget(select_all_checkbox);
    toolbar->addWidget(delete_selected_btn);
    toolbar->addWidget(delete_all_btn);
    toolbar->addStretch();
    toolbar->addWidget(history_count_label);
    layout->addLayout(toolbar);

    // The cells of the history file are drawn as plain text by the view.
    history_model = new HistoryModel(this);
    history_table = new QTableView();
    history_table->setModel(history_model);
    history_table->setItemDelegateForColumn(HistoryModel::DELETE_BUTTON, new DeleteButtonDelegate(history_table));
    history_table->setStyleSheet(with_palette(QString::fromUtf8(HISTORY_TABLE_STYLE)));
    history_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    history_table->verticalHeader()->setVisible(false);
    history_table->setShowGrid(false);
    history_table->setMouseTracking(true);  // the delete button lights up under the mouse
    QHeaderView* header = history_table->horizontalHeader();
    header->setResizeContentsPrecision(RESIZE_PRECISION_ROWS);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    for (const int column : {HistoryModel::OPENED_AT, HistoryModel::CLOSED_AT, HistoryModel::CLOSE_REASON})
        header->setSectionResizeMode(column, QHeaderView::Stretch);
    header->setSectionResizeMode(HistoryModel::DELETE_BUTTON, QHeaderView::Fixed);
    header->resizeSection(HistoryModel::DELETE_BUTTON, 60);
    layout->addWidget(history_table);

    connect(history_table, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() == HistoryModel::DELETE_BUTTON) emit delete_row_clicked(history_model->position_at(index.row()));
    });
}

void HistoryTab::show_history(std::vector<trade_history::TradeLegRecord> records) {
    history_count_label->setText(QStringLiteral("%1 lệnh").arg(records.size()));
    history_model->set_history(std::move(records));
}

}  // namespace solvane::desktop_app_scalp
