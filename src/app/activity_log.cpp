#include "app/activity_log.h"

#include <QFont>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/embedded_fonts.h"
#include "app/text_forms.h"
#include "core/clock.h"

namespace solvane::desktop_app_scalp {

ActivityLog::ActivityLog(QWidget* parent) : QGroupBox(QStringLiteral("Nhật ký hoạt động"), parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);  // the height goes to the lines on a laptop screen
    log_view = new QTextEdit();
    log_view->setReadOnly(true);
    log_view->setFont(QFont(QString::fromLatin1(embedded_fonts::MONO_FAMILY), 9));
    // A few lines at least, so that the window fits a laptop screen and the log stays readable.
    const int frame = 2 * (log_view->frameWidth() + static_cast<int>(log_view->document()->documentMargin())) + 2;
    log_view->setMinimumHeight(log_view->fontMetrics().lineSpacing() * MIN_VISIBLE_LINES + frame);
    layout->addWidget(log_view);
}

void ActivityLog::append(const QString& line) {
    const QString stamped =
        QStringLiteral("[%1] %2").arg(text_of(core::format_time(core::now_local(), "%H:%M:%S")), line);
    QScrollBar* scroll = log_view->verticalScrollBar();
    const bool at_bottom = scroll->value() == scroll->maximum();
    // Inserted as plain text: a printed line is never read as markup.
    QTextCursor cursor(log_view->document());
    cursor.movePosition(QTextCursor::End);
    if (!log_view->document()->isEmpty()) cursor.insertBlock();
    cursor.insertText(stamped);
    if (at_bottom) scroll->setValue(scroll->maximum());
}

}  // namespace solvane::desktop_app_scalp
