#include "app/main_window.h"

#include <QCheckBox>
#include <QDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QtConcurrent/QtConcurrentRun>
#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QFont>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>
#include <string>

#include "app/desktop_app_scalp.h"
#include "app/dialogs.h"
#include "app/notice_log.h"
#include "app/text_forms.h"
#include "app/theme.h"
#include "core/clock.h"
#include "core/numfmt.h"
#include "core/text.h"
#include "execution/mt5_trading.h"
#include "execution/real_order_manager.h"
#include "notify/version_check.h"
#include "records/disclaimer.h"
#include "records/trading_lock.h"
#include "scoring/weights_config.h"
#include "scan/auto_signal_runner_scalp.h"
#include "terminal/config.h"
#include "terminal/mt5_data.h"

namespace solvane::desktop_app_scalp {
namespace {

const QString DASH = QStringLiteral("—");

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

// Rows of the two live panels: key and label text.
const std::pair<const char*, const char*> ACTIVE_TRADE_ROWS[] = {
    {"symbol", "Symbol"}, {"direction", "Hướng"}, {"status", "Trạng thái"}, {"entry_price", "Entry"},
    {"sl", "Stop Loss"},  {"tp1", "TP1"},         {"tp2", "TP2"},          {"opened_at", "Mở lúc"},
};
const std::pair<const char*, const char*> SCAN_RESULT_ROWS[] = {
    {"time", "Thời gian"},      {"status", "Kết quả quét"},  {"direction", "Hướng"},
    {"probability", "Xác suất"}, {"confidence", "Độ tin cậy"}, {"quality", "Chất lượng"},
};

QString percent_text(const std::optional<double>& value) {
    return value ? text_of(core::format_real(*value) + "%") : DASH;
}

QLabel* styled_label(const QString& text, const char* style) {
    auto* label = new QLabel(text);
    label->setStyleSheet(with_palette(QString::fromUtf8(style)));
    return label;
}

QString version_text() { return QString::fromUtf8(version_check::CURRENT_VERSION); }

}  // namespace

MainWindow::MainWindow(ScanWorker::Cycle cycle, QWidget* parent, UpdateCheckWorker::Check update_check)
    : QMainWindow(parent), cycle_(std::move(cycle)) {
    setWindowTitle(QStringLiteral("%1 — Scalp M1 Trading Engine v%2 (Bản đặc biệt)")
                       .arg(QString::fromUtf8(APP_TITLE), version_text()));
    resize(1220, 900);

    ask_user = [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
        QMessageBox box(icon, title, text, QMessageBox::Yes | QMessageBox::No, this);
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };
    exec_dialog = [](QDialog& dialog) { return dialog.exec(); };

    _build_layout();
    _fit_to_screen();
    consent_label->setText(_format_consent(disclaimer::get_last_consent()));

    // Every text composed for the notifier, from whichever thread composed it, reaches the
    // notices tab on the window thread.
    previous_listener_ = auto_signal_runner_scalp::set_notification_listener(
        [this](const auto_signal_runner_scalp::Notice& notice) {
            const core::LocalTime time = mt5_trading::now_gmt7();
            QMetaObject::invokeMethod(this, [this, notice, time] { _on_notice(notice, time); }, Qt::QueuedConnection);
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

void MainWindow::_start_update_check(UpdateCheckWorker::Check check) {
    // Not owned by the window, which never waits for it: the thread deletes itself once it is over.
    update_worker_ = new UpdateCheckWorker(std::move(check));
    connect(update_worker_, &UpdateCheckWorker::update_found, this, &MainWindow::_show_update_dialog);
    connect(update_worker_, &QThread::finished, this, [this] { update_worker_ = nullptr; });
    connect(update_worker_, &QThread::finished, update_worker_, &QObject::deleteLater);
    update_worker_->start();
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

void MainWindow::_fit_to_screen() {
    const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
    if (where) _fit_to_area(where->availableGeometry());
}

void MainWindow::_fit_to_area(const QRect& area) {
    // Room for the title bar and the frame, which exist only once the window is shown.
    const QSize room(area.width() - 16, area.height() - 40);
    const QSize designed(1220, 900);
    if (designed.width() <= room.width() && designed.height() <= room.height()) {
        resize(designed);
        return;
    }
    resize(designed.boundedTo(room).expandedTo(minimumSizeHint()));
    move(area.topLeft());
}

void MainWindow::_add_form_row(QFormLayout* form, const QString& label_text, QLabel* value_label) {
    auto* key = new QLabel(label_text);
    key->setFrameShape(QFrame::NoFrame);
    value_label->setFrameShape(QFrame::NoFrame);
    key->setStyleSheet(with_palette(QStringLiteral("border: none; background: transparent; color: {ACCENT_GRAY}; font-size: 12px;")));
    value_label->setStyleSheet(with_palette(QStringLiteral(
        "border: none; background: transparent; color: {TEXT_LIGHT}; font-weight: 600; font-family: Consolas;")));
    form->addRow(key, value_label);
}

// ---------------------------------------------------------------- layout

void MainWindow::_build_layout() {
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setSpacing(10);
    column->setContentsMargins(14, 14, 14, 14);

    column->addLayout(_build_header());
    column->addLayout(_build_run_control_bar());
    column->addLayout(_build_trade_settings_bar());

    auto* middle = new QHBoxLayout();
    middle->addWidget(_build_active_trade_box(), 1);
    middle->addWidget(_build_scan_result_box(), 1);
    column->addLayout(middle);

    // The tabs and the activity log share the rest of the height; the divider between them moves.
    auto* lower = new QSplitter(Qt::Vertical);
    lower->setChildrenCollapsible(false);
    lower->addWidget(_build_tabs());
    lower->addWidget(_build_log_box());
    lower->setStretchFactor(0, 2);
    lower->setStretchFactor(1, 1);
    lower->setSizes({600, 300});  // two thirds and one third of whatever height there is
    column->addWidget(lower, 1);

    setCentralWidget(central);
}

QHBoxLayout* MainWindow::_build_header() {
    auto* header = new QHBoxLayout();
    header->setSpacing(14);

    auto* logo = new QLabel(QString::fromUtf8(APP_TITLE).left(1));
    logo->setFixedSize(38, 38);
    logo->setAlignment(Qt::AlignCenter);
    logo->setAttribute(Qt::WA_StyledBackground, true);
    logo->setStyleSheet(with_palette(QStringLiteral(
        "background-color: qradialgradient(cx:0.3, cy:0.25, radius:0.9, fx:0.3, fy:0.25, stop:0 #FFE9A3, "
        "stop:0.55 {ACCENT_GOLD}, stop:1 #6B470F); color: #1a1000; border: 1px solid {ACCENT_GOLD_BRIGHT}; "
        "border-radius: 10px; font-weight: 800; font-size: 16px; font-family: Consolas;")));
    header->addWidget(logo);

    auto* brand = new QVBoxLayout();
    brand->setSpacing(0);
    const QString title = QString::fromUtf8(APP_TITLE);
    auto* wordmark = new QLabel(
        with_palette(QStringLiteral("<span style=\"color: {ACCENT_GOLD_BRIGHT}; font-weight: 800;\">%1</span>"
                                    "<span style=\"color: {TEXT_LIGHT};\">%2</span>"
                                    "<span style=\"color: {ACCENT_GOLD};\">%3</span>"))
            .arg(title.left(1), title.mid(1, 2), title.mid(3)));
    wordmark->setTextFormat(Qt::RichText);
    wordmark->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 18px;"));
    brand->addWidget(wordmark);
    brand->addWidget(styled_label(QStringLiteral("BẢN ĐẶC BIỆT  ·  SCALP M1 TRADING ENGINE  ·  v%1").arg(version_text()),
                                  "color: {ACCENT_GRAY}; font-size: 10px; letter-spacing: 1.5px;"));
    header->addLayout(brand);

    header->addStretch();

    conn_label = new QLabel(DASH);
    header->addWidget(conn_label);

    auto* support = new QPushButton(
        QStringLiteral("💬  Hỗ trợ Telegram: @%1").arg(QString::fromUtf8(SUPPORT_TELEGRAM_USERNAME)));
    support->setStyleSheet(with_palette(QStringLiteral(
        "QPushButton { background-color: {ACCENT_CYAN_SOFT}; color: {ACCENT_CYAN}; border: 1px solid {ACCENT_CYAN}; "
        "border-radius: 999px; padding: 8px 16px; font-weight: 700; }"
        "QPushButton:hover { background-color: {ACCENT_CYAN}; color: #04141a; }")));
    connect(support, &QPushButton::clicked, this, &MainWindow::_open_support_link);
    header->addWidget(support);
    return header;
}

QHBoxLayout* MainWindow::_build_run_control_bar() {
    auto* bar = new QHBoxLayout();

    start_stop_btn = new QPushButton(QStringLiteral("▶  Bắt đầu"));
    start_stop_btn->setMinimumWidth(140);
    start_stop_btn->setStyleSheet(with_palette(QString::fromUtf8(START_STYLE)));
    connect(start_stop_btn, &QPushButton::clicked, this, &MainWindow::_toggle_run);
    bar->addWidget(start_stop_btn);

    bar->addWidget(new QLabel(QStringLiteral("Chu kỳ quét (phút):")));
    interval_spin = new QSpinBox();
    interval_spin->setRange(1, 60);
    interval_spin->setValue(1);
    bar->addWidget(interval_spin);

    bar->addWidget(new QLabel(QStringLiteral("Hết hạn lệnh chờ (phút):")));
    expiry_spin = new QSpinBox();
    expiry_spin->setRange(5, 2880);
    expiry_spin->setValue(real_order_manager::PENDING_EXPIRY_MINUTES);
    bar->addWidget(expiry_spin);

    expire_now_btn = new QPushButton(QStringLiteral("⏹  Hết hạn lệnh chờ ngay"));
    expire_now_btn->setStyleSheet(with_palette(QStringLiteral(
        "QPushButton { background-color: {ACCENT_CYAN_SOFT}; color: {ACCENT_CYAN}; border: 1px solid "
        "{ACCENT_CYAN_BORDER}; }QPushButton:hover { background-color: {ACCENT_CYAN}; color: #04141a; }")));
    connect(expire_now_btn, &QPushButton::clicked, this, &MainWindow::_expire_pending_now);
    bar->addWidget(expire_now_btn);

    reset_now_btn = new QPushButton(QStringLiteral("🔄  Reset mới"));
    reset_now_btn->setStyleSheet(with_palette(QStringLiteral(
        "QPushButton { background-color: {ACCENT_RED_SOFT}; color: {ACCENT_RED}; border: 1px solid "
        "{ACCENT_RED_BORDER}; }QPushButton:hover { background-color: {ACCENT_RED}; color: #2a0a0a; }")));
    connect(reset_now_btn, &QPushButton::clicked, this, &MainWindow::_reset_now);
    bar->addWidget(reset_now_btn);

    bar->addStretch();
    status_label = styled_label(QStringLiteral("●  Đã dừng"), STOPPED_STATUS_STYLE);
    bar->addWidget(status_label);
    return bar;
}

QHBoxLayout* MainWindow::_build_trade_settings_bar() {
    auto* bar = new QHBoxLayout();

    auto_trade_checkbox = new QCheckBox(QStringLiteral("⚠️  Tự động vào lệnh THẬT"));
    auto_trade_checkbox->setChecked(false);
    auto_trade_checkbox->setStyleSheet(with_palette(QStringLiteral(
        "QCheckBox { color: {ACCENT_CYAN}; font-weight: 700; }"
        "QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid {BORDER_STRONG}; border-radius: 4px; "
        "background: {BG_INPUT}; }"
        "QCheckBox::indicator:checked { background-color: {ACCENT_CYAN}; border-color: {ACCENT_CYAN}; }")));
    connect(auto_trade_checkbox, &QCheckBox::stateChanged, this, &MainWindow::_on_auto_trade_toggled);
    bar->addWidget(auto_trade_checkbox);

    consent_label = styled_label(DASH, "color: {ACCENT_GOLD_DIM}; font-size: 12px; font-weight: 600;");
    bar->addWidget(consent_label);

    auto* terms = new QPushButton(QStringLiteral("Xem điều khoản"));
    terms->setStyleSheet(with_palette(QStringLiteral(
        "QPushButton { padding: 3px 10px; font-size: 11px; font-weight: 600; border-radius: 999px; border: 1px solid "
        "{ACCENT_GOLD}; color: {ACCENT_GOLD}; background: transparent; }")));
    connect(terms, &QPushButton::clicked, this, &MainWindow::_show_disclaimer_view_only);
    bar->addWidget(terms);

    // Connected before the first value is set, so the settings hold 0.01 from the start.
    const auto lot_spin = [bar](const QString& label) {
        bar->addWidget(new QLabel(label));
        auto* spin = new QDoubleSpinBox();
        spin->setRange(0.0, 200.0);
        spin->setSingleStep(0.01);
        spin->setDecimals(2);
        bar->addWidget(spin);
        return spin;
    };
    manual_lot_tp1_spin = lot_spin(QStringLiteral("Lot TP1 cụ thể (0 = tự tính theo vốn):"));
    connect(manual_lot_tp1_spin, &QDoubleSpinBox::valueChanged, this, &MainWindow::_on_manual_lot_tp1_changed);
    manual_lot_tp1_spin->setValue(0.01);
    manual_lot_tp2_spin = lot_spin(QStringLiteral("Lot TP2 cụ thể (0 = tự tính theo vốn):"));
    connect(manual_lot_tp2_spin, &QDoubleSpinBox::valueChanged, this, &MainWindow::_on_manual_lot_tp2_changed);
    manual_lot_tp2_spin->setValue(0.01);

    limit_only_checkbox = new QCheckBox(QStringLiteral("Chỉ giao dịch Limit (TP2)"));
    limit_only_checkbox->setChecked(false);
    connect(limit_only_checkbox, &QCheckBox::stateChanged, this, &MainWindow::_on_limit_only_toggled);
    bar->addWidget(limit_only_checkbox);

    bar->addStretch();
    return bar;
}

QGroupBox* MainWindow::_build_active_trade_box() {
    auto* box = new QGroupBox(QStringLiteral("Lệnh đang theo dõi"));
    auto* form = new QFormLayout(box);
    form->setHorizontalSpacing(18);
    form->setVerticalSpacing(7);
    for (const auto& [key, label] : ACTIVE_TRADE_ROWS) {
        auto* value = new QLabel(DASH);
        _add_form_row(form, QString::fromUtf8(label) + ":", value);
        at_labels[QString::fromUtf8(key)] = value;
    }
    return box;
}

QGroupBox* MainWindow::_build_scan_result_box() {
    auto* box = new QGroupBox(QStringLiteral("Tín hiệu quét gần nhất"));
    auto* form = new QFormLayout(box);
    form->setHorizontalSpacing(18);
    form->setVerticalSpacing(7);
    for (const auto& [key, label] : SCAN_RESULT_ROWS) {
        auto* value = new QLabel(DASH);
        _add_form_row(form, QString::fromUtf8(label) + ":", value);
        scan_labels[QString::fromUtf8(key)] = value;
    }
    return box;
}

QWidget* MainWindow::_build_gmt7_clock_widget() {
    auto* clock = new QWidget();
    clock->setObjectName(QStringLiteral("gmt7Clock"));
    clock->setAttribute(Qt::WA_StyledBackground, true);
    clock->setStyleSheet(with_palette(QStringLiteral(
        "QWidget#gmt7Clock { background-color: {BG_PANEL_ALT}; border: 1px solid {BORDER_STRONG}; border-radius: 8px; }")));
    auto* row = new QHBoxLayout(clock);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(8);
    row->addWidget(styled_label(QStringLiteral("🕐"), "font-size: 17px; background: transparent; border: none;"));
    row->addWidget(styled_label(QStringLiteral("GMT+7"),
                                "color: {ACCENT_GOLD_BRIGHT}; font-size: 13px; font-weight: 700; letter-spacing: 0.6px; "
                                "background: transparent; border: none;"));
    gmt7_time_label = styled_label(QStringLiteral("--:--"),
                                   "color: {TEXT_LIGHT}; font-size: 15px; font-weight: 700; background: transparent; "
                                   "border: none;");
    row->addWidget(gmt7_time_label);
    row->addWidget(styled_label(QStringLiteral("●"),
                                "color: {ACCENT_GREEN}; font-size: 9px; background: transparent; border: none;"));
    return clock;
}

QTabWidget* MainWindow::_build_tabs() {
    tabs = new QTabWidget();
    tabs->addTab(_build_history_tab(), QStringLiteral("Lịch sử lệnh"));
    tabs->addTab(_build_stats_tab(), QStringLiteral("Thống kê"));
    tabs->addTab(_build_notices_tab(), QStringLiteral("Thông báo"));
    QWidget* clock = _build_gmt7_clock_widget();
    // The tab is sized once, from the clock's size now: styled fonts, and room for any time
    // rather than for the first "--:--".
    clock->ensurePolished();
    gmt7_time_label->setMinimumWidth(gmt7_time_label->fontMetrics().horizontalAdvance(QStringLiteral("00:00")));
    // Right of the last tab, so it closes the row of tabs.
    tabs->tabBar()->setTabButton(tabs->count() - 1, QTabBar::RightSide, clock);
    return tabs;
}

QWidget* MainWindow::_build_notices_tab() {
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(styled_label(
        QStringLiteral("Mọi tin hệ thống soạn cho Telegram (tín hiệu, đặt lệnh, diễn biến nhóm lệnh, tạm nghỉ sau "
                       "lệnh thua), mới nhất ở trên — dù Telegram đang tắt hay đã gửi."),
        "color: {ACCENT_GRAY}; font-size: 11px;"));

    notice_log = new NoticeLog(page);
    notice_table = new QTableView();
    notice_table->setModel(notice_log);
    notice_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    notice_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    notice_table->setSelectionMode(QAbstractItemView::SingleSelection);
    notice_table->verticalHeader()->setVisible(false);
    notice_table->setShowGrid(false);
    notice_table->setWordWrap(false);
    QHeaderView* header = notice_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(3, QHeaderView::Stretch);

    notice_text = new QPlainTextEdit();
    notice_text->setReadOnly(true);
    notice_text->setFont(QFont(QStringLiteral("Consolas"), 9));
    notice_text->setPlaceholderText(QStringLiteral("Chọn một dòng để xem toàn văn."));

    auto* split = new QSplitter(Qt::Horizontal);
    split->setChildrenCollapsible(false);
    split->addWidget(notice_table);
    split->addWidget(notice_text);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);

    connect(notice_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &MainWindow::_show_selected_notice);
    return page;
}

void MainWindow::_on_notice(const auto_signal_runner_scalp::Notice& notice, core::LocalTime time) {
    const int selected = notice_table->currentIndex().isValid() ? notice_table->currentIndex().row() : -1;
    notice_log->add({time, notice});
    // The reader keeps the text they chose; rows move down by one under it.
    if (selected >= 0) {
        const QSignalBlocker block(notice_table->selectionModel());
        notice_table->setCurrentIndex(notice_log->index(selected + 1, 0));
    }
}

void MainWindow::_show_selected_notice() {
    const QModelIndex current = notice_table->currentIndex();
    notice_text->setPlainText(current.isValid() ? notice_log->full_text(current.row()) : QString());
}

QGroupBox* MainWindow::_build_log_box() {
    auto* box = new QGroupBox(QStringLiteral("Nhật ký hoạt động"));
    auto* layout = new QVBoxLayout(box);
    log_view = new QTextEdit();
    log_view->setReadOnly(true);
    log_view->setFont(QFont(QStringLiteral("Consolas"), 9));
    // A few lines at least, so that the window fits a laptop screen.
    log_view->setMinimumHeight(log_view->fontMetrics().lineSpacing() * 3 + 12);
    layout->addWidget(log_view);
    return box;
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

        start_stop_btn->setText(QStringLiteral("⏸  Dừng"));
        start_stop_btn->setStyleSheet(with_palette(QString::fromUtf8(STOP_STYLE)));
        status_label->setText(QStringLiteral("●  Đang chạy"));
        status_label->setStyleSheet(with_palette(QString::fromUtf8(RUNNING_STATUS_STYLE)));
        interval_spin->setEnabled(false);
        expiry_spin->setEnabled(false);

        _check_autotrade_state();
        if (!_autotrade_timer) {
            _autotrade_timer = new QTimer(this);
            connect(_autotrade_timer, &QTimer::timeout, this, &MainWindow::_check_autotrade_state);
        }
        _autotrade_timer->start(1'800'000);
        return;
    }

    status_label->setText(QStringLiteral("●  Đang dừng..."));
    status_label->setStyleSheet(with_palette(QString::fromUtf8(STOPPING_STATUS_STYLE)));
    start_stop_btn->setEnabled(false);
    worker_->request_stop();
    if (_autotrade_timer) _autotrade_timer->stop();
}

void MainWindow::_on_worker_finished() {
    if (worker_) {
        // The thread is at its very end; Qt waits for the last instant before it deletes it.
        worker_.release()->deleteLater();
    }
    start_stop_btn->setEnabled(true);
    start_stop_btn->setText(QStringLiteral("▶  Bắt đầu"));
    start_stop_btn->setStyleSheet(with_palette(QString::fromUtf8(START_STYLE)));
    status_label->setText(QStringLiteral("●  Đã dừng"));
    status_label->setStyleSheet(with_palette(QString::fromUtf8(STOPPED_STATUS_STYLE)));
    interval_spin->setEnabled(true);
    expiry_spin->setEnabled(true);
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

// ---------------------------------------------------------------- log and results

void MainWindow::_append_log(const QString& line) {
    const QString stamped =
        QStringLiteral("[%1] %2").arg(text_of(core::format_time(core::now_local(), "%H:%M:%S")), line);
    QScrollBar* scroll = log_view->verticalScrollBar();
    const bool at_bottom = scroll->value() == scroll->maximum();
    // Inserted as plain text: a printed line is never read as markup.
    QTextCursor cursor(log_view->document());
    cursor.movePosition(QTextCursor::End);
    if (!log_view->document()->isEmpty()) cursor.insertBlock();
    cursor.insertText(stamped);
    if (at_bottom) scroll->setValue(scroll->maximum());
}

void MainWindow::_on_scan_result(const scan::ScanResult& result) {
    scan_labels.at("time")->setText(text_of(core::format_time(core::now_local(), "%H:%M:%S")));
    scan_labels.at("status")->setText(scan_status_text(result.status));
    scan_labels.at("direction")->setText(result.direction ? text_of(*result.direction) : DASH);
    scan_labels.at("probability")->setText(percent_text(result.probability));
    scan_labels.at("confidence")->setText(percent_text(result.confidence));
    scan_labels.at("quality")->setText(result.quality ? text_of(*result.quality) : DASH);
    _refresh_active_trade();
    // The signal this cycle sent is the newest signal text: it is shown at once.
    if (result.status == scan::STATUS_SIGNAL_SENT) {
        const int row = notice_log->newest_signal_row();
        if (row >= 0) {
            notice_table->setCurrentIndex(notice_log->index(row, 0));
            notice_table->scrollTo(notice_log->index(row, 0));
        }
    }
}

// ---------------------------------------------------------------- settings

void MainWindow::_on_manual_lot_tp1_changed(double value) { mt5_trading::MANUAL_LOT_TP1 = value; }

void MainWindow::_on_manual_lot_tp2_changed(double value) { mt5_trading::MANUAL_LOT_TP2 = value; }

void MainWindow::_on_limit_only_toggled(int) { mt5_trading::LIMIT_ONLY_MODE = limit_only_checkbox->isChecked(); }

// ---------------------------------------------------------------- live panels

void MainWindow::_refresh_active_trade() {
    // Never waits for a cycle: while an operation on the group holds the trading lock, the panel
    // keeps what it shows until the next refresh.
    const auto file = real_order_manager::try_read_group();
    if (!file) return;
    QLabel* status = at_labels.at(QStringLiteral("status"));
    status->setToolTip(file->problem ? text_of(*file->problem) : QString());
    if (!file->state) {
        for (auto& [key, label] : at_labels) label->setText(DASH);
        if (file->problem)
            status->setText(
                QStringLiteral("⚠️ Tệp nhóm lệnh bị hỏng — kiểm tra lệnh trên MT5, rồi bấm \"🔄  Reset mới\""));
        return;
    }
    const real_order_manager::OrderGroupState& g = *file->state;
    QString status_text;
    if (g.limit_only)
        status_text = QStringLiteral("Chế độ chỉ-Limit (TP2) — đang theo dõi (không có chân Market)");
    else if (!g.market_ticket)
        status_text = QStringLiteral("Đang chờ khớp Limit (TP2)");
    else if (!g.tp1_closed)
        status_text = QStringLiteral("Đã khớp — TP1 & TP2 đang chạy");
    else if (g.trailed_sl_r_tp2)
        status_text = QStringLiteral("TP1 đã đóng — TP2 đang chạy (SL đã dời lên +%1R)")
                          .arg(text_of(weights_config::format_number(*g.trailed_sl_r_tp2)));
    else
        status_text = QStringLiteral("TP1 đã đóng — TP2 đang chạy");
    at_labels.at(QStringLiteral("symbol"))->setText(text_of(g.symbol));
    at_labels.at(QStringLiteral("direction"))->setText(text_of(g.direction));
    status->setText(status_text);
    at_labels.at(QStringLiteral("entry_price"))->setText(text_of(core::format_real(g.entry_price)));
    at_labels.at(QStringLiteral("sl"))->setText(text_of(core::format_real(g.sl)));
    at_labels.at(QStringLiteral("tp1"))->setText(text_of(core::format_real(g.tp1)));
    at_labels.at(QStringLiteral("tp2"))->setText(text_of(core::format_real(g.tp2)));
    at_labels.at(QStringLiteral("opened_at"))->setText(_format_dt(g.opened_at));
}

// Both refreshes of the header and the clock ask the terminal through one probe off the window
// thread: a terminal that is slow to answer (a restart, a stalled connection) never freezes it.
void MainWindow::_refresh_connection_status() { _probe_terminal(); }

void MainWindow::_refresh_gmt7_clock() {
    // A probe still unanswered after two seconds: the terminal gives no time, so the clock runs on
    // from the system clock in UTC, as it does without a tick.
    if (probe_started_ && core::now_local() - *probe_started_ > std::chrono::seconds{2}) {
        try {
            gmt7_time_label->setText(text_of(core::format_time(
                core::LocalTime{core::now_utc().time_since_epoch() +
                                std::chrono::hours{real_order_manager::GMT7_OFFSET_HOURS}},
                "%H:%M")));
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
                if (connected) {
                    conn_label->setText(
                        QStringLiteral("🟢  Đã kết nối MT5 — symbol giao dịch: %1").arg(text_of(config::SYMBOL)));
                    conn_label->setStyleSheet(
                        with_palette(QStringLiteral("color: {ACCENT_GREEN}; font-weight: 700; padding: 2px 4px;")));
                } else {
                    conn_label->setText(QStringLiteral("🔴  CHƯA kết nối được MT5 — hãy mở và đăng nhập MT5 trước"));
                    conn_label->setStyleSheet(
                        with_palette(QStringLiteral("color: {ACCENT_RED}; font-weight: 700; padding: 2px 4px;")));
                }
                // A failure leaves the clock's previous time.
                if (gmt7) gmt7_time_label->setText(text_of(core::format_time(*gmt7, "%H:%M")));
            },
            Qt::QueuedConnection);
    });
}

bool MainWindow::_action_running() const { return action_.isRunning() || !expire_now_btn->isEnabled(); }

void MainWindow::_run_action(std::function<std::function<void()>()> work) {
    expire_now_btn->setEnabled(false);
    reset_now_btn->setEnabled(false);
    action_ = QtConcurrent::run([this, work = std::move(work)] {
        std::function<void()> then;
        try {
            then = work();
        } catch (const std::exception& e) {
            const QString error = QString::fromUtf8(e.what());
            then = [this, error] { _append_log(QStringLiteral("❌ Thao tác thất bại: %1").arg(error)); };
        } catch (...) {
            then = [this] { _append_log(QStringLiteral("❌ Thao tác thất bại: unknown error")); };
        }
        QMetaObject::invokeMethod(
            this,
            [this, then] {
                expire_now_btn->setEnabled(true);
                reset_now_btn->setEnabled(true);
                if (then) then();
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::_expire_pending_now() {
    if (_action_running()) return;
    _run_action([this]() -> std::function<void()> {
        const bool expired = auto_signal_runner_scalp::force_expire_pending_now();
        const bool still_active = real_order_manager::has_active_group();
        return [this, expired, still_active] {
            if (expired && !still_active)
                _append_log(QStringLiteral(
                    "Đã huỷ lệnh chờ (Limit TP2), không còn gì đang chạy — bắt buộc quét lệnh mới ngay."));
            else if (expired)
                _append_log(QStringLiteral("Đã huỷ lệnh chờ (Limit TP2). Lệnh Market (TP1) vẫn đang chạy thật, tiếp tục "
                                           "theo dõi, CHƯA quét mới."));
            else if (!still_active)
                _append_log(QStringLiteral("Không có lệnh chờ nào để huỷ — bắt buộc quét lệnh mới ngay."));
            else
                _append_log(QStringLiteral(
                    "Không có lệnh chờ nào để huỷ — lệnh Market (TP1) vẫn đang chạy thật, tiếp tục theo dõi."));
            _refresh_active_trade();
            if (worker_) worker_->trigger_now();
        };
    });
}

namespace {

const char* const RESET_QUESTION_END = "\n\nBạn có chắc chắn muốn Reset mới không?";

// What closing the group would end at the market, as the question to ask first; nothing when no
// position of the group can be running. Called under the trading lock.
std::optional<QString> reset_question() {
    const auto group = real_order_manager::get_active_group();
    if (!group) return std::nullopt;
    if (group->market_ticket)
        return QStringLiteral("Lệnh Market (TP1) đang chạy THẬT sẽ bị ĐÓNG NGAY LẬP TỨC, bất kể đang lãi hay lỗ, để "
                              "bắt đầu quét tín hiệu mới.") +
               QString::fromUtf8(RESET_QUESTION_END);
    // Without a market leg the limit leg may have been filled: its position is closed as well.
    if (!group->limit_ticket || group->tp2_closed) return std::nullopt;
    const std::string state = mt5_trading::get_order_state(*group->limit_ticket).state;
    if (state == mt5_trading::ORDER_STATE_FILLED)
        return QStringLiteral("Lệnh Limit (TP2) đã khớp, đang chạy THẬT sẽ bị ĐÓNG NGAY LẬP TỨC, bất kể đang lãi "
                              "hay lỗ, để bắt đầu quét tín hiệu mới.") +
               QString::fromUtf8(RESET_QUESTION_END);
    if (state == mt5_trading::ORDER_STATE_UNKNOWN)
        return QStringLiteral("MT5 chưa trả lời lệnh Limit (TP2) đã khớp hay chưa. Nếu đã khớp, lệnh đang chạy THẬT "
                              "sẽ bị ĐÓNG NGAY LẬP TỨC, bất kể đang lãi hay lỗ, để bắt đầu quét tín hiệu mới.") +
               QString::fromUtf8(RESET_QUESTION_END);
    return std::nullopt;
}

}  // namespace

void MainWindow::_reset_now() {
    if (_action_running()) return;
    _reset_step(false);
}

void MainWindow::_reset_step(bool confirmed) {
    _run_action([this, confirmed]() -> std::function<void()> {
        std::optional<QString> question;
        bool reset = false;
        {
            // The check and the reset hold the lock together: a leg placed by a cycle in between
            // is never closed without the question.
            trading_lock::Guard guard(trading_lock::mutex());
            if (!confirmed) question = reset_question();
            if (!question) reset = auto_signal_runner_scalp::force_reset_now();
        }
        if (question)
            return [this, text = *question] {
                if (ask_user(QMessageBox::Warning, QStringLiteral("Xác nhận Reset mới"), text)) _reset_step(true);
            };
        return [this, reset] {
            _append_log(reset ? QStringLiteral("Đã Reset mới: huỷ/đóng toàn bộ nhóm lệnh đang theo dõi — bắt buộc quét "
                                               "lệnh mới ngay.")
                              : QStringLiteral("Không có gì để huỷ — vẫn bắt buộc quét lệnh mới ngay."));
            _refresh_active_trade();
            if (worker_) worker_->trigger_now();
        };
    });
}

// ---------------------------------------------------------------- auto-trade switch and dialogs

QString MainWindow::_format_consent(const std::optional<disclaimer::ConsentRecord>& record) {
    if (!record) return QStringLiteral("Chưa đồng ý điều khoản");
    QString stamp = DASH;
    if (record->accepted_at) {
        const auto parsed = core::parse_iso(*record->accepted_at);
        stamp = parsed ? text_of(core::format_time(*parsed, "%d/%m/%Y %H:%M:%S")) : text_of(*record->accepted_at);
    }
    return QStringLiteral("Đã đồng ý điều khoản lúc %1").arg(stamp);
}

void MainWindow::_on_auto_trade_toggled(int state) {
    if (state == Qt::Checked) {
        DisclaimerDialog dialog(this);
        if (exec_dialog(dialog) != QDialog::Accepted) {
            // Unticking runs this again with the box off, which turns the flag off.
            auto_trade_checkbox->setChecked(false);
            return;
        }
        try {
            consent_label->setText(_format_consent(disclaimer::record_consent()));
        } catch (const std::exception& e) {
            // The flag is only set once the acceptance is on record.
            auto_trade_checkbox->setChecked(false);
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Chưa bật được tự động vào lệnh THẬT"),
                            QStringLiteral("Không ghi được lần đồng ý điều khoản vào %1 (%2), nên tự động vào lệnh THẬT "
                                           "vẫn TẮT. Hãy chạy Solvane trong một thư mục có quyền ghi rồi bật lại.")
                                .arg(QString::fromUtf8(disclaimer::CONSENT_LOG_FILE), text_of(core::valid_utf8(e.what()))),
                            QMessageBox::Ok, this);
            exec_dialog(box);
            return;
        }
    }
    mt5_trading::AUTO_TRADE_ENABLED = auto_trade_checkbox->isChecked();
}

void MainWindow::_show_disclaimer_view_only() {
    DisclaimerDialog dialog(this, true);
    exec_dialog(dialog);
}

void MainWindow::_open_support_link() { open_url(QUrl(QString::fromUtf8(SUPPORT_TELEGRAM_URL))); }

std::optional<QString> MainWindow::_autotrade_reminder_text(bool tool_on, bool terminal_on) {
    if (tool_on && terminal_on) return std::nullopt;
    if (!tool_on && terminal_on)
        return QStringLiteral("\"Tự động vào lệnh THẬT\" trên Solvane đã tắt.\n\n"
                              "Bật \"Tự động vào lệnh THẬT\" trên Solvane nếu muốn MT5 vào lệnh thật.");
    if (tool_on)
        return QStringLiteral("\"Algo Trading\" trên MT5 đã tắt.\n\nBật \"Algo Trading\" trên MT5 nếu muốn MT5 vào lệnh thật.");
    return QStringLiteral("\"Tự động vào lệnh THẬT\" trên Solvane đã tắt và nút \"Algo Trading\" trên MT5 đã tắt.\n\n"
                          "Bật cả 2 nếu muốn MT5 vào lệnh thật.");
}

void MainWindow::_check_autotrade_state() {
    // The terminal is asked off the window thread (it may be slow or busy with a cycle); the
    // reminder follows on the window thread. A check asked while one is out is answered by it.
    if (autotrade_check_out_) return;
    autotrade_check_out_ = true;
    autotrade_check_ = QtConcurrent::run([this] {
        const bool terminal_on = mt5_data::is_algo_trading_enabled();
        QMetaObject::invokeMethod(this, [this, terminal_on] { _show_autotrade_reminder(terminal_on); }, Qt::QueuedConnection);
    });
}

void MainWindow::_show_autotrade_reminder(bool terminal_on) {
    autotrade_check_out_ = false;
    const auto message = _autotrade_reminder_text(mt5_trading::AUTO_TRADE_ENABLED, terminal_on);
    if (!message) return;
    AutoTradingWarningDialog dialog(this, *message);
    exec_dialog(dialog);
}

void MainWindow::_show_update_dialog(const version_check::UpdateInfo& info) {
    UpdateAvailableDialog dialog(this, text_of(info.latest_version), text_of(info.download_url), text_of(info.changelog),
                                 open_url);
    exec_dialog(dialog);
}

}  // namespace solvane::desktop_app_scalp
