// What one run of the signal pipeline derived, step by step, for replays and inspection.
#pragma once

#include <optional>
#include <string>

#include "core/json_form.h"

namespace solvane::auto_signal_runner_scalp {

struct PipelineTrace {
    // Keys in the order the pipeline reaches them: analyses, base, candidates, entry, spread,
    // point, sl, tp1, tp2, tp3, risk_reward, module_scores_adjusted, probability, confidence,
    // quality, trend_ma, m5_consensus, bid. A key is absent when its step was not reached.
    core::Json values = core::Json::object();
    std::optional<core::Json> signal;    // the TradeSignal, when built
    std::optional<std::string> message;  // its message text
};

}  // namespace solvane::auto_signal_runner_scalp
