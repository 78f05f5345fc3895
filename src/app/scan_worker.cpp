#include "app/scan_worker.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <vector>

#include "core/clock.h"
#include "scan/auto_signal_runner_scalp.h"

namespace solvane::desktop_app_scalp {
namespace {

bool is_blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

StreamToSignal::StreamToSignal(EmitFn emit_fn) : emit_fn_(std::move(emit_fn)) {}

void StreamToSignal::write(std::string_view text) {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(buffers_mutex_);
        const auto id = std::this_thread::get_id();
        std::string& buffer = buffers_[id];
        buffer.append(text);
        std::size_t start = 0;
        for (std::size_t end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n', start)) {
            std::string_view line(buffer.data() + start, end - start);
            if (!is_blank(line)) lines.emplace_back(line);
            start = end + 1;
        }
        buffer.erase(0, start);
        if (buffer.empty()) buffers_.erase(id);
    }
    if (lines.empty()) return;
    std::lock_guard lock(emit_mutex_);
    if (!emit_fn_) return;
    for (const auto& line : lines) emit_fn_(line);
}

void StreamToSignal::close() {
    {
        std::lock_guard lock(emit_mutex_);
        emit_fn_ = nullptr;
    }
    std::lock_guard lock(buffers_mutex_);
    buffers_.clear();
}

ScanWorker::ScanWorker(int interval_seconds, Cycle cycle)
    : QThread(nullptr), interval_seconds_(interval_seconds), cycle_(std::move(cycle)) {
    qRegisterMetaType<scan::ScanResult>();
    if (!cycle_) cycle_ = [] { return auto_signal_runner_scalp::run_once(); };
}

ScanWorker::~ScanWorker() = default;

void ScanWorker::request_stop() { _stop_requested = true; }

void ScanWorker::trigger_now() { _trigger_now = true; }

double ScanWorker::_seconds_until_next_aligned_boundary(int interval_seconds, double buffer_seconds) {
    // A grid needs a positive step; anything less would divide by zero.
    const double interval = std::max(1, interval_seconds);
    const core::LocalTime now = core::now_local();
    const auto since_midnight = now - std::chrono::floor<std::chrono::days>(now);
    const double s = std::chrono::duration<double>(since_midnight).count();
    const double remainder = std::fmod(s, interval);
    return interval - remainder + buffer_seconds;
}

void ScanWorker::run() {
    auto capture = std::make_shared<StreamToSignal>([this](const std::string& line) {
        emit log(QString::fromStdString(line));
    });
    {
        const core::ScopedPrintSink redirected(capture);
        while (!_stop_requested) {
            _run_cycle();
            _wait_for_next_cycle();
        }
    }
    // A writer that picked the capture up just before it was put back must not reach this
    // worker once the thread is over.
    capture->close();
}

void ScanWorker::_run_cycle() {
    try {
        const scan::ScanResult result = cycle_();
        emit scan_result(result);
    } catch (const std::exception& e) {
        emit log(QString::fromStdString(std::string("❌ Lỗi chu kỳ quét: ") + e.what()));
    } catch (...) {
        emit log(QString::fromStdString("❌ Lỗi chu kỳ quét: unknown error"));
    }
    emit cycle_done();
}

void ScanWorker::_wait_for_next_cycle() {
    const double target = _seconds_until_next_aligned_boundary(interval_seconds_);
    double waited = 0;
    while (waited < target && !_stop_requested && !_trigger_now) {
        core::sleep_for(1.0);
        waited += 1;
    }
    _trigger_now = false;
}

}  // namespace solvane::desktop_app_scalp
