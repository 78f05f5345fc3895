/*
 * Runs the signal pipeline at one past server time and turns what it derived into a single JSON
 * line. skip_reason judges from the terminal's M1 bars alone whether a live cycle would have
 * stopped at its feed check; replay_cycle does not ask it, so that test belongs to the caller.
 * replay_cycle first moves clock and terminal to the same instant, then runs the pipeline and
 * joins trace, result and captured lines into the record.
 */
#include "scan/replay.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

#include "scan/auto_signal_runner_scalp.h"
#include "terminal/mt5_data.h"

namespace solvane::replay {

std::optional<std::string> skip_reason(const sim::ReplayTerminal& terminal, std::int64_t t) {
    const auto& bars = terminal.m1();
    // The newest bar closed at t: opened at or before t - 60.
    const auto after = std::upper_bound(bars.begin(), bars.end(), t - 60,
                                        [](std::int64_t time, const mt5::Rate& r) { return time < r.time; });
    // With t = 660 the search finds the first bar opened after 600, so the bar before it opened at
    // 600 or earlier. If that one opened at 600, its age is 660 - (600 + 60) = 0 and the cycle is
    // replayed.
    if (after != bars.begin() && t - ((after - 1)->time + 60) <= mt5_data::MAX_FEED_DELAY_SECONDS) return std::nullopt;
    if (core::weekday(core::naive_from_epoch(t)) >= 5) return std::string(scan::STATUS_MARKET_CLOSED);
    return std::string(scan::STATUS_FEED_STALE);
}

CycleOutcome replay_cycle(sim::ReplayTerminal& terminal, core::ManualClock& clock, core::CaptureSink& capture,
                          std::int64_t t, const core::ServerClock& server_clock) {
    const std::int64_t utc = server_clock.to_utc(t);
    // The offset is server time minus UTC: a server two hours ahead gives 7200 seconds, so the
    // clock's local time reads t itself.
    clock.set_local_offset(std::chrono::seconds{t - utc});
    clock.set_utc(core::UtcTime{std::chrono::seconds{utc}});
    terminal.set_time(t);
    capture.clear();
    auto_signal_runner_scalp::PipelineTrace trace;
    std::optional<scan::ScanResult> result;
    std::string failure;
    try {
        result = auto_signal_runner_scalp::_scan_new_signal(&trace);
    } catch (const std::exception& e) {
        // The failure is kept as text so that the values traced before it still reach the record;
        // it is added as the last line below.
        failure = e.what();
    }
    CycleOutcome outcome;
    outcome.text.reserve(trace.members().size() + trace.signal.size() + 1024);
    core::JsonLine line(outcome.text);
    line.begin_object();
    line.member("time", core::iso_seconds(core::naive_from_epoch(t)));
    line.raw_members(trace.members());
    if (result) {
        line.key("result");
        scan::write_json(line, *result);
    }
    if (!trace.signal.empty()) line.key("signal").raw_value(trace.signal);
    if (trace.message) line.member("message", *trace.message);
    line.key("lines").begin_array();
    for (const auto& printed : capture.lines()) line.value(printed);
    if (!failure.empty()) line.value("Lỗi chu kỳ quét: " + failure);
    line.end_array().end_object();
    outcome.status = result ? result->status : "error";
    return outcome;
}

}  // namespace solvane::replay
