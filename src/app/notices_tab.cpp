#include "app/notices_tab.h"

#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include "app/embedded_fonts.h"
#include "app/labels.h"
#include "app/notice_log.h"

namespace solvane::desktop_app_scalp {

NoticesTab::NoticesTab(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(styled_label(
        QStringLiteral("Mọi tin hệ thống soạn cho Telegram (tín hiệu, đặt lệnh, diễn biến nhóm lệnh, tạm nghỉ sau "
                       "lệnh thua), mới nhất ở trên — dù Telegram đang tắt hay đã gửi."),
        "color: {ACCENT_GRAY}; font-size: 11px;"));

    notice_log = new NoticeLog(this);
    notice_table = new QTableView();
    notice_table->setModel(notice_log);
    notice_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    notice_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    notice_table->setSelectionMode(QAbstractItemView::SingleSelection);
    notice_table->verticalHeader()->setVisible(false);
    notice_table->setShowGrid(false);
    notice_table->setWordWrap(false);
    QHeaderView* header = notice_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(3, QHeaderView::Stretch);

    notice_text = new QPlainTextEdit();
    notice_text->setReadOnly(true);
    notice_text->setFont(QFont(QString::fromLatin1(embedded_fonts::MONO_FAMILY), 9));
    notice_text->setPlaceholderText(QStringLiteral("Chọn một dòng để xem toàn văn."));

    auto* split = new QSplitter(Qt::Horizontal);
    split->setChildrenCollapsible(false);
    split->addWidget(notice_table);
    split->addWidget(notice_text);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);

    connect(notice_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &NoticesTab::show_selected);
}

void NoticesTab::add(const auto_signal_runner_scalp::Notice& notice, core::LocalTime time) {
    const int selected = notice_table->currentIndex().isValid() ? notice_table->currentIndex().row() : -1;
    notice_log->add({time, notice});
    // The reader keeps the text they chose; rows move down by one under it.
    if (selected >= 0) {
        const QSignalBlocker block(notice_table->selectionModel());
        notice_table->setCurrentIndex(notice_log->index(selected + 1, 0));
    }
}

void NoticesTab::show_newest_signal() {
    const int row = notice_log->newest_signal_row();
    if (row < 0) return;
    notice_table->setCurrentIndex(notice_log->index(row, 0));
    notice_table->scrollTo(notice_log->index(row, 0));
}

void NoticesTab::show_selected() {
    // The composed text and a Telegram error are shown as written.
    const QModelIndex current = notice_table->currentIndex();
    notice_text->setPlainText(current.isValid() ? notice_log->full_text(current.row()) : QString());
}

}  // namespace solvane::desktop_app_scalp
