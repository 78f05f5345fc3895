/*
 * Shows the followed order group as caption and value rows. The constructor builds the rows once
 * from a table and keeps their value labels by key; each refresh reads the group and rewrites
 * those labels. A refresh either leaves the panel as it is, blanks it, or fills every row.
 */
#include "app/active_trade_panel.h"

#include <QLabel>
#include <utility>

#include "app/labels.h"
#include "app/text_forms.h"
#include "core/numfmt.h"
#include "execution/real_order_manager.h"
#include "scoring/weights_config.h"

namespace solvane::desktop_app_scalp {
namespace {

const QString DASH = QStringLiteral("—");

// Key and caption of each row. The refresh finds its labels with at(), which throws for an unknown
// key, so a key changed here must change there too.
const std::pair<const char*, const char*> ACTIVE_TRADE_ROWS[] = {
    {"symbol", "Symbol"}, {"direction", "Hướng"}, {"status", "Trạng thái"}, {"entry_price", "Entry"},
    {"sl", "Stop Loss"},  {"tp1", "TP1"},         {"tp2", "TP2"},          {"opened_at", "Mở lúc"},
};

}  // namespace

ActiveTradePanel::ActiveTradePanel(QWidget* parent) : QGroupBox(QStringLiteral("Lệnh đang theo dõi"), parent) {
    add_panel_rows(this, ACTIVE_TRADE_ROWS, labels);
}

void ActiveTradePanel::refresh() {
    const auto file = real_order_manager::try_read_group();
    if (!file) return;
    QLabel* status = labels.at(QStringLiteral("status"));
    // Set before the state is looked at, so a problem shows whether or not a group could be read,
    // and an old tooltip goes once the problem is gone.
    status->setToolTip(file->problem ? plain_tooltip(text_of(*file->problem)) : QString());
    if (!file->state) {
        // The loop blanks the status as well, so the warning for a damaged file has to be written
        // after it.
        for (auto& [key, label] : labels) label->setText(DASH);
        if (file->problem)
            status->setText(
                QStringLiteral("⚠️ Tệp nhóm lệnh bị hỏng — kiểm tra lệnh trên MT5, rồi bấm \"🔄  Reset mới\""));
        return;
    }
    const real_order_manager::OrderGroupState& g = *file->state;
    // The first matching stage wins. An unconfirmed placement hides every later stage, and
    // limit_only comes before the ticket test because a group without a market ticket would
    // otherwise read as waiting for the Limit.
    QString status_text;
    if (g.unconfirmed)  // a placement whose answer was lost: looked for on the terminal each cycle
        status_text = g.unconfirmed->leg == "tp1"
                          ? QStringLiteral("Chưa rõ lệnh Market (TP1) đã được đặt — đang tra lại trên MT5")
                          : QStringLiteral("Chưa rõ lệnh Limit (TP2) đã được đặt — đang tra lại trên MT5");
    else if (g.limit_only)
        status_text = QStringLiteral("Chế độ chỉ-Limit (TP2) — đang theo dõi (không có chân Market)");
    else if (!g.market_ticket)
        status_text = QStringLiteral("Đang chờ khớp Limit (TP2)");
    else if (!g.tp1_closed)
        status_text = QStringLiteral("Đã khớp — TP1 & TP2 đang chạy");
    else if (g.trailed_sl_r_tp2)
        status_text = QStringLiteral("TP1 đã đóng — TP2 đang chạy (SL đã dời lên +%1R)")
                          .arg(text_of(weights_config::format_number(*g.trailed_sl_r_tp2)));
    else
        status_text = QStringLiteral("TP1 đã đóng — TP2 đang chạy");
    labels.at(QStringLiteral("symbol"))->setText(text_of(g.symbol));
    labels.at(QStringLiteral("direction"))->setText(text_of(g.direction));
    status->setText(status_text);
    labels.at(QStringLiteral("entry_price"))->setText(text_of(core::format_real(g.entry_price)));
    labels.at(QStringLiteral("sl"))->setText(text_of(core::format_real(g.sl)));
    labels.at(QStringLiteral("tp1"))->setText(text_of(core::format_real(g.tp1)));
    labels.at(QStringLiteral("tp2"))->setText(text_of(core::format_real(g.tp2)));
    labels.at(QStringLiteral("opened_at"))->setText(_format_dt(g.opened_at));
}

}  // namespace solvane::desktop_app_scalp
