#include "planning/sl_optimizer.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "planning_fixtures.h"

namespace solvane::sl_optimizer {
namespace {

using planning_test::flat_frame;
using planning_test::set_bar;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// 20 plain bars; the latest swing point (low for BUY, high for SELL) at bar 12 when given, and an
// older, farther one at bar 5 that must never be used.
analysis_frame::AnalysisFrame swing_frame(bool buy, std::optional<double> swing) {
    auto frame = flat_frame(20, 100.2, 99.8);
    if (!swing) return frame;
    auto& flags = buy ? *frame.SwingLow : *frame.SwingHigh;
    if (buy) {
        set_bar(frame, 5, 100.2, 90.0);
        set_bar(frame, 12, 100.2, *swing);
    } else {
        set_bar(frame, 5, 110.0, 99.8);
        set_bar(frame, 12, *swing, 99.8);
    }
    flags[5] = flags[12] = true;
    return frame;
}

TEST(ScalpSwingStopLoss, BoundedBySwingAtrAndSpreadBuffer) {
    struct Case {
        const char* direction;
        std::optional<double> swing;
        double spread_points;
        double point_size;
        double atr;
        double expected;
    };
    const Case cases[] = {
        // entry 100.00, ATR 1.00, 20 points of 0.01: buffer 0.40
        {"BUY", 99.50, 20, 0.01, 1.0, 98.80},           // 0.8 ATR is farther than the swing
        {"BUY", 96.00, 20, 0.01, 1.0, 97.00},           // 3 ATR floor binds
        {"BUY", 100.50, 20, 0.01, 1.0, 98.80},          // swing above the entry changes nothing
        {"BUY", 98.90, 20, 0.01, 1.0, 98.50},           // beyond the swing low
        {"BUY", std::nullopt, 20, 0.01, 1.0, 98.80},    // no swing point
        {"BUY", 99.50, 0, 0.01, 1.0, 99.20},            // no spread, no buffer
        {"BUY", 99.50, 100000, 0.01, 1.0, 97.00},       // huge spread cut at 3 ATR
        {"BUY", std::nullopt, 20, 0.001, 1.0, 99.16},   // broker point 0.001
        {"BUY", std::nullopt, 20, 0.0, 1.0, 99.16},     // no usable point size: 0.001
        {"BUY", std::nullopt, 0, 0.01, 0.0, 100.00},    // zero ATR: on the entry
        {"BUY", 99.50, 20, 0.01, NaN, 100.00},          // ATR not a number: as zero
        {"SELL", 100.50, 20, 0.01, 1.0, 101.20},
        {"SELL", 104.00, 20, 0.01, 1.0, 103.00},
        {"SELL", 99.50, 20, 0.01, 1.0, 101.20},         // swing below the entry changes nothing
        {"SELL", 101.10, 20, 0.01, 1.0, 101.50},
        {"SELL", std::nullopt, 100000, 0.01, 1.0, 103.00},
        {"WAIT", 100.50, 20, 0.01, 1.0, 101.20},        // anything but BUY is handled as SELL
    };
    for (const auto& c : cases) {
        const bool buy = std::string_view(c.direction) == "BUY";
        const auto frame = swing_frame(buy, c.swing);
        EXPECT_EQ(optimize_sl_scalp_swing(c.direction, 100.0, c.atr, frame, c.spread_points, MIN_SL_ATR_MULT,
                                          MAX_SL_ATR_MULT, SCALP_SPREAD_BUFFER_MULT, c.point_size),
                  c.expected)
            << c.direction << " swing " << c.swing.value_or(-1) << " spread " << c.spread_points << " point "
            << c.point_size << " atr " << c.atr;
    }
}

TEST(ScalpSwingStopLoss, DefaultPointSizeAndMissingSwingColumns) {
    auto frame = swing_frame(true, 99.5);
    EXPECT_EQ(optimize_sl_scalp_swing("BUY", 100.0, 1.0, frame, 20), 99.16);  // 0.8 ATR + 20 × 0.001 × 2
    frame.SwingLow.reset();
    frame.SwingHigh.reset();
    EXPECT_EQ(optimize_sl_scalp_swing("BUY", 100.0, 1.0, frame, 0, MIN_SL_ATR_MULT, MAX_SL_ATR_MULT,
                                      SCALP_SPREAD_BUFFER_MULT, 0.01),
              99.20);
    EXPECT_EQ(optimize_sl_scalp_swing("SELL", 100.0, 1.0, frame, 0, MIN_SL_ATR_MULT, MAX_SL_ATR_MULT,
                                      SCALP_SPREAD_BUFFER_MULT, 0.01),
              100.80);
}

TEST(StructureStopLoss, FarthestOfSwingZoneAndAtrPlusHalfAtr) {
    using entry_optimizer::Zone;
    EXPECT_EQ(optimize_sl("BUY", 100.0, swing_frame(true, 99.5), 1.0), 98.70);
    EXPECT_EQ(optimize_sl("BUY", 100.0, swing_frame(true, 99.5), 1.0, Zone{99.0, 99.6, 3}), 98.50);
    EXPECT_EQ(optimize_sl("BUY", 100.0, swing_frame(true, 96.0), 1.0), 97.00);
    EXPECT_EQ(optimize_sl("BUY", 100.0, swing_frame(true, std::nullopt), 1.0), 98.70);
    EXPECT_EQ(optimize_sl("SELL", 100.0, swing_frame(false, 100.5), 1.0, Zone{100.4, 101.0, 3}), 101.50);
    EXPECT_EQ(optimize_sl("SELL", 100.0, swing_frame(false, 104.0), 1.0), 103.00);
}

TEST(AtrStopLoss, EntryMinusOrPlusAtrMultiple) {
    EXPECT_EQ(optimize_sl_atr("BUY", 100.0, 1.234), 98.77);
    EXPECT_EQ(optimize_sl_atr("SELL", 100.0, 1.234, 2.0), 102.47);
}

}  // namespace
}  // namespace solvane::sl_optimizer
