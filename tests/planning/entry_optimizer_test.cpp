/*
 * Checks how entry prices are proposed and scored, from zones found in hand-built bars to the one
 * best candidate. Most tests shape a flat frame with set_bar, flag order blocks or swing points by
 * hand, and pass it with an analysis record to find_entry_candidates. Zone edges become entry
 * prices, which are scored and sorted so that pick_best_entry can take the first. The zone finders
 * are also tested alone, and the last test lets prepare_m5 compute the columns that the others set
 * by hand.
 */
#include "planning/entry_optimizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <ostream>

#include "core/json_form.h"
#include "planning_fixtures.h"

namespace solvane::entry_optimizer {

// GoogleTest finds PrintTo through the namespace of the argument's type, so the overloads must
// stay outside the unnamed namespace below. Without them a failed comparison would not print
// readable fields.
void PrintTo(const Zone& z, std::ostream* os) { *os << "(" << z.low << ", " << z.high << ", @" << z.position << ")"; }
void PrintTo(const EntryCandidate& c, std::ostream* os) { *os << core::json_inline(to_json(c)); }

namespace {

using planning_test::analysis_record;
using planning_test::flat_frame;
using planning_test::set_bar;

// Newest bullish order block (100.00, 100.10) at bar 44 of 50, no gap, last swing low 99.97.
analysis_frame::AnalysisFrame order_block_frame() {
    auto frame = flat_frame(50);
    // The arguments of set_bar are high, then low. The bar is flagged in both order block columns,
    // so the same frame serves BUY and SELL tests.
    set_bar(frame, 44, 100.10, 100.00);
    (*frame.BullOB)[44] = true;
    (*frame.BearOB)[44] = true;
    // This low lies 0.03 % under 100.00 but 0.13 % under 100.10, which puts the two edges into
    // different liquidity bands.
    set_bar(frame, 40, 100.5, 99.97);
    (*frame.SwingLow)[40] = true;
    (*frame.SwingHigh)[40] = true;
    return frame;
}

TEST(EntryCandidates, BuyOrderBlockEdgesScoredAndSortedBestFirst) {
    // The arguments are close, the 20 and 50 averages, the ATR and the premium label. Both edges
    // lie 0.05 from the block's midpoint 100.05, which is 0.1 ATR, and each ATR of distance costs
    // 20 points, hence 98. With no gap, fvg_score stays at a neutral 50. The zone reaches 0.3 ATR,
    // or 0.15, below the entry. The liquidity scores differ by 20 points and the totals by 4.0, so
    // liquidity weighs a fifth.
    const auto record = analysis_record(100.50, 100.30, 100.20, 0.5, "DISCOUNT");
    const auto candidates = find_entry_candidates(order_block_frame(), "BUY", record);

    const std::vector<EntryCandidate> expected{
        {100.00, 99.85, 100.00, 98.0, 50.0, 90, 95, 90, 85.4},
        {100.10, 99.95, 100.10, 98.0, 50.0, 90, 75, 90, 81.4},
    };
    EXPECT_EQ(candidates, expected);
    EXPECT_EQ(pick_best_entry(candidates), expected.front());
}

TEST(EntryCandidates, NoZoneOfTheDirectionGivesNoCandidate) {
    auto frame = flat_frame(50);
    (*frame.BearOB)[44] = true;  // only the other direction
    const auto candidates = find_entry_candidates(frame, "BUY", analysis_record(100, 100, 100, 0.5, "DISCOUNT"));
    EXPECT_TRUE(candidates.empty());
    // No candidates is a normal outcome, given as an empty optional and not as an error.
    EXPECT_EQ(pick_best_entry(candidates), std::nullopt);
}

TEST(EntryCandidates, PriceSharedByOrderBlockAndGapCountsOnce) {
    auto frame = order_block_frame();
    set_bar(frame, 46, 99.6, 99.0);
    // The gap runs from the high of bar 46 to the low of bar 48, and its position is the middle
    // bar, 47.
    set_bar(frame, 48, 100.6, 100.00);  // gap (99.60, 100.00), its high equal to the order block's low
    ASSERT_EQ(find_fvg_zones(frame, "BUY"), (std::vector<Zone>{{99.6, 100.0, 47}}));

    const auto candidates = find_entry_candidates(frame, "BUY", analysis_record(100.5, 100.3, 100.2, 0.5, "DISCOUNT"));
    std::vector<double> prices;
    for (const auto& c : candidates) prices.push_back(c.entry_price);
    // Two zones have four edges, but 100.00 occurs twice and must give one candidate. The order
    // depends on scores, which is not the point here.
    EXPECT_THAT(prices, ::testing::UnorderedElementsAre(100.00, 100.10, 99.60));
}

TEST(EntryCandidates, DistanceScoresFromZoneMidpointInAtrUnits) {
    // Order block (99, 101), gap (100, 105).
    auto frame = flat_frame(50, 101.0, 99.0);
    (*frame.BullOB)[40] = true;
    set_bar(frame, 46, 100.0, 98.0);
    set_bar(frame, 48, 106.0, 105.0);
    ASSERT_EQ(find_fvg_zones(frame, "BUY"), (std::vector<Zone>{{100.0, 105.0, 47}}));

    // Indexing by price makes the checks independent of the sort order. Each pair holds the order
    // block score first, then the gap score.
    const auto scores = [&](double atr) {
        std::map<double, std::pair<double, double>> by_price;
        for (const auto& c : find_entry_candidates(frame, "BUY", analysis_record(100, 100, 100, atr, "NONE"))) {
            by_price[c.entry_price] = {c.ob_score, c.fvg_score};
        }
        return by_price;
    };
    const auto with_atr = scores(1.0);
    EXPECT_EQ(with_atr.at(100.0).first, 100.0);  // on the order block's midpoint
    EXPECT_EQ(with_atr.at(105.0).first, 0.0);    // 5 ATR away
    EXPECT_EQ(with_atr.at(99.0).second, 30.0);   // 3.5 ATR from the gap's midpoint 102.5
    // 101 is 1.5 ATR from 102.5, and 100 - 20 x 1.5 = 70.
    EXPECT_EQ(with_atr.at(101.0).second, 70.0);

    // Distances cannot be measured in units of a zero or NaN ATR, so both scores fall back to 50
    // for every price, even for one on a midpoint.
    for (const double atr : {0.0, std::numeric_limits<double>::quiet_NaN()}) {
        for (const auto& [price, pair] : scores(atr)) {
            EXPECT_EQ(pair, std::make_pair(50.0, 50.0)) << "atr " << atr << " price " << price;
        }
        const auto best = find_entry_candidates(frame, "BUY", analysis_record(100, 100, 100, atr, "NONE")).front();
        // The zone width has a different fallback: it is 0.3, the same as for an ATR of 1.0, so
        // the zone does not collapse or become NaN.
        EXPECT_NEAR(best.entry_price - best.zone_low, 0.3, 1e-9) << "atr " << atr;
    }
}

TEST(EntryCandidates, LiquidityScoreBandsByDistanceToLastSwingLow) {
    // Distance is taken as a percentage of the entry price, here 2000, so 1.0 is 0.05 %. A
    // distance exactly on a limit belongs to the farther, lower-scored band.
    struct Case {
        std::optional<double> swing_low;
        int score;
    };
    const Case cases[] = {
        {1999.5, 95},  // 0.025 %
        {1999.0, 75},  // exactly 0.05 %
        {1997.0, 55},  // exactly 0.15 %
        {std::nullopt, 50},
    };
    for (const auto& c : cases) {
        auto frame = flat_frame(50, 2001.0, 1999.8);
        set_bar(frame, 44, 2000.5, 2000.0);
        (*frame.BullOB)[44] = true;
        // Without a value neither swing point is set, so the frame has none at all and the score
        // is the neutral 50.
        if (c.swing_low) {
            // At 1980 this one is 1 % away. It comes first in time, so a search from the front
            // would pick it by mistake.
            set_bar(frame, 30, 1999.0, 1980.0);  // an older swing low that must not be used
            (*frame.SwingLow)[30] = true;
            set_bar(frame, 35, 2001.0, *c.swing_low);
            (*frame.SwingLow)[35] = true;
        }
        const auto candidates = find_entry_candidates(frame, "BUY", analysis_record(2000, 2000, 2000, 1.0, "NONE"));
        // The block's other edge, 2000.5, is a candidate too and may sort first, so the entry is
        // looked up by price.
        const auto at_low = std::find_if(candidates.begin(), candidates.end(),
                                         [](const EntryCandidate& e) { return e.entry_price == 2000.0; });
        ASSERT_NE(at_low, candidates.end());
        EXPECT_EQ(at_low->liquidity_score, c.score) << "swing low " << c.swing_low.value_or(0);
    }
}

TEST(EntryCandidates, EmaAndDiscountScoresFollowTheDirection) {
    // The EMA score is 90 when close, 20 and 50 averages are in full order for the direction, 70
    // when only the averages are, and 40 when they are not. The discount score is 90 for BUY in
    // DISCOUNT or SELL in PREMIUM, otherwise 45.
    struct Case {
        const char* direction;
        double close, ema20, ema50;
        const char* premium;
        int ema_score, discount_score;
    };
    const Case cases[] = {
        {"BUY", 101, 100.5, 100, "DISCOUNT", 90, 90},
        {"BUY", 100, 100.5, 100, "PREMIUM", 70, 45},
        {"BUY", 101, 100, 100, "NONE", 40, 45},  // equal averages are not a trend
        {"SELL", 99, 99.5, 100, "PREMIUM", 90, 90},
        {"SELL", 100, 99.5, 100, "DISCOUNT", 70, 45},
        {"SELL", 99, 100, 100, "NONE", 40, 45},
        {"SELL", 99, 99.5, 100, "premium", 90, 45},  // labels compare exactly
    };
    for (const auto& c : cases) {
        const auto candidates = find_entry_candidates(order_block_frame(), c.direction,
                                                      analysis_record(c.close, c.ema20, c.ema50, 0.5, c.premium));
        ASSERT_FALSE(candidates.empty()) << c.direction;
        // Looking at the first candidate is enough: in this frame both edges share the same EMA
        // and discount scores, as the first test shows.
        EXPECT_EQ(candidates.front().ema_score, c.ema_score) << c.direction << " " << c.close << " " << c.ema20;
        EXPECT_EQ(candidates.front().discount_score, c.discount_score) << c.direction << " " << c.premium;
    }
}

TEST(EntryCandidates, SellZoneLiesBelowTheEntryPrice) {
    auto frame = flat_frame(50);
    set_bar(frame, 44, 101.00, 100.90);
    (*frame.BearOB)[44] = true;
    const auto candidates = find_entry_candidates(frame, "SELL", analysis_record(100, 100, 100, 1.5, "PREMIUM"));
    const auto at_high = std::find_if(candidates.begin(), candidates.end(),
                                      [](const EntryCandidate& e) { return e.entry_price == 101.0; });
    ASSERT_NE(at_high, candidates.end());
    // The zone is 0.3 x 1.5 = 0.45 wide and runs down from the entry, just as for BUY. It is not
    // mirrored for SELL.
    EXPECT_EQ(at_high->zone_low, 100.55);
    EXPECT_EQ(at_high->zone_high, 101.00);
}

TEST(EntryCandidates, EqualScoresKeepGatheringOrder) {
    // Both order block edges in the same liquidity band (no swing point): a tie, low edge first.
    auto frame = order_block_frame();
    (*frame.SwingLow)[40] = false;
    // Clearing the swing flag gives both edges a liquidity score of 50, and both are equally far
    // from the midpoint, so no score separates them.
    const auto candidates = find_entry_candidates(frame, "BUY", analysis_record(100.5, 100.3, 100.2, 0.5, "DISCOUNT"));
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].entry_score, candidates[1].entry_score);
    // The sort must be stable, or the best entry of a tie could change between builds.
    EXPECT_EQ(candidates[0].entry_price, 100.00);
    EXPECT_EQ(candidates[1].entry_price, 100.10);
}

