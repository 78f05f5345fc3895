// The analysis table: a working copy of one timeframe's bars plus the columns that the
// indicator, swing, structure and zone steps add to it.
//
// Every derived column is an std::optional: empty until the step that adds it has run, so
// "the table has no such column" is a value a reader can test. When present, a column has one
// entry per bar (row i is bar position i, oldest first). The caller's BarFrame is never part
// of this: an AnalysisFrame always holds its own copy of the bars.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bar_frame.h"

namespace solvane::analysis_frame {

// Per-bar swing label: "" (none), "HH", "LH", "HL", "LL".
enum class StructureMark : std::uint8_t { None, HH, LH, HL, LL };
// Per-bar change of character: "NONE", "BULLISH", "BEARISH".
enum class ChochMark : std::uint8_t { None, Bullish, Bearish };
// Per-bar liquidity sweep: "NONE", "BUY_SIDE", "SELL_SIDE".
enum class SweepMark : std::uint8_t { None, BuySide, SellSide };
// Per-bar premium/discount position: "NONE", "PREMIUM", "DISCOUNT".
enum class ZoneMark : std::uint8_t { None, Premium, Discount };

std::string_view to_text(StructureMark mark);
std::string_view to_text(ChochMark mark);
std::string_view to_text(SweepMark mark);
std::string_view to_text(ZoneMark mark);

using Values = std::vector<double>;  // NaN where a value cannot be computed yet
using Flags = std::vector<std::uint8_t>;  // 1 = flagged, 0 = not

struct AnalysisFrame {
    core::BarFrame bars;

    // Indicators (indicators::calculate_indicators). NaN during each indicator's warm-up.
    std::optional<Values> EMA20;
    std::optional<Values> EMA50;
    std::optional<Values> RSI14;
    std::optional<Values> ATR14;
    std::optional<Values> ADX14;

    // Swing points (market_structure::find_swings).
    std::optional<Flags> SwingHigh;
    std::optional<Flags> SwingLow;

    // Structure (structure_engine::classify_structure, choch_engine::detect_choch).
    std::optional<std::vector<StructureMark>> Structure;
    std::optional<std::vector<ChochMark>> CHoCH;

    // Zones (orderblock_engine, fvg_engine, liquidity_engine, premium_discount_engine).
    std::optional<Flags> BullOB;
    std::optional<Flags> BearOB;
    std::optional<Flags> BullFVG;
    std::optional<Flags> BearFVG;
    std::optional<std::vector<SweepMark>> Liquidity;
    std::optional<std::vector<ZoneMark>> Zone;

    // Kernel regression (nadaraya_watson::compute; not used by the scan).
    std::optional<Values> yhat1;
    std::optional<Values> yhat2;
    std::optional<Flags> is_bullish;
    std::optional<Flags> is_bearish;
    std::optional<Flags> bullish_change;
    std::optional<Flags> bearish_change;
    std::optional<Flags> bullish_cross;
    std::optional<Flags> bearish_cross;

    AnalysisFrame() = default;
    explicit AnalysisFrame(core::BarFrame bar_table) : bars(std::move(bar_table)) {}

    std::size_t size() const { return bars.size(); }
};

// Throws std::invalid_argument naming the step when a column it needs is missing.
void require_swings(const AnalysisFrame& frame, std::string_view step);

}  // namespace solvane::analysis_frame
