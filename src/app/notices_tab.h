// The "Thông báo" tab: every text the system composed for the notifier during this run, newest
// first, and the whole of the chosen one beside the list.
#pragma once

#include <QWidget>

#include "core/clock.h"
#include "scan/auto_signal_runner_scalp.h"

class QPlainTextEdit;
class QTableView;

namespace solvane::desktop_app_scalp {

class NoticeLog;

class NoticesTab final : public QWidget {
    Q_OBJECT

public:
    explicit NoticesTab(QWidget* parent = nullptr);

    // Puts a new text on top; the reader's chosen text stays chosen.
    void add(const auto_signal_runner_scalp::Notice& notice, core::LocalTime time);
    // Chooses the newest signal text, when there is one.
    void show_newest_signal();

    NoticeLog* notice_log = nullptr;
    QTableView* notice_table = nullptr;
    QPlainTextEdit* notice_text = nullptr;

private:
    void show_selected();
};

}  // namespace solvane::desktop_app_scalp
