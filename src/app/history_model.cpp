/*
 * Serves the history records to a table view and draws the delete cell of a row. The records stay
 * in file order; order_ maps a table row to a file position and ticked_ holds the ticks by table
 * row, so set_history rebuilds all three together. data() reaches a record through order_, and
 * ticked_positions turns ticks back into file positions. Those positions hold for the records last
 * loaded, so a changed file needs a new set_history call before they are used again.
 */
#include "app/history_model.h"

#include <QApplication>
#include <QBrush>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <numeric>

#include "app/palette_color.h"
#include "app/text_forms.h"
#include "app/theme.h"
#include "core/numfmt.h"

namespace solvane::desktop_app_scalp {
namespace {

using trade_history::TradeLegRecord;

// Any other result, an empty one included, is amber.
const char* result_colour(const std::string& result) {
    if (result == "WIN") return ACCENT_GREEN;
    if (result == "LOSS") return ACCENT_RED;
    return ACCENT_AMBER;
}

const QString DELETE_TEXT = QStringLiteral("Xóa");

// The delete button's box inside its cell, and the space around its text (2px 8px, 1px border).
constexpr int BUTTON_MARGIN_X = 4, BUTTON_MARGIN_Y = 2, TEXT_PADDING_X = 8, TEXT_PADDING_Y = 2;

// Used both to measure and to draw, so that the size asked for fits the bolder text.
QFont button_font(const QStyleOptionViewItem& option) {
    QFont font = option.font;
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace

HistoryModel::HistoryModel(QObject* parent) : QAbstractTableModel(parent) {}

void HistoryModel::set_history(std::vector<TradeLegRecord> records) {
    // The view must not read rows while the three vectors disagree in length; the reset also makes
    // it drop its selection and old indexes.
    beginResetModel();
    records_ = std::move(records);
    order_.resize(records_.size());
    std::iota(order_.begin(), order_.end(), 0);
    // Only the positions are sorted, the records do not move. Texts "05", "09", "05" at positions
    // 0, 1, 2 give order_ {1, 0, 2}: greatest first, and the stable sort keeps 0 before 2. Text
    // order follows time only when the texts share one form with the largest unit first.
    std::stable_sort(order_.begin(), order_.end(),
                     [&](int a, int b) { return records_[static_cast<std::size_t>(a)].closed_at >
                                                records_[static_cast<std::size_t>(b)].closed_at; });
    ticked_.assign(records_.size(), 0);
    endResetModel();
}

void HistoryModel::set_all_ticked(bool ticked) {
    // With no rows there is no valid last index to report as changed.
    if (ticked_.empty()) return;
    std::fill(ticked_.begin(), ticked_.end(), ticked ? 1 : 0);
    emit dataChanged(index(0, TICK), index(rowCount() - 1, TICK), {Qt::CheckStateRole});
}

// With order_ {1, 0, 2} and rows 0 and 2 ticked the result is {1, 2}. The positions need not be
// ascending, which matters to a caller that removes records one after another by position.
std::vector<int> HistoryModel::ticked_positions() const {
    std::vector<int> out;
    for (std::size_t row = 0; row < ticked_.size(); ++row)
        if (ticked_[row]) out.push_back(order_[row]);
    return out;
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
    // The cells of a table have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMN_COUNT; }

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const std::size_t row = static_cast<std::size_t>(index.row());
    const TradeLegRecord& r = records_[static_cast<std::size_t>(order_[row])];
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
            switch (column) {
                case OPENED_AT: return _format_dt(r.opened_at);
                case CLOSED_AT: return _format_dt(r.closed_at);
                case DIRECTION: return text_of(r.direction);
                // A leg without an entry price shows an empty cell, not a zero.
                case ENTRY: return r.entry_price ? text_of(core::format_real(*r.entry_price)) : QString();
                case RESULT: return text_of(r.result);
                case PIPS: return text_of(core::format_signed1(r.pips));
                case QUALITY: return r.quality_tier ? text_of(*r.quality_tier) : QString();
                case CLOSE_REASON: return text_of(r.close_reason);
                case DELETE_BUTTON: return DELETE_TEXT;
                default: return {};
            }
        case Qt::CheckStateRole:
            if (column == TICK) return static_cast<int>(ticked_[row] ? Qt::Checked : Qt::Unchecked);
            return {};
        case Qt::UserRole:
            if (column == TICK) return order_[row];
            return {};
        case Qt::ForegroundRole:
            if (column == RESULT) return QBrush(palette_color(result_colour(r.result)));
            return {};
        default:
            return {};
    }
}

bool HistoryModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != TICK || role != Qt::CheckStateRole || index.row() >= rowCount())
        return false;
    // Only a full check counts as a tick; a partly checked value is stored as unticked.
    ticked_[static_cast<std::size_t>(index.row())] = value.toInt() == Qt::Checked ? 1 : 0;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags HistoryModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Without this flag the view's delegate ignores clicks on the tick box.
    if (index.column() == TICK) flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
        case OPENED_AT: return QStringLiteral("Mở lúc");
        case CLOSED_AT: return QStringLiteral("Đóng lúc");
        case DIRECTION: return QStringLiteral("Hướng");
        case ENTRY: return QStringLiteral("Entry");
        case RESULT: return QStringLiteral("Kết quả");
        case PIPS: return QStringLiteral("Pip");
        case QUALITY: return QStringLiteral("Chất lượng");
        case CLOSE_REASON: return QStringLiteral("Lý do đóng");
        // The tick and delete columns have no title.
        default: return QString();
    }
}

void DeleteButtonDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The cell as the row's other cells (selection, line under the row), without its text.
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // The style would otherwise draw the text as well, beneath the button's own.
    cell.text.clear();
    const QWidget* view = option.widget;
    (view ? view->style() : QApplication::style())->drawControl(QStyle::CE_ItemViewItem, &cell, painter, view);

    const bool hovered = option.state & QStyle::State_MouseOver;
    // The half pixel puts the centre of the 1px border on the middle of the pixels, so it stays
    // sharp under antialiasing. A 60 by 30 cell at (0, 0) gives a box of 51 by 25 at (4.5, 2.5).
    const QRectF box = QRectF(option.rect.adjusted(BUTTON_MARGIN_X, BUTTON_MARGIN_Y, -BUTTON_MARGIN_X, -BUTTON_MARGIN_Y))
                           .adjusted(0.5, 0.5, -0.5, -0.5);
    // The view goes on drawing with this painter, so the pen, brush, font and render hint must be
    // put back afterwards.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(hovered ? palette_color(ACCENT_GOLD) : palette_color(BORDER), 1.0));
    painter->setBrush(hovered ? QColor(QStringLiteral("#1d1c14")) : palette_color(BG_PANEL_ALT));
    painter->drawRoundedRect(box, 7.0, 7.0);
    painter->setFont(button_font(option));
    painter->setPen(palette_color(ACCENT_RED));
    painter->drawText(box, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
    painter->restore();
}

QSize DeleteButtonDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QFontMetrics metrics(button_font(option));
    const QSize text = metrics.size(Qt::TextSingleLine, index.data(Qt::DisplayRole).toString());
    // Each side adds padding, border and margin: a text of 30 by 16 asks for 30 + 2 * 13 = 56 by
    // 16 + 2 * 5 = 26.
    return {text.width() + 2 * (TEXT_PADDING_X + 1 + BUTTON_MARGIN_X), text.height() + 2 * (TEXT_PADDING_Y + 1 + BUTTON_MARGIN_Y)};
}

}  // namespace solvane::desktop_app_scalp
