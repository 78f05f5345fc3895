// Steps of the signal pipeline that are decisions on values, for the pipeline and its tests.
#pragma once

#include <optional>
#include <vector>

#include "core/bar_frame.h"
#include "planning/tp_optimizer.h"
#include "scan/pipeline_trace.h"
#include "scan/scan_result.h"
#include "scoring/module_score.h"

namespace solvane::auto_signal_runner_scalp {

struct RiskFigures {
    double risk = 0;        // |entry - sl|
    double reward_tp1 = 0;  // |tp1 - entry|
    double reward_tp2 = 0;  // |tp2 - entry|
    std::optional<double> risk_reward;  // reward TP2 / risk, 2 decimals; nothing when the risk is zero
    // The two traded take-profits together earn less than the risk (never with a zero risk).
    bool poor() const { return risk != 0 && reward_tp1 + reward_tp2 < risk; }
};

RiskFigures _risk_figures(double entry, double sl, const tp_optimizer::TakeProfits& tp);

// The probability thresholds, the SMA20 filter on M1, the M5 consensus and the live-bid check,
// in that order, on the pipeline's base result (status "below_threshold" with the four keys).
// The refusal, printed, or nothing when the setup passes them all.
std::optional<scan::ScanResult> _apply_signal_gates(const scan::ScanResult& base, const core::BarFrame& m1,
                                                    const std::vector<module_score::ModuleHit>& hits, double sl,
                                                    PipelineTrace* trace = nullptr);

}  // namespace solvane::auto_signal_runner_scalp
