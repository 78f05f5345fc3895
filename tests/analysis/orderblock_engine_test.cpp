#include "analysis/orderblock_engine.h"

#include <gtest/gtest.h>

#include <vector>

#include "analysis_fixtures.h"

namespace solvane::orderblock_engine {
namespace {

using analysis_test::Bar;
using analysis_test::make_bars;

std::vector<bool> flags(const analysis_frame::Flags& column) { return {column.begin(), column.end()}; }

TEST(DetectOrderBlocks, MarksBarsTwoThroughNMinusThreeOnly) {
    const std::vector<Bar> rows = {
        {10, 11, 9, 10},
        {10, 11, 9, 9.5},   // closes down and bar 2 breaks its high, but bar 1 is never tested
        {10, 12, 9, 9.5},   // closes down, bar 3 breaks its high: bullish order block
        {10, 13, 9, 11},    // closes up, bar 4 breaks its low: bearish order block
        {10, 12, 8, 10},    // close equal to open: neither
        {10, 12.5, 8, 9},   // closes down at n-2 and bar 6 breaks its high: not tested
        {10, 14, 8, 11},
    };
    const auto frame = detect_order_blocks(analysis_frame::AnalysisFrame(make_bars(rows)));
    EXPECT_EQ(flags(*frame.BullOB), (std::vector<bool>{false, false, true, false, false, false, false}));
    EXPECT_EQ(flags(*frame.BearOB), (std::vector<bool>{false, false, false, true, false, false, false}));
    EXPECT_EQ(get_last_orderblock(frame), "BEARISH");
}

TEST(DetectOrderBlocks, BreakMustBeStrict) {
    const std::vector<Bar> rows = {
        {10, 11, 9, 10}, {10, 11, 9, 10}, {10, 12, 9, 9.5}, {10, 12, 9, 11}, {10, 11, 9, 10}, {10, 11, 9, 10},
    };
    const auto frame = detect_order_blocks(analysis_frame::AnalysisFrame(make_bars(rows)));
    EXPECT_EQ(get_last_orderblock(frame), "NONE");  // bar 3 only equals bar 2's high; bar 4 equals bar 3's low
}

TEST(DetectOrderBlocks, LatestBlockWinsHoweverOld) {
    const std::vector<Bar> rows = {
        {10, 11, 9, 10}, {10, 11, 9, 10}, {10, 11, 9, 11}, {10, 11, 8, 10}, {10, 11, 9, 9}, {10, 12, 9, 10},
        {10, 11, 9, 10}, {10, 11, 9, 10}, {10, 11, 9, 10}, {10, 11, 9, 10},
    };
    const auto frame = detect_order_blocks(analysis_frame::AnalysisFrame(make_bars(rows)));
    EXPECT_TRUE((*frame.BearOB)[2]);
    EXPECT_TRUE((*frame.BullOB)[4]);
    EXPECT_EQ(get_last_orderblock(frame), "BULLISH");
}

TEST(DetectOrderBlocks, FewerThanFiveBarsHaveNone) {
    // Bar 2 closes down and bar 3 breaks its high, but with 4 bars the last tested bar would be 1.
    const std::vector<Bar> rows = {{10, 11, 9, 10}, {10, 11, 9, 10}, {10, 12, 9, 9.5}, {10, 13, 9, 11}};
    const auto frame = detect_order_blocks(analysis_frame::AnalysisFrame(make_bars(rows)));
    EXPECT_EQ(flags(*frame.BullOB), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(get_last_orderblock(frame), "NONE");
    EXPECT_EQ(get_last_orderblock(detect_order_blocks(analysis_frame::AnalysisFrame{})), "NONE");
}

TEST(GetLastOrderblock, TableWithoutTheColumnsIsNone) {
    EXPECT_EQ(get_last_orderblock(analysis_frame::AnalysisFrame(analysis_test::synthetic_bars(50))), "NONE");
}

}  // namespace
}  // namespace solvane::orderblock_engine
