// The main window: header, run control, trade settings, live panels, tabs and the activity log.
#pragma once

#include <QFuture>
#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/dialogs.h"
#include "app/scan_worker.h"
#include "app/update_check_worker.h"
#include "core/clock.h"
#include "records/disclaimer.h"
#include "scan/auto_signal_runner_scalp.h"
#include "scan/scan_result.h"

class QCheckBox;
class QCloseEvent;
class QDialog;
class QDoubleSpinBox;
class QFormLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRect;
class QSpinBox;
class QTableView;
class QTableWidget;
class QTabWidget;
class QTextEdit;
class QTimer;
class QWidget;

namespace solvane::desktop_app_scalp {

class NoticeLog;
class HistoryModel;  // history and statistics tabs
class PipsChart;     // history and statistics tabs

class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    // `cycle` replaces the real scan cycle in the workers this window starts (tests).
    // `update_check` replaces the release server's check (tests).
    explicit MainWindow(ScanWorker::Cycle cycle = {}, QWidget* parent = nullptr, UpdateCheckWorker::Check update_check = {});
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

    // Asks the user a Yes/No question (default No); true for Yes. The window shows a message box
    // with `icon`; tests answer in its place.
    using Asker = std::function<bool(QMessageBox::Icon icon, const QString& title, const QString& text)>;
    Asker ask_user;
    // Runs a modal dialog (the disclaimer, the reminder, the update prompt, a message) and returns
    // its result code; tests answer in its place.
    std::function<int(QDialog& dialog)> exec_dialog;
    // Opens a link with the desktop's handler (the support link, a download page); tests record it.
    UrlOpener open_url = open_with_desktop;

    // The consent label's text for the newest acceptance (or none).
    static QString _format_consent(const std::optional<disclaimer::ConsentRecord>& record);
    // The reminder's text when a switch is off, or nothing when both are on.
    static std::optional<QString> _autotrade_reminder_text(bool tool_on, bool terminal_on);
    // True while the reminder's question to the terminal is out.
    bool _autotrade_check_running() const { return autotrade_check_.isRunning() || autotrade_check_out_; }
    // The one-shot update check started at construction (nothing once it has ended).
    UpdateCheckWorker* _update_check_worker() const { return update_worker_; }

    // ---- the notices tab: every text composed for the notifier, newest first
    NoticeLog* notice_log = nullptr;
    QTableView* notice_table = nullptr;
    QPlainTextEdit* notice_text = nullptr;

    // The designed size where it fits in `area` (a screen's available area), else the most of
    // `area` it can take, placed at its top left corner.
    void _fit_to_area(const QRect& area);

    // True while an action of the two group buttons runs (they are disabled meanwhile).
    bool _action_running() const;
    // True while the connection and clock probe waits for the terminal.
    bool _terminal_probe_running() const { return probe_started_.has_value(); }

    // ---- history and statistics tabs
    QCheckBox* select_all_checkbox = nullptr;
    QPushButton* delete_selected_btn = nullptr;
    QPushButton* delete_all_btn = nullptr;
    QLabel* history_count_label = nullptr;
    QTableView* history_table = nullptr;
    QLabel* overall_label = nullptr;
    std::map<QString, QTableWidget*> stats_tables;  // "day", "week", "month"
    HistoryModel* history_model = nullptr;  // the rows of history_table
    PipsChart* pips_chart = nullptr;        // cumulative pips, beside the period tables
    // The positions (in the history file) of the ticked rows, in table order.
    std::vector<int> _selected_history_indices() const;
    // ---- end of history and statistics tabs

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
    void _delete_history_row(int position);
    void _on_select_all_toggled(int state);
    void _delete_selected_history();
    void _delete_all_history();
    void _check_autotrade_state();
    void _on_auto_trade_toggled(int state);
    void _show_disclaimer_view_only();
    void _open_support_link();
    void _show_update_dialog(const solvane::version_check::UpdateInfo& info);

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
    QWidget* _build_history_tab();
    QWidget* _build_stats_tab();
    QGroupBox* _build_log_box();
    QWidget* _build_notices_tab();
    void _fit_to_screen();

    // Runs `work` off the window thread with both group buttons disabled; the function it returns
    // then runs on the window thread.
    void _run_action(std::function<std::function<void()>()> work);
    void _reset_step(bool confirmed);
    // Asks the terminal for its connection state and time off the window thread (connecting to it
    // first when asked).
    void _probe_terminal(bool connect_first = false);
    void _on_notice(const auto_signal_runner_scalp::Notice& notice, core::LocalTime time);
    void _show_selected_notice();

    void _show_autotrade_reminder(bool terminal_on);
    void _start_update_check(UpdateCheckWorker::Check check);

    ScanWorker::Cycle cycle_;
    QFuture<void> autotrade_check_;
    bool autotrade_check_out_ = false;  // asked, answer not shown yet
    UpdateCheckWorker* update_worker_ = nullptr;
    std::unique_ptr<ScanWorker> worker_;
    QFuture<void> action_;
    QFuture<void> probe_;
    std::optional<core::LocalTime> probe_started_;  // on the clock seam; nothing when no probe runs
    auto_signal_runner_scalp::NotificationListener previous_listener_;
};

}  // namespace solvane::desktop_app_scalp