TEST(EntryCandidates, JsonKeysInFieldOrder) {
    const EntryCandidate c{100.0, 99.85, 100.0, 98.0, 50.0, 90, 95, 90, 85.4};
    // The text comparison fixes the key order and the number forms: prices and distance scores
    // print as doubles, such as 100.0, and the band scores as integers, such as 90.
    EXPECT_EQ(core::json_inline(to_json(c)),
              "{\"entry_price\": 100.0, \"zone_low\": 99.85, \"zone_high\": 100.0, \"ob_score\": 98.0, "
              "\"fvg_score\": 50.0, \"ema_score\": 90, \"liquidity_score\": 95, \"discount_score\": 90, "
              "\"entry_score\": 85.4}");
}

TEST(FvgZones, NewestFirstUpToAGapEndingOnTheLastBar) {
    const std::size_t n = 20;
    auto frame = flat_frame(n);  // bars 100.5 / 99.9
    // The low of 100.75 clears the high of 100.5 two bars earlier, which makes a bullish gap
    // between those prices.
    set_bar(frame, n - 1, 101.5, 100.75);  // third bar is the last bar: middle at n - 2
    set_bar(frame, 12, 101.2, 100.8);      // older gap, middle bar 11
    EXPECT_EQ(find_fvg_zones(frame.bars, "BUY"),
              (std::vector<Zone>{{100.5, 100.75, n - 2}, {100.5, 100.8, 11}}));
    // A direction other than BUY or SELL gives no zones and raises no error.
    EXPECT_TRUE(find_fvg_zones(frame.bars, "WAIT").empty());

    auto down = flat_frame(n);
    set_bar(down, 12, 99.7, 99.0);  // high below the low of bar 10
    // For SELL the zone still lists its lower price first: the high of bar 12, then the low of bar
    // 10.
    EXPECT_EQ(find_fvg_zones(down.bars, "SELL"), (std::vector<Zone>{{99.7, 99.9, 11}}));
}

