// The main window: header, run control, trade settings, live panels, tabs and the activity log.
#pragma once

#include <QMainWindow>
#include <QString>
#include <map>
#include <memory>

#include "app/scan_worker.h"
#include "scan/scan_result.h"

class QCheckBox;
class QCloseEvent;
class QDoubleSpinBox;
class QFormLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTextEdit;
class QTimer;
class QWidget;

namespace solvane::desktop_app_scalp {

class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    // `cycle` replaces the real scan cycle in the workers this window starts (tests).
    explicit MainWindow(ScanWorker::Cycle cycle = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // One key/value row of a live panel.
    static void _add_form_row(QFormLayout* form, const QString& label_text, QLabel* value_label);

    // The running worker, or nothing while stopped.
    ScanWorker* worker() const { return worker_.get(); }
    // Waits (in short slices on the system's clock) until the worker's thread is over; true
    // when no worker thread runs any more.
    bool _wait_for_worker(double max_seconds);

    // Widgets reached by name.
    QLabel* conn_label = nullptr;
    QPushButton* start_stop_btn = nullptr;
    QSpinBox* interval_spin = nullptr;
    QSpinBox* expiry_spin = nullptr;
    QPushButton* expire_now_btn = nullptr;
    QPushButton* reset_now_btn = nullptr;
    QLabel* status_label = nullptr;
    QCheckBox* auto_trade_checkbox = nullptr;
    QLabel* consent_label = nullptr;
    QDoubleSpinBox* manual_lot_tp1_spin = nullptr;
    QDoubleSpinBox* manual_lot_tp2_spin = nullptr;
    QCheckBox* limit_only_checkbox = nullptr;
    QTabWidget* tabs = nullptr;
    QTextEdit* log_view = nullptr;
    std::map<QString, QLabel*> at_labels;
    std::map<QString, QLabel*> scan_labels;
    QLabel* gmt7_time_label = nullptr;
    QTimer* ui_timer = nullptr;
    QTimer* _autotrade_timer = nullptr;

public slots:
    void _toggle_run();
    void _on_worker_finished();
    void _append_log(const QString& line);
    void _on_scan_result(const solvane::scan::ScanResult& result);
    void _on_manual_lot_tp1_changed(double value);
    void _on_manual_lot_tp2_changed(double value);
    void _on_limit_only_toggled(int state);
    void _refresh_active_trade();
    void _refresh_connection_status();
    void _refresh_gmt7_clock();
    void _expire_pending_now();
    void _reset_now();
    void _refresh_history_and_stats();
    void _check_autotrade_state();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _build_layout();
    QHBoxLayout* _build_header();
    QHBoxLayout* _build_run_control_bar();
    QHBoxLayout* _build_trade_settings_bar();
    QGroupBox* _build_active_trade_box();
    QGroupBox* _build_scan_result_box();
    QWidget* _build_gmt7_clock_widget();
    QTabWidget* _build_tabs();
    QGroupBox* _build_log_box();

    ScanWorker::Cycle cycle_;
    std::unique_ptr<ScanWorker> worker_;
};

}  // namespace solvane::desktop_app_scalp
