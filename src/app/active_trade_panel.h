// The live panel of the order group being followed ("Lệnh đang theo dõi"): its symbol, direction,
// stage, prices and opening time, read afresh from the stored group at every refresh.
#pragma once

#include <QGroupBox>
#include <QString>
#include <map>

class QLabel;

namespace solvane::desktop_app_scalp {

class ActiveTradePanel final : public QGroupBox {
    Q_OBJECT

public:
    explicit ActiveTradePanel(QWidget* parent = nullptr);

    // Shows the stored group afresh. Never waits for an operation on the group: while one holds
    // the trading lock, the panel keeps what it shows.
    void refresh();

    // The value labels by key: symbol, direction, status, entry_price, sl, tp1, tp2, opened_at.
    std::map<QString, QLabel*> labels;
};

}  // namespace solvane::desktop_app_scalp
