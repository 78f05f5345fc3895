// The trade-settings bar: the real auto-trade switch with its consent line and the terms, the
// lot sizes of both legs and the limit-only mode. Wraps onto two lines when the window is
// narrower than the bar.
#pragma once

#include "app/wrapping_bar.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;

namespace solvane::desktop_app_scalp {

class TradeSettingsBar final : public WrappingBar {
    Q_OBJECT

public:
    explicit TradeSettingsBar(QWidget* parent = nullptr);

    // Sets both lot boxes to their first value (0.01); called once their changes are wired, so the
    // settings they feed hold it from the start.
    void set_first_lots();

    QCheckBox* auto_trade_checkbox = nullptr;
    QLabel* consent_label = nullptr;
    QPushButton* terms_btn = nullptr;  // "Xem điều khoản"
    QDoubleSpinBox* manual_lot_tp1_spin = nullptr;
    QDoubleSpinBox* manual_lot_tp2_spin = nullptr;
    QCheckBox* limit_only_checkbox = nullptr;
};

}  // namespace solvane::desktop_app_scalp