TEST(FvgZones, LookbackCountsMiddleBars) {
    const std::size_t n = 50;
    // With 50 bars and a lookback of 40 the first middle bar allowed is 10, so 9 and 10 test both
    // sides of that limit.
    for (const std::size_t middle : {std::size_t{9}, std::size_t{10}}) {
        auto frame = flat_frame(n);
        set_bar(frame, middle + 1, 102.0, 101.0);
        const auto zones = find_fvg_zones(frame.bars, "BUY", 40);
        EXPECT_EQ(zones.size(), middle >= n - 40 ? 1u : 0u) << "middle bar " << middle;
    }
    // A gap needs three bars, so a shorter frame gives an empty result.
    EXPECT_TRUE(find_fvg_zones(flat_frame(2).bars, "BUY").empty());
}

TEST(ObZones, NewestFirstWithinLookbackFromTheDirectionsColumn) {
    const std::size_t n = 50;
    auto frame = flat_frame(n);
    // With 50 bars, bar 10 is still inside the default lookback and bar 9 just outside, so it is
    // missing from the zones expected below.
    for (const std::size_t i : {9, 10, 30}) (*frame.BullOB)[i] = true;
    // Zone prices are rounded to two decimals: 100.456 becomes 100.46 and 100.004 becomes 100.0.
    set_bar(frame, 30, 100.456, 100.004);
    (*frame.BearOB)[20] = true;

    EXPECT_EQ(find_ob_zones(frame, "BUY"), (std::vector<Zone>{{100.0, 100.46, 30}, {99.9, 100.5, 10}}));
    EXPECT_EQ(find_ob_zones(frame, "SELL"), (std::vector<Zone>{{99.9, 100.5, 20}}));

    // An absent column means that no order blocks are known, which gives an empty list and not a
    // failure.
    frame.BullOB.reset();
    EXPECT_TRUE(find_ob_zones(frame, "BUY").empty());
}

