// Per-timeframe analysis: the last bar's price and indicators plus one label from each
// structure and zone detector, built from the closed bars of one timeframe.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/bar_frame.h"
#include "terminal/config.h"

namespace solvane::analysis_engine {

// One timeframe's analysis. Built afresh in every cycle, never stored.
//
// The six numbers are the last bar's values rounded to 2 decimals (ties to even, core::round_to).
// An indicator whose window the table cannot fill yet (fewer bars than its warm-up, see
// indicators.h) is NaN here; `close` is always a number. Writers of JSON forms print NaN as null.
//
// The seven labels are the detectors' text codes, compared literally by their readers:
//   trend       "BULLISH", "BEARISH", "RANGE", "UNKNOWN"
//   bos         "BULLISH_BOS", "BEARISH_BOS", "NONE"
//   choch       "BULLISH", "BEARISH", "NONE"
//   orderblock  "BULLISH", "BEARISH", "NONE"
//   fvg         "BULLISH", "BEARISH", "NONE"
//   liquidity   "BUY_SIDE", "SELL_SIDE", "NONE"
//   premium     "PREMIUM", "DISCOUNT", "NONE"
struct TimeframeAnalysis {
    double close = 0.0;
    double ema20 = 0.0;
    double ema50 = 0.0;
    double rsi14 = 0.0;
    double atr14 = 0.0;
    double adx14 = 0.0;
    std::string trend;
    std::string bos;
    std::string choch;
    std::string orderblock;
    std::string fvg;
    std::string liquidity;
    std::string premium;

    // Field-wise equality; NaN numbers compare unequal, as doubles do.
    bool operator==(const TimeframeAnalysis&) const = default;
};

// A timeframe set as the bar loader delivers it: timeframe key -> closed bars, in loading order.
using TimeframeBars = std::vector<std::pair<std::string, core::BarFrame>>;

// Timeframe key -> analysis, in the order of the input set.
using TimeframeAnalyses = std::vector<std::pair<std::string, TimeframeAnalysis>>;

// Analyses one timeframe's closed bars (at least one bar). Runs indicators, swings (with
// `swing_length` untested bars at each end; by default the market setting config::SWING_LENGTH),
// structure labels, trend, BOS, CHoCH, order blocks, fair value gaps, liquidity sweeps and
// premium/discount; `bars` is never changed. Throws std::invalid_argument on an empty table.
//
// Works in place without allocating: the indicators' recursions run side by side in one pass
// (each with its own operations in their own order, so every value is bit for bit the column
// value), the swing sequence is walked once for trend, BOS, structure, CHoCH and zone, and the
// bar detectors are read from the newest bar back to the first one they flag.
TimeframeAnalysis analyze_timeframe(core::BarView bars, int swing_length = config::SWING_LENGTH);

// The same record built the long way: every engine adds its whole column to a working copy of the
// bars and the labels are read from the columns. What analyze_timeframe is checked against.
TimeframeAnalysis analyze_timeframe_by_columns(const core::BarFrame& bars, int swing_length = config::SWING_LENGTH);

// Equal field by field, numbers bit for bit (a NaN equals a NaN).
bool same_record(const TimeframeAnalysis& a, const TimeframeAnalysis& b);

// Whether the checking mode is on: the environment variable SOLVANE_CHECK_ANALYSIS set to 1 when
// the process first asks. In it every record the cache gives, and every prepared entry table
// the scan builds, is compared with its long-way recomputation, and a difference stops the
// process at once (message on standard error, abort).
bool checking_mode();
[[noreturn]] void check_failed(const std::string& what);

// The analyses of one scan cycle's timeframes, kept between cycles: a timeframe whose prices
// (open, high, low, close, bit for bit) and swing length are those of its previous call gets
// the record built then (the analysis reads nothing else), any other is analysed afresh. The
// kept copies reuse their storage.
//
// Bars read in place from columns that never change while `holder` is kept (a terminal's own,
// mt5::RateColumns) are known by where they lie: the cache keeps the holder, so the same rows of
// the same columns are the same prices without comparing them.
class AnalysisCache {
public:
    // The reference stays valid until the next call on the same slot.
    const TimeframeAnalysis& analyze(std::size_t slot, core::BarView bars, int swing_length = config::SWING_LENGTH,
                                     const std::shared_ptr<const void>& holder = nullptr);
    std::size_t fresh_analyses() const { return fresh_; }  // how many were built afresh so far

private:
    struct Entry {
        bool valid = false;
        int swing_length = 0;
        std::vector<double> open, high, low, close;  // when kept as a copy
        std::shared_ptr<const void> holder;           // when kept by place: the columns' holder
        core::BarView place;
        TimeframeAnalysis record;
    };
    std::deque<Entry> entries_;  // records stay in place as slots are added
    std::size_t fresh_ = 0;
};

// Analyses of bars read in place, kept across scans: the runs of a sweep over one history read the
// same rows of the same columns cycle after cycle, whatever their settings. Once installed
// (share_analyses), every AnalysisCache looks a place-kept analysis up here before building it, and
// keeps what it builds (up to `max_entries`); the columns' holders are kept alive with it.
class SharedAnalyses {
public:
    explicit SharedAnalyses(std::size_t max_entries = 400'000) : max_entries_(max_entries) {}
    std::optional<TimeframeAnalysis> find(const std::shared_ptr<const void>& holder, core::BarView bars,
                                          int swing_length) const;
    void keep(const std::shared_ptr<const void>& holder, core::BarView bars, int swing_length,
              const TimeframeAnalysis& record);
    std::size_t size() const;

private:
    struct Key {
        const void* holder;
        const double* first;
        std::size_t count;
        int swing_length;
        bool operator<(const Key& o) const {
            return std::tie(holder, first, count, swing_length) < std::tie(o.holder, o.first, o.count, o.swing_length);
        }
    };
    std::size_t max_entries_;
    mutable std::mutex mutex_;
    std::map<Key, TimeframeAnalysis> records_;
    std::map<const void*, std::shared_ptr<const void>> holders_;
};
// Installs `shared` for this process (none: each cache alone, the default); returns the previous one.
std::shared_ptr<SharedAnalyses> share_analyses(std::shared_ptr<SharedAnalyses> shared);

// Runs analyze_timeframe on every table of a loaded timeframe set, in the set's order.
TimeframeAnalyses analyze_all_timeframes(const TimeframeBars& frames, int swing_length = config::SWING_LENGTH);

// Loads D1, H4, H1, M15 and M5 from the terminal (multi_timeframe::load_all_timeframes; its first
// failure propagates) and analyses each with the market's swing length. The scan cycle does not
// use this; it analyses the timeframes it loads itself.
TimeframeAnalyses analyze_all_timeframes();

}  // namespace solvane::analysis_engine
