// What one run of the signal pipeline derived, step by step, for replays and inspection, written
// as it is derived in the one-line JSON form.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_form.h"

namespace solvane::auto_signal_runner_scalp {

class PipelineTrace {
public:
    PipelineTrace() {
        members_.reserve(8192);  // a whole cycle's values without growing
        keys_.reserve(24);
    }

    // Starts the value of `key` (a literal) after the values recorded before it; the caller writes
    // exactly one value. Keys come in the order the pipeline reaches them: analyses, base,
    // candidates, entry, spread, point, sl, tp1, tp2, tp3, risk_reward, module_scores_adjusted,
    // probability, confidence, quality, trend_ma, m5_consensus, bid. A key is absent when its step
    // was not reached.
    core::JsonLine record(const char* key) {
        keys_.push_back(key);
        auto line = core::JsonLine::continuing_members(members_);
        line.key(key);
        return line;
    }
    bool contains(std::string_view key) const {
        return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
    }
    bool empty() const { return keys_.empty(); }
    // The recorded values as object members in the one-line form ("\"analyses\": {...}, ...").
    const std::string& members() const { return members_; }

    std::string signal;                  // the TradeSignal in the one-line form when built, else empty
    std::optional<std::string> message;  // its message text

private:
    std::string members_;
    std::vector<std::string_view> keys_;
};

}  // namespace solvane::auto_signal_runner_scalp
