// The main window: the header, the run-control and trade-settings bars, the two live panels, the
// history / statistics / notices tabs and the activity log, each a part of its own; the window
// lays them out, wires them to the engine and to each other, and runs the scan worker.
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

class QBoxLayout;
class QCheckBox;
class QCloseEvent;
class QDialog;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRect;
class QSpinBox;
class QSplitter;
class QTableView;
class QTableWidget;
class QTabWidget;
class QTextEdit;
class QTimer;
class QWidget;

namespace solvane::desktop_app_scalp {

class ActiveTradePanel;
class ActivityLog;
class Gmt7Clock;
class HeaderBar;
class HistoryModel;
class HistoryTab;
class NoticeLog;
class NoticesTab;
class PipsChart;
class RunControlBar;
class ScanResultPanel;
class StatsTab;
class TradeSettingsBar;

class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    // `cycle` replaces the real scan cycle in the workers this window starts (tests).
    // `update_check` replaces the release server's check (tests).
    explicit MainWindow(ScanWorker::Cycle cycle = {}, QWidget* parent = nullptr, UpdateCheckWorker::Check update_check = {});
    ~MainWindow() override;

    // The designed size, and the window height below which the live panels stand beside the tabs
    // (instead of above them) so that the tabs and the log keep their room on a laptop screen.
    static constexpr int DESIGNED_WIDTH = 1220;
    static constexpr int DESIGNED_HEIGHT = 900;
    static constexpr int PANELS_BESIDE_BELOW_HEIGHT = 840;
    static constexpr int PANELS_BESIDE_WIDTH = 360;  // each live panel's width beside the tabs

    // ---- the parts of the window
    HeaderBar* header = nullptr;
    RunControlBar* run_control = nullptr;
    TradeSettingsBar* trade_settings = nullptr;
    ActiveTradePanel* active_trade = nullptr;
    ScanResultPanel* scan_result = nullptr;
    QTabWidget* tabs = nullptr;
    HistoryTab* history_tab = nullptr;
    StatsTab* stats_tab = nullptr;
    NoticesTab* notices_tab = nullptr;
    Gmt7Clock* gmt7_clock = nullptr;
    ActivityLog* activity_log = nullptr;

    // ---- widgets reached by name (owned by the parts above)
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
    QTextEdit* log_view = nullptr;
    std::map<QString, QLabel*> at_labels;
    std::map<QString, QLabel*> scan_labels;
    QLabel* gmt7_time_label = nullptr;
    QCheckBox* select_all_checkbox = nullptr;
    QPushButton* delete_selected_btn = nullptr;
    QPushButton* delete_all_btn = nullptr;
    QLabel* history_count_label = nullptr;
    QTableView* history_table = nullptr;
    HistoryModel* history_model = nullptr;
    QLabel* overall_label = nullptr;
    std::map<QString, QTableWidget*> stats_tables;  // "day", "week", "month"
    PipsChart* pips_chart = nullptr;
    NoticeLog* notice_log = nullptr;
    QTableView* notice_table = nullptr;
    QPlainTextEdit* notice_text = nullptr;

    QTimer* ui_timer = nullptr;
    QTimer* _autotrade_timer = nullptr;

    // One key/value row of a live panel.
    static void _add_form_row(QFormLayout* form, const QString& label_text, QLabel* value_label);

    // The running worker, or nothing while stopped.
    ScanWorker* worker() const { return worker_.get(); }
    // Waits (in short slices on the system's clock) until the worker's thread is over; true
    // when no worker thread runs any more.
    bool _wait_for_worker(double max_seconds);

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

    // The designed size where it fits in `area` (a screen's available area), else all of `area`
    // (as much as the window's least size allows), placed at its top left corner.
    void _fit_to_area(const QRect& area);
    // True while the live panels stand beside the tabs.
    bool _panels_beside() const;

    // True while an action of the two group buttons runs (they are disabled meanwhile).
    bool _action_running() const;
    // True while the connection and clock probe waits for the terminal.
    bool _terminal_probe_running() const { return probe_started_.has_value(); }

    // The positions (in the history file) of the ticked rows, in table order.
    std::vector<int> _selected_history_indices() const;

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
    void resizeEvent(QResizeEvent* event) override;

private:
    void _build_layout();
    void _name_widgets();
    void _wire_parts();
    void _fit_to_screen();
    // Stands the live panels beside the tabs when `height` is short, above them otherwise.
    void _arrange_for_height(int height);

    // Runs `work` off the window thread with both group buttons disabled; the function it returns
    // then runs on the window thread.
    void _run_action(std::function<std::function<void()>()> work);
    void _reset_step(bool confirmed);
    // Asks the terminal for its connection state and time off the window thread (connecting to it
    // first when asked).
    void _probe_terminal(bool connect_first = false);

    void _show_autotrade_reminder(bool terminal_on);
    void _start_update_check(UpdateCheckWorker::Check check);

    QBoxLayout* body_ = nullptr;    // the live panels, then the tabs and the log
    QBoxLayout* panels_ = nullptr;  // the two live panels
    QSplitter* lower_ = nullptr;    // the tabs over the log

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
