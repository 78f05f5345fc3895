// The scan thread: runs one scan cycle at once and then just after every aligned boundary of
// its interval, and turns everything printed meanwhile into log lines for the window.
#pragma once

#include <QMetaType>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/print.h"
#include "scan/scan_result.h"

Q_DECLARE_METATYPE(solvane::scan::ScanResult)

namespace solvane::desktop_app_scalp {

// Splits raw printed text into lines and forwards each line that holds anything but white space.
// A fragment without its line feed waits for the rest of its line. Each writing thread has its
// own pending fragment, so writes from two threads never mix inside one line.
class StreamToSignal final : public core::PrintSink {
public:
    using EmitFn = std::function<void(const std::string& line)>;
    explicit StreamToSignal(EmitFn emit_fn);

    void write(std::string_view text) override;
    void flush() {}
    // Stops forwarding: once it returns, no line reaches the target any more. Pending fragments
    // are dropped.
    void close();

private:
    std::mutex buffers_mutex_;
    std::map<std::thread::id, std::string> buffers_;
    std::recursive_mutex emit_mutex_;  // a forwarded line may print again on the same thread
    EmitFn emit_fn_;
};

class ScanWorker final : public QThread {
    Q_OBJECT

public:
    // One scan cycle; the real one unless a stand-in is given.
    using Cycle = std::function<scan::ScanResult()>;

    explicit ScanWorker(int interval_seconds = 60, Cycle cycle = {});
    ~ScanWorker() override;

    // Both only set a flag and return at once; the thread notices it within a second while it
    // waits, or when the cycle in progress ends.
    void request_stop();
    void trigger_now();

    int interval_seconds() const { return interval_seconds_; }

    // The thread body; public so that it can also run on the calling thread.
    void run() override;

    // Seconds from the local wall clock's now to the next boundary of a grid of `interval_seconds`
    // counted from local midnight, plus `buffer_seconds`. A time on a boundary waits a full interval.
    static double _seconds_until_next_aligned_boundary(int interval_seconds, double buffer_seconds = 2);

signals:
    void log(const QString& line);
    void scan_result(const solvane::scan::ScanResult& result);
    void cycle_done();

private:
    void _run_cycle();
    void _wait_for_next_cycle();

    const int interval_seconds_;
    Cycle cycle_;
    std::atomic<bool> _stop_requested{false};
    std::atomic<bool> _trigger_now{false};
};

}  // namespace solvane::desktop_app_scalp
