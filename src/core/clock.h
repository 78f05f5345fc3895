// The clock seam: every clock read and every sleep of the system goes through here, so that
// tests and replays run in simulated time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::core {

using Micros = std::chrono::microseconds;
// A naive wall-clock date-time (no zone): the local clock, the server clock, GMT+7.
using LocalTime = std::chrono::local_time<Micros>;
// A point in UTC.
using UtcTime = std::chrono::sys_time<Micros>;

class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalTime now_local() = 0;  // the machine's local wall clock
    virtual UtcTime now_utc() = 0;      // UTC
    virtual void sleep(double seconds) = 0;
};

// The real clocks of the machine.
class SystemClock final : public Clock {
public:
    LocalTime now_local() override;
    UtcTime now_utc() override;
    void sleep(double seconds) override;
};

// A clock that only moves when told to; `sleep` advances it and is recorded.
class ManualClock final : public Clock {
public:
    explicit ManualClock(UtcTime start = UtcTime{}, std::chrono::seconds local_offset = std::chrono::seconds{0});
    LocalTime now_local() override;
    UtcTime now_utc() override;
    void sleep(double seconds) override;

    void set_utc(UtcTime t);
    void set_local(LocalTime t);  // keeps the local offset, moves UTC
    void advance(double seconds);
    void set_local_offset(std::chrono::seconds offset);
    std::vector<double> sleeps() const;
    double slept_total() const;
    // Whether each sleep is kept for sleeps() and slept_total() (by default it is). A replay of
    // years of minutes turns it off: two pauses a cycle would fill its memory.
    void keep_sleeps(bool keep);

private:
    UtcTime utc() const { return UtcTime{Micros{utc_us_.load()}}; }

    mutable std::mutex mutex_;  // orders the changes; guards sleeps_
    // Read without the lock: a backtest reads the time many times per cycle.
    std::atomic<std::int64_t> utc_us_;
    std::atomic<std::int64_t> offset_seconds_;
    std::vector<double> sleeps_;
    bool keep_sleeps_ = true;
};

// The installed clock (a SystemClock unless replaced).
Clock& clock();
std::shared_ptr<Clock> set_clock(std::shared_ptr<Clock> replacement);  // returns the previous one

// Installs a clock for a scope and puts the previous one back afterwards.
class ScopedClock {
public:
    explicit ScopedClock(std::shared_ptr<Clock> c) : previous_(set_clock(std::move(c))) {}
    ~ScopedClock() { set_clock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    std::shared_ptr<Clock> previous_;
};

inline LocalTime now_local() { return clock().now_local(); }
inline UtcTime now_utc() { return clock().now_utc(); }
inline void sleep_for(double seconds) { clock().sleep(seconds); }

// Conversions and texts.
std::int64_t epoch_seconds(UtcTime t);                   // whole seconds, floored
LocalTime naive_from_epoch(std::int64_t seconds);        // seconds since 1970 read as a naive time
std::int64_t naive_epoch_seconds(LocalTime t);           // inverse of naive_from_epoch, floored
LocalTime make_local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
UtcTime make_utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
int weekday(LocalTime t);                                 // Monday 0 .. Sunday 6
// "YYYY-MM-DDTHH:MM:SS", whole seconds (fraction cut).
std::string iso_seconds(LocalTime t);
// "HH:MM:SS" / a strftime-like pattern with %Y %m %d %H %M %S only.
std::string format_time(LocalTime t, std::string_view pattern);
// Parses "YYYY-MM-DDTHH:MM:SS" (also with a space, optional fraction); nothing when malformed.
std::optional<LocalTime> parse_iso(std::string_view text);

}  // namespace solvane::core
