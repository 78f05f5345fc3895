// Helpers shared by the window tests: a manual clock that can act at chosen moments of a wait,
// and a gate that holds scan cycles until the test lets them go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTest>
#include <QDialog>
#include <QTextEdit>
#include <QUrl>
#include <ostream>
#include <vector>

#include "app/main_window.h"
#include "core/clock.h"
#include "core/print.h"
#include "execution/mt5_trading.h"
#include "execution/real_order_manager.h"
#include "scan/auto_signal_runner_scalp.h"
#include "support/environment.h"
#include "support/fake_terminal.h"
#include "terminal/config.h"
#include "terminal/mt5.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace solvane::testing {

// A manual clock whose every sleep may be followed by a test action at the new time.
class HookedClock final : public core::Clock {
public:
    // The local clock runs 7 hours ahead of UTC.
    explicit HookedClock(core::LocalTime start)
        : manual_(std::make_shared<core::ManualClock>(core::UtcTime{}, std::chrono::hours{7})) {
        manual_->set_local(start);
    }
    core::LocalTime now_local() override { return manual_->now_local(); }
    core::UtcTime now_utc() override { return manual_->now_utc(); }
    void sleep(double seconds) override {
        manual_->sleep(seconds);
        if (after_sleep) after_sleep(manual_->now_local());
    }
    core::ManualClock& manual() { return *manual_; }

    std::function<void(core::LocalTime)> after_sleep;

private:
    std::shared_ptr<core::ManualClock> manual_;
};

inline core::LocalTime at(int hour, int minute, int second, int millis = 0, int day = 15) {
    return core::make_local(2026, 12, day, hour, minute, second) + std::chrono::milliseconds{millis};
}

// Holds each scan cycle until the test opens it for one more cycle.
class CycleGate {
public:
    // Called by a cycle: counts it as entered and waits for a permit.
    void pass() {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return permits_ > 0; });
        --permits_;
    }
    void open(int cycles = 1) {
        std::lock_guard lock(mutex_);
        permits_ += cycles;
        changed_.notify_all();
    }
    int entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int permits_ = 0;
    int entered_ = 0;
};

// A window on a scripted, connected terminal, in simulated time starting at 10:03:17 local.
// Every setting the window writes starts from a value it must replace.
class WindowTest : public ::testing::Test {
protected:
    using MainWindow = desktop_app_scalp::MainWindow;

    WindowTest() {
        terminal->symbols["XAUUSD"] = mt5::SymbolInfo{"XAUUSD", 0.01, 2, 0.01, 100, 0.01, 100};
        mt5_trading::MANUAL_LOT_TP1 = 0.0;
        mt5_trading::MANUAL_LOT_TP2 = 0.0;
        mt5_trading::LIMIT_ONLY_MODE = true;
        mt5_trading::AUTO_TRADE_ENABLED = false;
        real_order_manager::PENDING_EXPIRY_MINUTES = 60;
    }
    ~WindowTest() override {
        if (window) {
            if (desktop_app_scalp::ScanWorker* worker = window->worker()) {
                worker->request_stop();
                gate.open(1000);
                worker->wait();
            }
            window.reset();
        }
        mt5::set_terminal(previous_terminal);
        auto_signal_runner_scalp::_force_scan_requested = false;
        real_order_manager::PENDING_EXPIRY_MINUTES = 60;
        mt5_trading::LIMIT_ONLY_MODE = false;
        config::SYMBOL = std::string("XAUUSD");
    }

    // Cycles print one line, then wait at the gate and report "no_setup" (or what `cycle_result`
    // gives).
    MainWindow& open_window() {
        window = std::make_unique<MainWindow>([this] {
            core::print("🔎 Đang quét");
            cycle_starts_at.push_back(core::now_local());
            gate.pass();
            return cycle_result ? cycle_result() : scan::ScanResult::of("no_setup");
        }, nullptr, update_check);
        window->exec_dialog = [this](QDialog& dialog) {
            dialogs.push_back(dialog.windowTitle());
            return answer_dialog ? answer_dialog(dialog) : int(QDialog::Rejected);
        };
        window->open_url = [this](const QUrl& url) {
            opened_urls.push_back(url.toString());
            return true;
        };
        settle();
        return *window;
    }
    bool eventually(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }
    // Waits until no button action and no terminal probe of the window is out, and their results
    // are shown.
    void settle() {
        ASSERT_TRUE(eventually([&] {
            return !window->_action_running() && !window->_terminal_probe_running() && !window->_autotrade_check_running();
        }));
    }
    QStringList log_lines() const { return window->log_view->toPlainText().split('\n', Qt::SkipEmptyParts); }

    TempWorkdir workdir;
    std::shared_ptr<HookedClock> clock = std::make_shared<HookedClock>(at(10, 3, 17));
    core::ScopedClock scoped_clock{clock};
    std::shared_ptr<core::CaptureSink> output = std::make_shared<core::CaptureSink>();
    core::ScopedPrintSink scoped_output{output};
    std::shared_ptr<FakeTerminal> terminal = std::make_shared<FakeTerminal>();
    std::shared_ptr<mt5::Terminal> previous_terminal = mt5::set_terminal(terminal);
    CycleGate gate;
    std::vector<core::LocalTime> cycle_starts_at;  // written by the scan thread while the gate holds it
    std::function<scan::ScanResult()> cycle_result;
    // Every modal dialog the window ran (its title), and how the test answers it (closed unanswered
    // when not set).
    QStringList dialogs;
    std::function<int(QDialog&)> answer_dialog;
    QStringList opened_urls;
    // The window's update check (none found unless a test says otherwise).
    desktop_app_scalp::UpdateCheckWorker::Check update_check = [] { return std::optional<version_check::UpdateInfo>(); };
    std::unique_ptr<MainWindow> window;
};

}  // namespace solvane::testing
