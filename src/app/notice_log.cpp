#include "app/notice_log.h"

#include <QColor>

#include "app/labels.h"
#include "app/theme.h"
#include "core/clock.h"

namespace solvane::desktop_app_scalp {

using Delivery = auto_signal_runner_scalp::Notice::Delivery;

void NoticeLog::add(Entry entry) {
    beginInsertRows({}, 0, 0);
    entries_.push_back(std::move(entry));
    endInsertRows();
}

int NoticeLog::newest_signal_row() const {
    for (int row = 0; row < rowCount(); ++row)
        if (at(row).notice.signal) return row;
    return -1;
}

QString NoticeLog::delivery_text(const auto_signal_runner_scalp::Notice& notice) {
    switch (notice.delivery) {
        case Delivery::sent:
            return QStringLiteral("Đã gửi Telegram");
        case Delivery::not_configured:
            return QStringLiteral("Chưa gửi — chưa cấu hình Telegram");
        case Delivery::failed:
            return QStringLiteral("Gửi Telegram lỗi: %1").arg(QString::fromStdString(notice.error));
        case Delivery::muted:
            break;
    }
    return QStringLiteral("Không gửi — Telegram đang tắt");
}

QString NoticeLog::full_text(int row) const {
    const Entry& entry = at(row);
    return QStringLiteral("%1 (GMT+7) · %2\n\n%3")
        .arg(QString::fromStdString(core::format_time(entry.time, "%d/%m/%Y %H:%M:%S")), delivery_text(entry.notice),
             QString::fromStdString(entry.notice.text));
}

int NoticeLog::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int NoticeLog::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant NoticeLog::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Entry& entry = at(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case 0:
                return QString::fromStdString(core::format_time(entry.time, "%d/%m %H:%M:%S"));
            case 1:
                return entry.notice.signal ? QStringLiteral("Tín hiệu") : QStringLiteral("Sự kiện");
            case 2:
                return delivery_text(entry.notice);
            case 3: {
                // The first line that says something; the whole text is in the pane beside.
                const QString text = QString::fromStdString(entry.notice.text);
                for (const QString& line : text.split(QLatin1Char('\n')))
                    if (!line.trimmed().isEmpty()) return line.trimmed();
                return QString();
            }
        }
    }
    if (role == Qt::ForegroundRole) {
        if (index.column() == 1 && entry.notice.signal) return QColor(QString::fromUtf8(ACCENT_GOLD_BRIGHT));
        if (index.column() == 2) {
            switch (entry.notice.delivery) {
                case Delivery::sent:
                    return QColor(QString::fromUtf8(ACCENT_GREEN));
                case Delivery::failed:
                case Delivery::not_configured:
                    return QColor(QString::fromUtf8(ACCENT_RED));
                case Delivery::muted:
                    return QColor(QString::fromUtf8(ACCENT_GRAY));
            }
        }
    }
    // The whole text as written: a tooltip that looks like markup would otherwise be drawn as markup.
    if (role == Qt::ToolTipRole && index.column() == 3) return plain_tooltip(QString::fromStdString(entry.notice.text));
    return {};
}

QVariant NoticeLog::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* const headers[] = {"Giờ (GMT+7)", "Loại", "Telegram", "Nội dung"};
    return section >= 0 && section < 4 ? QString::fromUtf8(headers[section]) : QVariant();
}

}  // namespace solvane::desktop_app_scalp
