// Entry optimizer: candidate entry prices at the edges of the newest order block and the newest
// fair value gap of the signal's direction, each scored on five criteria, best first.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "analysis/analysis_engine.h"
#include "analysis/analysis_frame.h"
#include "core/bar_frame.h"
#include "core/json_form.h"

namespace solvane::entry_optimizer {

// How many of the last bars are searched for zones.
inline constexpr std::size_t DEFAULT_LOOKBACK = 40;

// Weights of the entry score.
inline constexpr double OB_WEIGHT = 0.3;
inline constexpr double FVG_WEIGHT = 0.2;
inline constexpr double LIQUIDITY_WEIGHT = 0.2;
inline constexpr double EMA_WEIGHT = 0.15;
inline constexpr double DISCOUNT_WEIGHT = 0.15;

// A price zone: its two edges (2 decimals, ties to even) and the position of the bar it belongs
// to in the table it was found in.
struct Zone {
    double low = 0.0;
    double high = 0.0;
    std::size_t position = 0;

    friend bool operator==(const Zone&, const Zone&) = default;
};

// One scored entry.
struct EntryCandidate {
    double entry_price = 0.0;   // candidate price, 2 decimals
    double zone_low = 0.0;      // lower edge of the entry zone, 2 decimals
    double zone_high = 0.0;     // upper edge of the entry zone (the entry price), 2 decimals
    double ob_score = 0.0;      // distance score against the newest order block, 0..100 (1 decimal); 50 without one
    double fvg_score = 0.0;     // distance score against the newest gap, 0..100 (1 decimal); 50 without one
    int ema_score = 0;          // 90, 70 or 40
    int liquidity_score = 0;    // 95, 75, 55; 50 without a swing point
    int discount_score = 0;     // 90 or 45
    double entry_score = 0.0;   // weighted sum, 1 decimal

    friend bool operator==(const EntryCandidate&, const EntryCandidate&) = default;
};

// Keys in field order.
core::Json to_json(const EntryCandidate& candidate);
core::Json to_json(const std::vector<EntryCandidate>& candidates);
// The same forms written in place.
void write_json(core::JsonLine& out, const EntryCandidate& candidate);
void write_json(core::JsonLine& out, const std::vector<EntryCandidate>& candidates);

// A copy of the bars with SwingHigh/SwingLow, BullOB/BearOB and Zone (premium/discount) added.
// The scan passes its M1 bars here.
analysis_frame::AnalysisFrame prepare_m5(const core::BarFrame& bars);
// The same table built in `frame`, whose storage is reused (its other columns are left as they are).
void prepare_m5_into(analysis_frame::AnalysisFrame& frame, core::BarView bars);

// Three-bar gaps whose middle bar lies within the last `lookback` bars (and is not the last bar),
// newest first. "BUY": the after-bar's low strictly above the before-bar's high, zone (before
// high, after low); "SELL": the after-bar's high strictly below the before-bar's low, zone (after
// high, before low). Any other direction finds nothing. Reads only high and low.
std::vector<Zone> find_fvg_zones(const core::BarFrame& bars, std::string_view direction,
                                 std::size_t lookback = DEFAULT_LOOKBACK);
std::vector<Zone> find_fvg_zones(const analysis_frame::AnalysisFrame& frame, std::string_view direction,
                                 std::size_t lookback = DEFAULT_LOOKBACK);

// Bars marked BullOB ("BUY") or BearOB (any other direction) within the last `lookback` bars, as
// zones (low, high), newest first; empty when the table has no such column.
std::vector<Zone> find_ob_zones(const analysis_frame::AnalysisFrame& frame, std::string_view direction,
                                std::size_t lookback = DEFAULT_LOOKBACK);

// The scored candidates of `direction` ("BUY" or "SELL") on the prepared table `df`, highest
// entry_score first (stable among equal scores, gathered as order block low, order block high,
// gap low, gap high, each price once). `m5_data` is the analysis record of the same timeframe
// (close, ema20, ema50, atr14, premium are read). Empty when there is no zone.
std::vector<EntryCandidate> find_entry_candidates(const analysis_frame::AnalysisFrame& df, std::string_view direction,
                                                  const analysis_engine::TimeframeAnalysis& m5_data);

// The first candidate, or nothing for an empty list.
std::optional<EntryCandidate> pick_best_entry(const std::vector<EntryCandidate>& candidates);

}  // namespace solvane::entry_optimizer
