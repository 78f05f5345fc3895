// The activity log ("Nhật ký hoạt động"): one stamped line per event of the scan and of the
// window's own actions, kept for the life of the window.
#pragma once

#include <QGroupBox>
#include <QString>

class QTextEdit;

namespace solvane::desktop_app_scalp {

class ActivityLog final : public QGroupBox {
    Q_OBJECT

public:
    // The fewest lines the log keeps on screen however little room the window has.
    static constexpr int MIN_VISIBLE_LINES = 4;

    explicit ActivityLog(QWidget* parent = nullptr);

    // Appends "[HH:MM:SS] line" (local time now) as plain text; follows the end when the reader
    // is there.
    void append(const QString& line);

    QTextEdit* log_view = nullptr;
};

}  // namespace solvane::desktop_app_scalp
