/*
 * Builds the trade settings as a wrapping bar, with the auto-trade switch, consent line and terms
 * button in the first half and the lot boxes and limit-only switch in the second. The constructor
 * connects no signals: it leaves both switches off and both lots at 0.00. Code that uses the bar
 * wires the public controls first and calls set_first_lots afterwards.
 */
#include "app/trade_settings_bar.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/labels.h"
#include "app/theme.h"

namespace solvane::desktop_app_scalp {
namespace {

// The label and box are made without a parent; the row already belongs to the bar's layout, so
// adding them hands them to the bar. A new box stands at 0.00, which its label gives as sizing
// from the capital.
QDoubleSpinBox* lot_spin(QHBoxLayout* row, const QString& label) {
    row->addWidget(new QLabel(label));
    auto* spin = new QDoubleSpinBox();
    spin->setRange(0.0, 200.0);
    spin->setSingleStep(0.01);
    spin->setDecimals(2);
    row->addWidget(spin);
    return spin;
}

}  // namespace

TradeSettingsBar::TradeSettingsBar(QWidget* parent) : WrappingBar(parent) {
    QHBoxLayout* first = first_half();
    auto_trade_checkbox = new QCheckBox(QStringLiteral("⚠️  Tự động vào lệnh THẬT"));
    auto_trade_checkbox->setChecked(false);
    auto_trade_checkbox->setStyleSheet(with_palette(QStringLiteral(
        "QCheckBox { color: {ACCENT_CYAN}; font-weight: 700; }"
        "QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid {BORDER_STRONG}; border-radius: 4px; "
        "background: {BG_INPUT}; }"
        "QCheckBox::indicator:checked { background-color: {ACCENT_CYAN}; border-color: {ACCENT_CYAN}; }")));
    first->addWidget(auto_trade_checkbox);

    // Its time comes from the consent log on disk: shown as written.
    consent_label = plain_label(QStringLiteral("—"));
    consent_label->setStyleSheet(with_palette(QStringLiteral("color: {ACCENT_GOLD_DIM}; font-size: 12px; font-weight: 600;")));
    first->addWidget(consent_label);

    terms_btn = new QPushButton(QStringLiteral("Xem điều khoản"));
    terms_btn->setStyleSheet(with_palette(QStringLiteral(
        "QPushButton { padding: 3px 10px; font-size: 11px; font-weight: 600; border-radius: 999px; border: 1px solid "
        "{ACCENT_GOLD}; color: {ACCENT_GOLD}; background: transparent; }")));
    first->addWidget(terms_btn);

    QHBoxLayout* second = second_half();
    manual_lot_tp1_spin = lot_spin(second, QStringLiteral("Lot TP1 cụ thể (0 = tự tính theo vốn):"));
    manual_lot_tp2_spin = lot_spin(second, QStringLiteral("Lot TP2 cụ thể (0 = tự tính theo vốn):"));
    limit_only_checkbox = new QCheckBox(QStringLiteral("Chỉ giao dịch Limit (TP2)"));
    limit_only_checkbox->setChecked(false);
    second->addWidget(limit_only_checkbox);
    second->addStretch();
    // Must follow the last control of the first half, because it appends that half's end spacer.
    end_halves();
}

void TradeSettingsBar::set_first_lots() {
    // The box moves from 0.00 to 0.01, so valueChanged goes out; setting a value it already holds
    // would signal nothing.
    manual_lot_tp1_spin->setValue(0.01);
    manual_lot_tp2_spin->setValue(0.01);
}

}  // namespace solvane::desktop_app_scalp