TEST(PrepareM5, AddsDetectorColumnsToACopyAndFindsOrderBlocksBeforeTheLastTwoBars) {
    core::BarFrame bars;
    std::int64_t t = 1'735'689'600;
    const std::size_t n = 30;
    for (std::size_t i = 0; i < n; ++i) bars.push_back(t += 60, 100.0, 100.5, 99.5, 100.0, 20);
    // Makes a bullish order block at bar i: it closes below its open, and the next bar's high of
    // 100.8 breaks its high of 100.5. It writes to bar i + 1, so i may be at most n - 2.
    const auto down_then_break = [&](std::size_t i) {
        bars.open[i] = 100.2;
        bars.close[i] = 99.8;
        bars.high[i + 1] = 100.8;
    };
    down_then_break(20);
    down_then_break(n - 2);  // the last bar breaks it, but the last two bars are never order blocks
    // Taken after the bars are shaped, so the check below sees only what prepare_m5 might change.
    const core::BarFrame original = bars;

    const auto prepared = prepare_m5(bars);
    EXPECT_EQ(bars.high, original.high);
    // The columns are optional and the next checks dereference them, so the test must stop here if
    // one is absent.
    ASSERT_TRUE(prepared.SwingHigh && prepared.SwingLow && prepared.BullOB && prepared.BearOB && prepared.Zone);
    EXPECT_TRUE((*prepared.SwingHigh)[21]);
    // Bar 28 has the same shape as bar 20 but is one of the last two, so only bar 20 gives a zone,
    // spanning its full low to high.
    EXPECT_EQ(find_ob_zones(prepared, "BUY"), (std::vector<Zone>{{99.5, 100.5, 20}}));
}

}  // namespace
}  // namespace solvane::entry_optimizer
