// The seven module scorers and the scoring rule they share.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scoring/bos_score.h"
#include "scoring/choch_score.h"
#include "scoring/fvg_score.h"
#include "scoring/liquidity_score.h"
#include "scoring/ob_score.h"
#include "scoring/premium_score.h"
#include "scoring/trend_score.h"
#include "scoring/weights_fixture.h"

namespace solvane::module_score {
namespace {

using scoring_test::all_timeframes;
using Strings = std::vector<std::string>;

// Adds no SetUp of its own: each test writes the weights it needs, or none when it wants the
// built-in table.
class ModuleScorersTest : public scoring_test::WeightsFileTest {};

TEST_F(ModuleScorersTest, EachScorerVotesOnItsOwnLabelsWithItsOwnTexts) {
    write_scan_weights();
    // The scorers share one signature, so a plain function pointer can stand for any of them. For
    // trend, H1 and M1 give 20 + 5 = 25 to BUY and M5 gives 10 to SELL; bos has lighter weights
    // and ends at 20 and 5.
    const struct {
        ModuleScore (*scorer)(const LabelMap&);
        const char* module;
        const char* buy_label;
        const char* sell_label;
        Strings reasons;  // H1 buy, M5 sell, M1 buy
        int buy;
        int sell;
    } cases[] = {
        {trend_score::calculate_trend_score, "trend", "BULLISH", "BEARISH",
         {"H1 Bullish (+20)", "M5 Bearish (+10)", "M1 Bullish (+5)"}, 25, 10},
        {bos_score::calculate_bos_score, "bos", "BULLISH_BOS", "BEARISH_BOS",
         {"H1 Bullish BOS (+15)", "M5 Bearish BOS (+5)", "M1 Bullish BOS (+5)"}, 20, 5},
        {choch_score::calculate_choch_score, "choch", "BULLISH", "BEARISH",
         {"H1 Bullish CHoCH (+20)", "M5 Bearish CHoCH (+10)", "M1 Bullish CHoCH (+5)"}, 25, 10},
        {ob_score::calculate_ob_score, "ob", "BULLISH", "BEARISH",
         {"H1 Bullish Order Block (+20)", "M5 Bearish Order Block (+10)", "M1 Bullish Order Block (+5)"}, 25, 10},
        {fvg_score::calculate_fvg_score, "fvg", "BULLISH", "BEARISH",
         {"H1 Bullish FVG (+20)", "M5 Bearish FVG (+10)", "M1 Bullish FVG (+5)"}, 25, 10},
        {liquidity_score::calculate_liquidity_score, "liquidity", "SELL_SIDE", "BUY_SIDE",
         {"H1 Sell Side Liquidity Sweep (+20)", "M5 Buy Side Liquidity Sweep (+10)",
          "M1 Sell Side Liquidity Sweep (+5)"},
         25, 10},
        {premium_score::calculate_premium_score, "premium", "DISCOUNT", "PREMIUM",
         {"H1 Discount Zone (+20)", "M5 Premium Zone (+10)", "M1 Discount Zone (+5)"}, 25, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        // M15 is present but neutral, so three votes are expected from four labels.
        const ModuleScore score =
            c.scorer({{"H1", c.buy_label}, {"M15", "NONE"}, {"M5", c.sell_label}, {"M1", c.buy_label}});
        EXPECT_EQ(score.buy, Number(c.buy));
        EXPECT_EQ(score.sell, Number(c.sell));
        EXPECT_EQ(score.reason, c.reasons);
        ASSERT_EQ(score.hits.size(), 3u);
        // The expected weight is copied from the result, so this line checks module, timeframe and
        // direction only; the H1 and M5 weights are covered by the sums and the reason texts.
        EXPECT_EQ(score.hits[0], (ModuleHit{c.module, "H1", "BUY", score.hits[0].weight}));
        EXPECT_EQ(score.hits[1], (ModuleHit{c.module, "M5", "SELL", score.hits[1].weight}));
        EXPECT_EQ(score.hits[2], (ModuleHit{c.module, "M1", "BUY", Weight(5)}));
    }
}

TEST_F(ModuleScorersTest, TrendVotesFollowTheTimeframeOrderAndSkipRangeAndUnknown) {
    write_scan_weights();
    // The two labels without a direction lie between and after the voting ones, so the remaining
    // votes must close up without gaps or zero entries.
    const ModuleScore score = trend_score::calculate_trend_score(
        {{"H1", "BULLISH"}, {"M15", "RANGE"}, {"M5", "BEARISH"}, {"M1", "UNKNOWN"}});
    EXPECT_EQ(score.buy, Number(20));
    EXPECT_EQ(score.sell, Number(10));
    EXPECT_EQ(score.reason, (Strings{"H1 Bullish (+20)", "M5 Bearish (+10)"}));
    EXPECT_EQ(score.hits, (std::vector<ModuleHit>{{"trend", "H1", "BUY", 20}, {"trend", "M5", "SELL", 10}}));
}

TEST_F(ModuleScorersTest, ABuySideSweepVotesSell) {
    write_scan_weights();
    // The label names the side that was swept, and the vote goes against it; on M15 it weighs 15.
    const ModuleScore score = liquidity_score::calculate_liquidity_score(
        {{"H1", "NONE"}, {"M15", "BUY_SIDE"}, {"M5", "NONE"}, {"M1", "NONE"}});
    EXPECT_EQ(score.hits, (std::vector<ModuleHit>{{"liquidity", "M15", "SELL", 15}}));
    EXPECT_EQ(score.sell, Number(15));
    EXPECT_EQ(score.buy, Number(0));
}

TEST_F(ModuleScorersTest, LabelsWithoutADirectionGiveNoVote) {
    // Needed even though no vote is expected, because a timeframe without a weight throws whatever
    // its label is.
    write_scan_weights();
    // Labels are matched exactly: lower case, the empty text and the label of the bos module are
    // as silent as NONE.
    for (const char* label : {"NONE", "RANGE", "UNKNOWN", "bullish", "BULLISH_BOS", ""}) {
        const ModuleScore score = trend_score::calculate_trend_score(all_timeframes(label));
        EXPECT_EQ(score.buy, Number(0)) << label;
        EXPECT_EQ(score.sell, Number(0)) << label;
        EXPECT_TRUE(score.reason.empty()) << label;
        EXPECT_TRUE(score.hits.empty()) << label;
    }
}

TEST_F(ModuleScorersTest, WeightsShowInTheirPlainFormAndZeroStillVotes) {
    // The number forms differ on purpose: a whole zero, a real 10.0 and a fraction. ob has no M5
    // entry here, so its built-in weight of 10 applies.
    write_weights(R"({"bos": {"M1": 0}, "ob": {"H1": 10.0, "M1": 7.5}})");
    const ModuleScore bos = bos_score::calculate_bos_score({{"M1", "BULLISH_BOS"}});
    // A zero weight adds nothing to the sum, yet the vote keeps its reason and its hit.
    EXPECT_EQ(bos.reason, (Strings{"M1 Bullish BOS (+0)"}));
    EXPECT_EQ(bos.hits, (std::vector<ModuleHit>{{"bos", "M1", "BUY", 0}}));
    EXPECT_EQ(bos.buy, Number(0));

    const ModuleScore ob = ob_score::calculate_ob_score({{"H1", "BULLISH"}, {"M5", "BULLISH"}, {"M1", "BULLISH"}});
    // The weight keeps the form it was written in: 10.0 from the file stays "10.0", while the
    // built-in whole number shows as "10".
    EXPECT_EQ(ob.reason,
              (Strings{"H1 Bullish Order Block (+10.0)", "M5 Bullish Order Block (+10)",
                       "M1 Bullish Order Block (+7.5)"}));
    // 10.0 + 10 + 7.5; the sum becomes real as soon as fractional weights take part.
    EXPECT_EQ(ob.buy, Number(27.5));
    EXPECT_EQ(core::json_inline(to_json(ob.hits)),
              R"([{"module": "ob", "tf": "H1", "direction": "BUY", "weight": 10.0}, )"
              R"({"module": "ob", "tf": "M5", "direction": "BUY", "weight": 10}, )"
              R"({"module": "ob", "tf": "M1", "direction": "BUY", "weight": 7.5}])");
}

TEST_F(ModuleScorersTest, ATimeframeWithoutAWeightFailsWithItsKeyWhateverTheLabel) {
    // No weights file: the built-in table has no M1.
    for (const char* label : {"BULLISH", "NONE"}) {
        try {
            // NONE fails just like BULLISH, which shows that the weight is looked up before the
            // label is judged.
            trend_score::calculate_trend_score(all_timeframes(label));
            ADD_FAILURE() << "no error for " << label;
        } catch (const weights_config::MissingWeightError& e) {
            EXPECT_STREQ(e.what(), "'M1'");
        }
    }
    // M1 is not in this map, so its missing weight is never asked for, and D1 and H4 do not raise
    // the error either.
    EXPECT_NO_THROW(trend_score::calculate_trend_score({{"D1", "BULLISH"}, {"H4", "BEARISH"}}));
}

TEST_F(ModuleScorersTest, WeightsAreTakenAtFirstUseAndKeptForTheProcess) {
    write_weights(R"({"fvg": {"M1": 5}})");
    // The first use reads the file and fixes the table.
    EXPECT_EQ(fvg_score::calculate_fvg_score({{"M1", "BULLISH"}}).buy, Number(5));

    write_weights(R"({"fvg": {"M1": 9}})");
    EXPECT_EQ(fvg_score::calculate_fvg_score({{"M1", "BULLISH"}}).buy, Number(5));
    write_weights("not JSON");
    // Even a file that no longer parses goes unnoticed, because it is not opened again while the
    // table is kept.
    EXPECT_EQ(fvg_score::calculate_fvg_score({{"M1", "BULLISH"}}).buy, Number(5));

    write_weights(R"({"fvg": {"M1": 9}})");
    // Only the reset makes the changed file count, so the result moves from 5 to 9.
    weights_config::reset_fixed_weights_for_tests();
    EXPECT_EQ(fvg_score::calculate_fvg_score({{"M1", "BULLISH"}}).buy, Number(9));
}

TEST_F(ModuleScorersTest, ADamagedFileFailsEveryUseUntilRepaired) {
    write_weights(R"({"choch": {"M1": "five"}})");
    EXPECT_THROW(choch_score::calculate_choch_score({{"M1", "BULLISH"}}), weights_config::WeightsFileError);
    // The second call shows that a failed load is not remembered as an empty or built-in table:
    // the file is read and refused again.
    EXPECT_THROW(choch_score::calculate_choch_score({{"M1", "BULLISH"}}), weights_config::WeightsFileError);
    write_weights(R"({"choch": {"M1": 5}})");
    // No reset is needed here, since nothing was cached by the failed attempts.
    EXPECT_EQ(choch_score::calculate_choch_score({{"M1", "BULLISH"}}).buy, Number(5));
}

TEST(ModuleHitForm, ReadsBackWhatItWrites) {
    // One whole and one fractional weight go through the text form and back.
    for (const ModuleHit& hit : {ModuleHit{"trend", "M5", "SELL", 10}, ModuleHit{"premium", "M1", "BUY", 7.5}})
        EXPECT_EQ(module_hit_from_json(core::json_parse(core::json_inline(to_json(hit)))), hit);
    // The weight is missing, and a vote without one must be rejected, not read as zero.
    EXPECT_THROW(module_hit_from_json(core::json_parse(R"({"module": "trend", "tf": "M5", "direction": "BUY"})")),
                 std::invalid_argument);
}

}  // namespace
}  // namespace solvane::module_score
