#include "app/main_window.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

#include "app/active_trade_panel.h"
#include "app/activity_log.h"
#include "app/desktop_app_scalp.h"
#include "app/gmt7_clock.h"
#include "app/header_bar.h"
#include "app/history_tab.h"
#include "app/labels.h"
#include "app/notices_tab.h"
#include "app/run_control_bar.h"
#include "app/scan_result_panel.h"
#include "app/stats_tab.h"
#include "app/text_forms.h"
#include "app/trade_settings_bar.h"
#include "core/market_time.h"
#include "execution/mt5_trading.h"
#include "execution/real_order_manager.h"
#include "notify/version_check.h"
#include "terminal/config.h"
#include "terminal/mt5_data.h"

namespace solvane::desktop_app_scalp {

MainWindow::MainWindow(ScanWorker::Cycle cycle, QWidget* parent, UpdateCheckWorker::Check update_check)
    : QMainWindow(parent), cycle_(std::move(cycle)) {
    setWindowTitle(QStringLiteral("%1 — Scalp M1 Trading Engine v%2 (Bản đặc biệt)")
                       .arg(QString::fromUtf8(APP_TITLE), QString::fromUtf8(version_check::CURRENT_VERSION)));
    resize(DESIGNED_WIDTH, DESIGNED_HEIGHT);

    ask_user = [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
        QMessageBox box(icon, title, text, QMessageBox::Yes | QMessageBox::No, this);
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };
    exec_dialog = [](QDialog& dialog) { return dialog.exec(); };

    _build_layout();
    _name_widgets();
    _wire_parts();
    _fit_to_screen();
    consent_label->setText(_format_consent(disclaimer::get_last_consent()));

    // Every text composed for the notifier, from whichever thread composed it, reaches the
    // notices tab on the window thread.
    previous_listener_ = auto_signal_runner_scalp::set_notification_listener(
        [this](const auto_signal_runner_scalp::Notice& notice) {
            const core::LocalTime time = core::now_gmt7();
            QMetaObject::invokeMethod(this, [this, notice, time] { notices_tab->add(notice, time); }, Qt::QueuedConnection);
        });

    // The window opens whether or not the terminal answers: the first probe connects to it off the
    // window thread, and the connection label tells.
    _probe_terminal(true);
    _refresh_active_trade();
    _refresh_history_and_stats();

    ui_timer = new QTimer(this);
    connect(ui_timer, &QTimer::timeout, this, &MainWindow::_refresh_active_trade);
    connect(ui_timer, &QTimer::timeout, this, &MainWindow::_refresh_connection_status);
    connect(ui_timer, &QTimer::timeout, this, &MainWindow::_refresh_gmt7_clock);
    ui_timer->start(3000);

    _refresh_gmt7_clock();
    _start_update_check(std::move(update_check));
}

MainWindow::~MainWindow() {
    auto_signal_runner_scalp::set_notification_listener(std::move(previous_listener_));
    // The process entry has waited for the worker before the window goes; a worker still
    // running here is asked to stop and waited for, never destroyed while its thread runs.
    if (worker_) {
        worker_->request_stop();
        worker_->wait();
    }
    // An action or a terminal probe in flight ends its terminal calls before the window goes.
    action_.waitForFinished();
    probe_.waitForFinished();
    autotrade_check_.waitForFinished();
    // A running update check is left to end by itself; it reports to nothing any more.
    if (update_worker_) disconnect(update_worker_, nullptr, this, nullptr);
}

void MainWindow::_start_update_check(UpdateCheckWorker::Check check) {
    // Not owned by the window, which never waits for it: the thread deletes itself once it is over.
    update_worker_ = new UpdateCheckWorker(std::move(check));
    connect(update_worker_, &UpdateCheckWorker::update_found, this, &MainWindow::_show_update_dialog);
    connect(update_worker_, &QThread::finished, this, [this] { update_worker_ = nullptr; });
    connect(update_worker_, &QThread::finished, update_worker_, &QObject::deleteLater);
    update_worker_->start();
}

// ---------------------------------------------------------------- layout

void MainWindow::_add_form_row(QFormLayout* form, const QString& label_text, QLabel* value_label) {
    add_form_row(form, label_text, value_label);
}

void MainWindow::_build_layout() {
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setSpacing(10);
    column->setContentsMargins(14, 14, 14, 14);

    header = new HeaderBar();
    run_control = new RunControlBar();
    trade_settings = new TradeSettingsBar();
    column->addWidget(header);
    column->addWidget(run_control);
    column->addWidget(trade_settings);

    // The live panels side by side above the tabs; on a short window, one above the other beside
    // the tabs (see _arrange_for_height).
    active_trade = new ActiveTradePanel();
    scan_result = new ScanResultPanel();
    panels_ = new QBoxLayout(QBoxLayout::LeftToRight);
    panels_->addWidget(active_trade, 1);
    panels_->addWidget(scan_result, 1);

    tabs = new QTabWidget();
    history_tab = new HistoryTab();
    stats_tab = new StatsTab();
    notices_tab = new NoticesTab();
    tabs->addTab(history_tab, QStringLiteral("Lịch sử lệnh"));
    tabs->addTab(stats_tab, QStringLiteral("Thống kê"));
    tabs->addTab(notices_tab, QStringLiteral("Thông báo"));
    gmt7_clock = new Gmt7Clock();
    // Right of the last tab, so it closes the row of tabs.
    tabs->tabBar()->setTabButton(tabs->count() - 1, QTabBar::RightSide, gmt7_clock);

    // The tabs and the activity log share the rest of the height, the tabs the larger part; the
    // divider between them moves.
    activity_log = new ActivityLog();
    lower_ = new QSplitter(Qt::Vertical);
    lower_->setChildrenCollapsible(false);
    lower_->addWidget(tabs);
    lower_->addWidget(activity_log);
    lower_->setStretchFactor(0, 2);
    lower_->setStretchFactor(1, 1);
    lower_->setSizes({600, 300});  // two thirds and one third of whatever height there is

    body_ = new QBoxLayout(QBoxLayout::TopToBottom);
    body_->addLayout(panels_);
    body_->addWidget(lower_, 1);
    column->addLayout(body_, 1);

    setCentralWidget(central);
}

void MainWindow::_name_widgets() {
    conn_label = header->conn_label;
    start_stop_btn = run_control->start_stop_btn;
    interval_spin = run_control->interval_spin;
    expiry_spin = run_control->expiry_spin;
    expire_now_btn = run_control->expire_now_btn;
    reset_now_btn = run_control->reset_now_btn;
    status_label = run_control->status_label;
    auto_trade_checkbox = trade_settings->auto_trade_checkbox;
    consent_label = trade_settings->consent_label;
    manual_lot_tp1_spin = trade_settings->manual_lot_tp1_spin;
    manual_lot_tp2_spin = trade_settings->manual_lot_tp2_spin;
    limit_only_checkbox = trade_settings->limit_only_checkbox;
    log_view = activity_log->log_view;
    at_labels = active_trade->labels;
    scan_labels = scan_result->labels;
    gmt7_time_label = gmt7_clock->time_label;
    select_all_checkbox = history_tab->select_all_checkbox;
    delete_selected_btn = history_tab->delete_selected_btn;
    delete_all_btn = history_tab->delete_all_btn;
    history_count_label = history_tab->history_count_label;
    history_table = history_tab->history_table;
    history_model = history_tab->history_model;
    overall_label = stats_tab->overall_label;
    stats_tables = stats_tab->stats_tables;
    pips_chart = stats_tab->pips_chart;
    notice_log = notices_tab->notice_log;
    notice_table = notices_tab->notice_table;
    notice_text = notices_tab->notice_text;
}

void MainWindow::_wire_parts() {
    connect(header, &HeaderBar::support_clicked, this, &MainWindow::_open_support_link);

    connect(start_stop_btn, &QPushButton::clicked, this, &MainWindow::_toggle_run);
    connect(expire_now_btn, &QPushButton::clicked, this, &MainWindow::_expire_pending_now);
    connect(reset_now_btn, &QPushButton::clicked, this, &MainWindow::_reset_now);

    connect(auto_trade_checkbox, &QCheckBox::stateChanged, this, &MainWindow::_on_auto_trade_toggled);
    connect(trade_settings->terms_btn, &QPushButton::clicked, this, &MainWindow::_show_disclaimer_view_only);
    connect(manual_lot_tp1_spin, &QDoubleSpinBox::valueChanged, this, &MainWindow::_on_manual_lot_tp1_changed);
    connect(manual_lot_tp2_spin, &QDoubleSpinBox::valueChanged, this, &MainWindow::_on_manual_lot_tp2_changed);
    connect(limit_only_checkbox, &QCheckBox::stateChanged, this, &MainWindow::_on_limit_only_toggled);
    // Set once their changes are wired, so the settings hold 0.01 from the start.
    trade_settings->set_first_lots();

    connect(select_all_checkbox, &QCheckBox::stateChanged, this, &MainWindow::_on_select_all_toggled);
    connect(delete_selected_btn, &QPushButton::clicked, this, &MainWindow::_delete_selected_history);
    connect(delete_all_btn, &QPushButton::clicked, this, &MainWindow::_delete_all_history);
    connect(history_tab, &HistoryTab::delete_row_clicked, this, &MainWindow::_delete_history_row);
}

void MainWindow::_fit_to_screen() {
    const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
    if (where) _fit_to_area(where->availableGeometry());
}

void MainWindow::_fit_to_area(const QRect& area) {
    // Room for the title bar and the frame, which exist only once the window is shown.
    const QSize room(area.width() - 16, area.height() - 40);
    const QSize designed(DESIGNED_WIDTH, DESIGNED_HEIGHT);
    const bool fits = designed.width() <= room.width() && designed.height() <= room.height();
    const QSize target = fits ? designed : room;
    // The arrangement for that height first: the window's least size depends on it.
    _arrange_for_height(target.height());
    centralWidget()->layout()->activate();
    layout()->activate();
    resize(target.expandedTo(minimumSizeHint()));
    if (!fits) move(area.topLeft());
}

bool MainWindow::_panels_beside() const { return body_->direction() == QBoxLayout::LeftToRight; }

void MainWindow::_arrange_for_height(int height) {
    const bool beside = height < PANELS_BESIDE_BELOW_HEIGHT;
    if (beside == _panels_beside()) return;
    body_->setDirection(beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    panels_->setDirection(beside ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    // Beside the tabs the panels take their own width and the tabs the rest; stacked, they share
    // the height they need and nothing more.
    panels_->setStretch(0, beside ? 0 : 1);
    panels_->setStretch(1, beside ? 0 : 1);
    for (QWidget* panel : {static_cast<QWidget*>(active_trade), static_cast<QWidget*>(scan_result)}) {
        if (beside) {
            panel->setFixedWidth(PANELS_BESIDE_WIDTH);
        } else {
            panel->setMinimumWidth(0);
            panel->setMaximumWidth(QWIDGETSIZE_MAX);
        }
    }
    if (beside) panels_->addStretch(1);
    else if (QLayoutItem* end = panels_->takeAt(2)) delete end;
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    _arrange_for_height(event->size().height());
    QMainWindow::resizeEvent(event);
}

// ---------------------------------------------------------------- run control

void MainWindow::_toggle_run() {
    if (!worker_) {
        const int interval = interval_spin->value() * 60;
        real_order_manager::PENDING_EXPIRY_MINUTES = expiry_spin->value();

        worker_ = std::make_unique<ScanWorker>(interval, cycle_);
        connect(worker_.get(), &ScanWorker::log, this, &MainWindow::_append_log);
        connect(worker_.get(), &ScanWorker::scan_result, this, &MainWindow::_on_scan_result);
        connect(worker_.get(), &ScanWorker::cycle_done, this, &MainWindow::_refresh_history_and_stats);
        connect(worker_.get(), &QThread::finished, this, &MainWindow::_on_worker_finished);
        worker_->start();
        run_control->show_state(RunState::running);

        _check_autotrade_state();
        if (!_autotrade_timer) {
            _autotrade_timer = new QTimer(this);
            connect(_autotrade_timer, &QTimer::timeout, this, &MainWindow::_check_autotrade_state);
        }
        _autotrade_timer->start(1'800'000);
        return;
    }

    run_control->show_state(RunState::stopping);
    worker_->request_stop();
    if (_autotrade_timer) _autotrade_timer->stop();
}

void MainWindow::_on_worker_finished() {
    if (worker_) {
        // The thread is at its very end; Qt waits for the last instant before it deletes it.
        worker_.release()->deleteLater();
    }
    run_control->show_state(RunState::stopped);
}

bool MainWindow::_wait_for_worker(double max_seconds) {
    constexpr int slice_ms = 50;
    const double max_ms = max_seconds * 1000;
    double waited_ms = 0;
    while (worker_ && worker_->isRunning()) {
        if (waited_ms >= max_ms) return false;
        core::sleep_for(slice_ms / 1000.0);
        waited_ms += slice_ms;
    }
    if (worker_) worker_->wait();  // the thread is over; this only joins it
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (worker_) {
        worker_->request_stop();
        _wait_for_worker(5.0);
    }
    event->accept();
}

// ---------------------------------------------------------------- log, results, settings

void MainWindow::_append_log(const QString& line) { activity_log->append(line); }

void MainWindow::_on_scan_result(const scan::ScanResult& result) {
    scan_result->show_result(result);
    _refresh_active_trade();
    // The signal this cycle sent is the newest signal text: it is shown at once.
    if (result.status == scan::STATUS_SIGNAL_SENT) notices_tab->show_newest_signal();
}

void MainWindow::_on_manual_lot_tp1_changed(double value) { mt5_trading::MANUAL_LOT_TP1 = value; }

void MainWindow::_on_manual_lot_tp2_changed(double value) { mt5_trading::MANUAL_LOT_TP2 = value; }

void MainWindow::_on_limit_only_toggled(int) { mt5_trading::LIMIT_ONLY_MODE = limit_only_checkbox->isChecked(); }

// ---------------------------------------------------------------- live panels

void MainWindow::_refresh_active_trade() { active_trade->refresh(); }

// Both refreshes of the header and the clock ask the terminal through one probe off the window
// thread: a terminal that is slow to answer (a restart, a stalled connection) never freezes it.
void MainWindow::_refresh_connection_status() { _probe_terminal(); }

void MainWindow::_refresh_gmt7_clock() {
    // A probe still unanswered after two seconds: the terminal gives no time, so the clock runs on
    // from the system clock in UTC, as it does without a tick.
    if (probe_started_ && core::now_local() - *probe_started_ > std::chrono::seconds{2}) {
        try {
            gmt7_clock->show_time(
                core::LocalTime{core::now_utc().time_since_epoch() + std::chrono::hours{core::GMT7_OFFSET_HOURS}});
        } catch (...) {
        }
    }
    _probe_terminal();
}

void MainWindow::_probe_terminal(bool connect_first) {
    if (probe_started_) return;  // the previous one is still out
    probe_started_ = core::now_local();
    probe_ = QtConcurrent::run([this, connect_first] {
        if (connect_first) {
            try {
                mt5_data::connect_mt5();
            } catch (const std::exception&) {
            }
        }
        const bool connected = mt5_data::is_connected();
        std::optional<core::LocalTime> gmt7;
        try {
            gmt7 = mt5_trading::now_gmt7();
        } catch (...) {
        }
        QMetaObject::invokeMethod(
            this,
            [this, connected, gmt7] {
                probe_started_.reset();
                header->show_connection(connected, text_of(config::SYMBOL));
                // A failure leaves the clock's previous time.
                if (gmt7) gmt7_clock->show_time(*gmt7);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace solvane::desktop_app_scalp
