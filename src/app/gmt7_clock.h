// The GMT+7 clock in the tab bar: the hour that decides the trading windows, not the machine's.
#pragma once

#include <QWidget>

#include "core/clock.h"

class QLabel;

namespace solvane::desktop_app_scalp {

class Gmt7Clock final : public QWidget {
    Q_OBJECT

public:
    explicit Gmt7Clock(QWidget* parent = nullptr);

    // Shows the hour and minute of `time`.
    void show_time(core::LocalTime time);

    QLabel* time_label = nullptr;  // "--:--" until the first time
};

}  // namespace solvane::desktop_app_scalp
