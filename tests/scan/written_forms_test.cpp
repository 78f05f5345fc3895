// What the replay's trace writes in place is, byte for byte, the one-line form of the records'
// trees: every record the pipeline traces, with the values that change their form (integer and
// real weights, absent optionals, non-finite numbers, texts to repair, a module listed twice).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "planning/entry_optimizer.h"
#include "planning/signal_builder.h"
#include "scan/scan_result.h"
#include "scoring/ai_engine.h"
#include "scoring/module_score.h"
#include "scoring/signal_quality.h"

namespace solvane {
namespace {

template <typename T>
std::string written(const T& value) {
    std::string text;
    core::JsonLine out(text);
    write_json(out, value);
    return text;
}

TEST(WrittenForms, EqualTheInlineFormOfTheTrees) {
    using module_score::ModuleHit;
    for (const auto& r : {scan::ScanResult::of("no_setup"),
                          scan::ScanResult{"signal_sent", "BUY", 77.5, 79.0, "B"},
                          scan::ScanResult{"filtered_trend_ma", "SELL", std::nan(""), std::nullopt, "S+"},
                          scan::ScanResult{"error \xFF", std::nullopt, HUGE_VAL, 12.0, std::nullopt}})
        EXPECT_EQ(written(r), core::json_inline(scan::to_json(r)));

    const std::vector<entry_optimizer::EntryCandidate> candidates{
        {4612.8, 4611.45, 4612.8, 90.2, 99.8, 90, 75, 90, 89.0},
        {4612.73, 4611.38, 4612.73, 50.0, std::nan(""), 40, 50, 45, 0.1 + 0.2}};
    EXPECT_EQ(written(candidates), core::json_inline(entry_optimizer::to_json(candidates)));
    EXPECT_EQ(written(std::vector<entry_optimizer::EntryCandidate>{}), "[]");

    const signal_quality::QualityGrade grade{78.5, "B", "★★★"};
    EXPECT_EQ(written(grade), core::json_inline(signal_quality::to_json(grade)));

    ai_engine::BaseProbability base;
    base.buy_probability = 36.2;
    base.sell_probability = 63.8;
    base.confidence = "LOW";
    base.recommendation = "SELL";
    base.reason = {"M15 Bearish (+15)", "M1 Bullish (+5.5)"};
    base.hits = {ModuleHit{"trend", "M15", "SELL", 15}, ModuleHit{"trend", "M1", "BUY", 5.5}};
    // A module listed twice keeps its first place and its last pair, as the tree's keys do.
    base.module_scores = {{"trend", {5, 15}}, {"bos", {10.0, 0}}, {"trend", {7, 8.5}}};
    base.trend_alignment = {50.0, 50.0};
    EXPECT_EQ(written(base), core::json_inline(ai_engine::to_json(base)));
    EXPECT_EQ(written(module_score::ModuleScores{}), "{}");

    signal_builder::TradeSignal signal;
    signal.symbol = "XAUUSD";
    signal.direction = "SELL";
    signal.entry_price = 4612.8;
    signal.sl = 4617.58;
    signal.tp1 = 4598.46;
    signal.tp2 = 4588.9;
    signal.tp3 = 4584.12;
    signal.buy_probability = 22.5;
    signal.sell_probability = 77.5;
    signal.confidence = 79.5;
    signal.quality_tier = "B";
    signal.quality_stars = "★★★";
    signal.reasons = {"H1 Bearish CHoCH (+20)"};
    signal.hits = base.hits;
    signal.time = "09:00";
    EXPECT_EQ(written(signal), core::json_inline(signal_builder::to_json(signal)));
}

}  // namespace
}  // namespace solvane
