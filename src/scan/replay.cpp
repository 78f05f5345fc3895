#include "scan/replay.h"

#include <chrono>
#include <exception>
#include <optional>

#include "scan/auto_signal_runner_scalp.h"

namespace solvane::replay {

CycleOutcome replay_cycle(sim::ReplayTerminal& terminal, core::ManualClock& clock, core::CaptureSink& capture,
                          std::int64_t t) {
    clock.set_utc(core::UtcTime{std::chrono::seconds{t}});
    terminal.set_time(t);
    capture.clear();
    auto_signal_runner_scalp::PipelineTrace trace;
    std::optional<scan::ScanResult> result;
    std::string failure;
    try {
        result = auto_signal_runner_scalp::_scan_new_signal(&trace);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    CycleOutcome outcome;
    outcome.line = core::Json::object();
    outcome.line["time"] = core::iso_seconds(core::naive_from_epoch(t));
    for (auto it = trace.values.begin(); it != trace.values.end(); ++it) outcome.line[it.key()] = std::move(it.value());
    if (result) outcome.line["result"] = scan::to_json(*result);
    if (trace.signal) outcome.line["signal"] = std::move(*trace.signal);
    if (trace.message) outcome.line["message"] = std::move(*trace.message);
    auto printed = capture.lines();
    if (!failure.empty()) printed.push_back("Lỗi chu kỳ quét: " + failure);
    outcome.line["lines"] = std::move(printed);
    outcome.status = result ? result->status : "error";
    return outcome;
}

}  // namespace solvane::replay
