// Steps of the signal pipeline that are decisions on values, for the pipeline and its tests.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/analysis_engine.h"
#include "core/bar_frame.h"
#include "planning/entry_optimizer.h"
#include "planning/tp_optimizer.h"
#include "scan/pipeline_trace.h"
#include "scan/scan_result.h"
#include "scoring/ai_engine.h"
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
// The same with the SMA20 filter's answer and the votes given (each asked for only when its
// check's turn comes).
std::optional<scan::ScanResult> _apply_signal_gates(
    const scan::ScanResult& base, const std::function<bool()>& trend_ok,
    const std::function<const std::vector<module_score::ModuleHit>&()>& hits, double sl, PipelineTrace* trace = nullptr);

// Where a scan's bars lie: rows of a terminal's columns that never change while their holder is
// kept (mt5::RateColumns), so the same place is the same bars.
struct BarsPlace {
    const void* holder = nullptr;
    const double* first = nullptr;  // the first row's close
    std::size_t count = 0;
    auto operator<=>(const BarsPlace&) const = default;
};

// What a scan decides from its bars alone, kept across the runs of a sweep over one history. The
// bars of H1, M15, M5 and M1 decide the analyses and, with the weights, the combined vote; the M1
// entry bars decide the entry candidates, the spread, the SMA20 filter and, with the point size,
// the stop-loss. What follows (take-profits, risk figures, probability, gates, the order group)
// depends on the take-profit multiples, the order settings and the account, and every scan works
// it out itself. Installed (share_scans), the pipeline takes what the bars it loaded decide from
// here when it is kept, and keeps what it works out; bars held as copies are never shared, and
// the columns' holders are kept alive with the records. Only for scans that read the same weights
// (one SharedScans per weights table).
class SharedScans {
public:
    // The vote of one set of analysis labels.
    struct Vote {
        module_score::LabelMap trend;  // the trend labels, as the confidence reads them
        // Kept without its reason texts (a text per vote): only a signal reads them, and
        // ai_engine::reasons_of makes them again from the votes. The votes themselves are kept
        // packed (a scorer, a timeframe, a side and a weight in 24 bytes instead of three texts
        // and a weight in 112) when every one of them can be: then `base.hits` is empty.
        ai_engine::BaseProbability base;
        struct PackedHit {
            std::uint8_t scorer = 0;     // in the scorers' order: trend, bos, choch, ob, fvg, liquidity, premium
            std::uint8_t timeframe = 0;  // in multi_timeframe_scalp::SCALP_TIMEFRAMES
            bool buy = false;
            module_score::Weight weight;
        };
        std::vector<PackedHit> packed;
        bool hits_packed = false;
        // The votes: `base.hits`, or the packed ones unpacked into `scratch`.
        const std::vector<module_score::ModuleHit>& hits(std::vector<module_score::ModuleHit>& scratch) const;
        // Packs `base.hits` when every vote can be (see above).
        void pack_hits();
    };
    // The entry on one table of M1 bars, in the vote's direction.
    struct Entry {
        BarsPlace m1;
        std::optional<entry_optimizer::EntryCandidate> best;
        double spread = 0;      // the last bar's spread
        bool trend_ok = false;  // the SMA20 filter (with a best entry)
        double point = 0;       // the point size `sl` was worked out with (with a best entry)
        double sl = 0;
    };
    // What one set of the four timeframes' bars decides.
    struct Decided {
        std::shared_ptr<const Vote> vote;
        analysis_engine::TimeframeAnalysis m1;  // the M1 analysis the entry reads
        mutable std::vector<Entry> entries;     // guarded by the SharedScans' lock
    };
    using Frames = std::array<BarsPlace, 4>;

    explicit SharedScans(std::size_t max_entries = 400'000) : max_entries_(max_entries) {}

    // What `frames` decide, or null; looked for first just after `cursor`, which it then moves past
    // what it found: a run scans in time order, as the kept scans were mostly made, so the next one
    // it asks for lies a few places on, in memory read in order, not at a random place of a large table.
    std::shared_ptr<const Decided> find(const Frames& frames, std::size_t& cursor) const;
    // The vote of the same labels (every label of the four timeframes, in order), or null.
    std::shared_ptr<const Vote> find_vote(const std::string& labels) const;
    void keep_vote(const std::string& labels, std::shared_ptr<const Vote> vote);
    void keep(const Frames& frames, const std::array<std::shared_ptr<const void>, 4>& holders,
              std::shared_ptr<const Decided> decided);
    std::optional<Entry> find_entry(const Decided& decided, const BarsPlace& m1) const;
    void keep_entry(const Decided& decided, const std::shared_ptr<const void>& holder, Entry entry);
    std::size_t size() const;

private:
    // Looked up once per scan among tens of thousands of kept scans: hashed, not a tree walk.
    struct FramesHash {
        std::size_t operator()(const Frames& frames) const noexcept;
    };
    struct Kept {
        std::size_t hash;
        Frames frames;
        std::shared_ptr<const Decided> decided;
    };
    std::size_t max_entries_;
    mutable std::mutex mutex_;
    std::vector<Kept> kept_;                                        // in the order kept
    std::unordered_map<Frames, std::size_t, FramesHash> decided_;  // -> its place in kept_
    std::unordered_map<std::string, std::shared_ptr<const Vote>> votes_;
    std::map<const void*, std::shared_ptr<const void>> holders_;
};
// Installs `shared` for this process (none: every scan works everything out, the default);
// returns the previous one.
std::shared_ptr<SharedScans> share_scans(std::shared_ptr<SharedScans> shared);

}  // namespace solvane::auto_signal_runner_scalp
