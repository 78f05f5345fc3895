// Helpers shared by the window tests: a manual clock that can act at chosen moments of a wait,
// and a gate that holds scan cycles until the test lets them go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <QString>
#include <ostream>

#include "core/clock.h"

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

}  // namespace solvane::testing
