// One cycle of a history replay: the real signal pipeline at a server time on the replay
// terminal, recorded as the replay's output line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/json_form.h"
#include "core/print.h"
#include "core/server_clock.h"
#include "sim/replay_terminal.h"

namespace solvane::replay {

// The output keys in their order; a key is absent when the pipeline did not reach its step.
inline constexpr const char* OUTPUT_KEYS[] = {
    "time", "analyses", "base", "candidates", "entry", "spread", "point", "sl", "tp1", "tp2", "tp3",
    "risk_reward", "module_scores_adjusted", "probability", "confidence", "quality", "trend_ma",
    "m5_consensus", "bid", "result", "signal", "message", "lines"};

struct CycleOutcome {
    std::string text;    // the output record in the one-line JSON form (no line end)
    std::string status;  // the result's status, or "error" when the pipeline raised
};

// Why the cycle at server time `t` is skipped, or nothing when it is replayed. A live cycle stops
// before the pipeline when the feed is not fresh; so does the replay: when the newest M1 bar closed
// at `t` (or none at all) closed more than mt5_data::MAX_FEED_DELAY_SECONDS before `t` — a weekend,
// the daily break, a hole in the data. The reason is the status the live cycle would give:
// "market_closed" on a Saturday or Sunday (server clock), "feed_stale" on any other day.
std::optional<std::string> skip_reason(const sim::ReplayTerminal& terminal, std::int64_t t);

// Moves `clock` and `terminal` to server time `t` and runs the pipeline with printing captured in
// `capture` (the installed terminal, clock and print sink must be these three). The clock's UTC is
// the instant `server_clock` shows `t`; its wall time reads the history's clock, as every time the
// replay writes. A raised failure gives no `result`, and its "Lỗi chu kỳ quét: ..." line ends `lines`.
CycleOutcome replay_cycle(sim::ReplayTerminal& terminal, core::ManualClock& clock, core::CaptureSink& capture,
                          std::int64_t t, const core::ServerClock& server_clock = core::ServerClock(0));

}  // namespace solvane::replay
