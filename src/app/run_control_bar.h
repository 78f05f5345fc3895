// The run-control bar: start/stop, the scan interval and the pending-order expiry, the two
// buttons that act on the live order group, and the run state. Wraps onto two lines when the
// window is narrower than the bar.
#pragma once

#include "app/wrapping_bar.h"

class QLabel;
class QPushButton;
class QSpinBox;

namespace solvane::desktop_app_scalp {

enum class RunState { stopped, running, stopping };

class RunControlBar final : public WrappingBar {
    Q_OBJECT

public:
    explicit RunControlBar(QWidget* parent = nullptr);

    // The button, the state label and the two settings as the run state has them.
    void show_state(RunState state);

    QPushButton* start_stop_btn = nullptr;
    QSpinBox* interval_spin = nullptr;
    QSpinBox* expiry_spin = nullptr;
    QPushButton* expire_now_btn = nullptr;
    QPushButton* reset_now_btn = nullptr;
    QLabel* status_label = nullptr;
};

}  // namespace solvane::desktop_app_scalp
