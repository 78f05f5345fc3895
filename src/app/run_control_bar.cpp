#include "app/run_control_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include "app/labels.h"
#include "app/theme.h"
#include "execution/real_order_manager.h"

namespace solvane::desktop_app_scalp {
namespace {

const char* const START_STYLE =
    "QPushButton { background-color: {ACCENT_GREEN}; color: #04130a; border: none; }"
    "QPushButton:hover { background-color: #16a34a; }";
const char* const STOP_STYLE =
    "QPushButton { background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 {ACCENT_AMBER_1}, stop:1 "
    "{ACCENT_AMBER_2}); color: #3a1e00; border: none; }"
    "QPushButton:hover { background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffcb7a, stop:1 "
    "{ACCENT_AMBER_1}); }";
const char* const STOPPED_STATUS_STYLE = "color: {ACCENT_GRAY}; font-weight: 700;";
const char* const RUNNING_STATUS_STYLE = "color: {ACCENT_GREEN}; font-weight: 700;";
const char* const STOPPING_STATUS_STYLE = "color: {ACCENT_AMBER}; font-weight: 700;";

}  // namespace

RunControlBar::RunControlBar(QWidget* parent) : WrappingBar(parent) {
    QHBoxLayout* first = first_half();
    start_stop_btn = new QPushButton(QStringLiteral("▶  Bắt đầu"));
    start_stop_btn->setMinimumWidth(140);
    start_stop_btn->setStyleSheet(with_palette(QString::fromUtf8(START_STYLE)));
    first->addWidget(start_stop_btn);

    first->addWidget(new QLabel(QStringLiteral("Chu kỳ quét (phút):")));
    interval_spin = new QSpinBox();
    interval_spin->setRange(1, 60);
    interval_spin->setValue(1);
    first->addWidget(interval_spin);

    first->addWidget(new QLabel(QStringLiteral("Hết hạn lệnh chờ (phút):")));
    expiry_spin = new QSpinBox();
    expiry_spin->setRange(5, 2880);
    expiry_spin->setValue(real_order_manager::PENDING_EXPIRY_MINUTES);
    first->addWidget(expiry_spin);

    QHBoxLayout* second = second_half();
    expire_now_btn = new QPushButton(QStringLiteral("⏹  Hết hạn lệnh chờ ngay"));
    expire_now_btn->setStyleSheet(with_palette(QStringLiteral(
        "QPushButton { background-color: {ACCENT_CYAN_SOFT}; color: {ACCENT_CYAN}; border: 1px solid "
        "{ACCENT_CYAN_BORDER}; }QPushButton:hover { background-color: {ACCENT_CYAN}; color: #04141a; }")));
    second->addWidget(expire_now_btn);

    reset_now_btn = new QPushButton(QStringLiteral("🔄  Reset mới"));
    reset_now_btn->setStyleSheet(with_palette(QStringLiteral(
        "QPushButton { background-color: {ACCENT_RED_SOFT}; color: {ACCENT_RED}; border: 1px solid "
        "{ACCENT_RED_BORDER}; }QPushButton:hover { background-color: {ACCENT_RED}; color: #2a0a0a; }")));
    second->addWidget(reset_now_btn);

    second->addStretch();
    status_label = styled_label(QStringLiteral("●  Đã dừng"), STOPPED_STATUS_STYLE);
    second->addWidget(status_label);
    end_halves();
}

void RunControlBar::show_state(RunState state) {
    switch (state) {
        case RunState::stopped:
            start_stop_btn->setEnabled(true);
            start_stop_btn->setText(QStringLiteral("▶  Bắt đầu"));
            start_stop_btn->setStyleSheet(with_palette(QString::fromUtf8(START_STYLE)));
            status_label->setText(QStringLiteral("●  Đã dừng"));
            status_label->setStyleSheet(with_palette(QString::fromUtf8(STOPPED_STATUS_STYLE)));
            break;
        case RunState::running:
            start_stop_btn->setText(QStringLiteral("⏸  Dừng"));
            start_stop_btn->setStyleSheet(with_palette(QString::fromUtf8(STOP_STYLE)));
            status_label->setText(QStringLiteral("●  Đang chạy"));
            status_label->setStyleSheet(with_palette(QString::fromUtf8(RUNNING_STATUS_STYLE)));
            break;
        case RunState::stopping:
            status_label->setText(QStringLiteral("●  Đang dừng..."));
            status_label->setStyleSheet(with_palette(QString::fromUtf8(STOPPING_STATUS_STYLE)));
            start_stop_btn->setEnabled(false);
            break;
    }
    interval_spin->setEnabled(state == RunState::stopped);
    expiry_spin->setEnabled(state == RunState::stopped);
}

}  // namespace solvane::desktop_app_scalp
