/*
 * Checks how calculate_ai_probability turns the label maps of seven modules into one verdict.
 * Labels become weighted votes, the votes are summed per side, and the rounded shares of the total
 * decide the direction and the confidence word; reasons, votes and module scores are returned
 * beside them. The weights come from a file that is read at first use and then kept, so a test
 * that rewrites the file must also reset the cache. Missing or damaged weights have to stop the
 * vote with an exception and not yield a partial result.
 */
#include "scoring/ai_engine.h"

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

namespace solvane::ai_engine {
namespace {

using scoring_test::all_timeframes;
using Strings = std::vector<std::string>;

// The seven label maps of one scan; an empty map votes nothing.
struct Labels {
    // The order matches the parameters of calculate_ai_probability, and the tests that fill the
    // struct by position depend on it. The empty defaults let a case name only the modules it
    // needs, in this same order.
    LabelMap trend{}, bos{}, choch{}, ob{}, fvg{}, liquidity{}, premium{};
};

BaseProbability probability_of(const Labels& l) {
    return calculate_ai_probability(l.trend, l.bos, l.choch, l.ob, l.fvg, l.liquidity, l.premium);
}

class AiEngineTest : public scoring_test::WeightsFileTest {
protected:
    // The base fixture has to be ready before the weights file is written; that file supplies the
    // M1 weights the scorers ask for.
    void SetUp() override {
        WeightsFileTest::SetUp();
        write_scan_weights();
    }
};

TEST_F(AiEngineTest, NoVoteAtAllWaitsAtFiftyFifty) {
    const Labels none{all_timeframes("RANGE"), all_timeframes("NONE"), all_timeframes("NONE"), all_timeframes("NONE"),
                      all_timeframes("NONE"), all_timeframes("NONE"), all_timeframes("NONE")};
    const BaseProbability base = probability_of(none);
    // The text form is compared because it shows number types: with no votes the probabilities are
    // the whole number 50, while the trend alignment is the real 50.0.
    EXPECT_EQ(core::json_inline(to_json(base)),
              R"({"buy_probability": 50, "sell_probability": 50, "confidence": "LOW", "recommendation": "WAIT", )"
              R"("reason": [], "hits": [], "module_scores": {"trend": {"buy": 0, "sell": 0}, )"
              R"("bos": {"buy": 0, "sell": 0}, "choch": {"buy": 0, "sell": 0}, "ob": {"buy": 0, "sell": 0}, )"
              R"("fvg": {"buy": 0, "sell": 0}, "liquidity": {"buy": 0, "sell": 0}, )"
              R"("premium": {"buy": 0, "sell": 0}}, "trend_alignment": {"buy": 50.0, "sell": 50.0}})");
}

TEST_F(AiEngineTest, VoteSharesGiveProbabilitiesConfidenceWordAndDirection) {
    // In "60/40" trend, choch and ob give 3 * 20 = 60 to BUY, and fvg and the BUY_SIDE sweep give
    // 2 * 20 = 40 to SELL. In "30/70" BUY gets 5 + 20 + 5 and SELL 20 + 20 + 20 + 10. The last row
    // has 5 against 10, so 33.3 and 66.7. The word follows the larger share, whichever side it is
    // on: 66.7 is still LOW, 70 MEDIUM, 80 HIGH and 90 VERY HIGH.
    const struct {
        const char* name;
        Labels labels;
        double buy, sell;
        const char* word;
        const char* recommendation;
    } cases[] = {
        {"60/40",
         {.trend = {{"H1", "BULLISH"}}, .choch = {{"H1", "BULLISH"}}, .ob = {{"H1", "BULLISH"}},
          .fvg = {{"H1", "BEARISH"}}, .liquidity = {{"H1", "BUY_SIDE"}}},
         60.0, 40.0, "LOW", "BUY"},
        {"30/70",
         {.trend = {{"H1", "BEARISH"}}, .bos = {{"M5", "BULLISH_BOS"}}, .choch = {{"H1", "BEARISH"}},
          .ob = {{"H1", "BEARISH"}}, .fvg = {{"H1", "BULLISH"}}, .liquidity = {{"M1", "SELL_SIDE"}},
          .premium = {{"M5", "PREMIUM"}}},
         30.0, 70.0, "MEDIUM", "SELL"},
        {"80/20",
         {.trend = {{"H1", "BULLISH"}}, .choch = {{"H1", "BULLISH"}}, .ob = {{"H1", "BULLISH"}},
          .fvg = {{"H1", "BULLISH"}}, .premium = {{"H1", "PREMIUM"}}},
         80.0, 20.0, "HIGH", "BUY"},
        {"90/10",
         {.trend = {{"H1", "BULLISH"}, {"M15", "BULLISH"}}, .choch = {{"H1", "BULLISH"}, {"M15", "BULLISH"}},
          .ob = {{"H1", "BULLISH"}}, .premium = {{"M5", "PREMIUM"}}},
         90.0, 10.0, "VERY HIGH", "BUY"},
        {"2/3 rounds",
         {.trend = {{"M5", "BEARISH"}}, .premium = {{"M1", "DISCOUNT"}}}, 33.3, 66.7, "LOW", "SELL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BaseProbability base = probability_of(c.labels);
        EXPECT_EQ(base.buy_probability, Number(c.buy));
        EXPECT_EQ(base.sell_probability, Number(c.sell));
        EXPECT_EQ(base.confidence, c.word);
        EXPECT_EQ(base.recommendation, c.recommendation);
    }
}

TEST_F(AiEngineTest, ReasonsHitsAndModuleScoresComeInModuleOrder) {
    // RANGE on H1 gives no vote, so the first entry comes from the M5 trend. BUY collects 15 + 5 =
    // 20 and SELL 10 + 15 = 25, hence 20 / 45 = 44.4 percent.
    const BaseProbability base = probability_of({.trend = {{"H1", "RANGE"}, {"M5", "BEARISH"}},
                                                 .bos = {{"H1", "BULLISH_BOS"}},
                                                 .liquidity = {{"M15", "BUY_SIDE"}},
                                                 .premium = {{"M1", "DISCOUNT"}}});
    EXPECT_EQ(base.reason, (Strings{"M5 Bearish (+10)", "H1 Bullish BOS (+15)", "M15 Buy Side Liquidity Sweep (+15)",
                                    "M1 Discount Zone (+5)"}));
    // The BUY_SIDE sweep appears as a SELL vote: the liquidity label names the side swept, not the
    // direction voted for.
    EXPECT_EQ(base.hits, (std::vector<ModuleHit>{{"trend", "M5", "SELL", 10},
                                                 {"bos", "H1", "BUY", 15},
                                                 {"liquidity", "M15", "SELL", 15},
                                                 {"premium", "M1", "BUY", 5}}));
    // Modules without a vote stay in the list with a zero pair, so it has the same seven entries
    // whatever was voted.
    EXPECT_EQ(base.module_scores, (ModuleScores{{"trend", {0, 10}},
                                                {"bos", {15, 0}},
                                                {"choch", {0, 0}},
                                                {"ob", {0, 0}},
                                                {"fvg", {0, 0}},
                                                {"liquidity", {0, 15}},
                                                {"premium", {5, 0}}}));
    EXPECT_EQ(base.buy_probability, Number(44.4));
    EXPECT_EQ(base.recommendation, "SELL");
}

// The reasons made again from the votes alone are the ones the vote gave, whatever scorer and side.
TEST_F(AiEngineTest, ReasonsAreMadeAgainFromTheVotes) {
    using module_score::ScorerTexts;
    // Three votes per module, with M5 left silent, so that both sides and a gap are covered.
    const auto mixed = [](const ScorerTexts& s) {
        return LabelMap{{"H1", std::string(s.buy_label)}, {"M15", std::string(s.sell_label)}, {"M5", "NONE"},
                        {"M1", std::string(s.buy_label)}};
    };
    const auto sells = [](const ScorerTexts& s) { return all_timeframes(std::string(s.sell_label)); };
    for (const bool flip : {false, true}) {
        const auto pick = [&](const ScorerTexts& s) { return flip ? sells(s) : mixed(s); };
        const BaseProbability base = probability_of(
            {pick(trend_score::SCORER), pick(bos_score::SCORER), pick(choch_score::SCORER), pick(ob_score::SCORER),
             pick(fvg_score::SCORER), pick(liquidity_score::SCORER), pick(premium_score::SCORER)});
        // Seven modules with four SELL votes each make 28; with three votes each they make 21.
        EXPECT_EQ(base.hits.size(), flip ? 28u : 21u);
        // This holds only while the wording can be derived from module, timeframe, direction and
        // weight alone, and in the order of the votes.
        EXPECT_EQ(reasons_of(base.hits), base.reason);
    }
    EXPECT_EQ(reasons_of({}), Strings{});
    // An unknown module has no texts to build a reason from, so it must throw and not be skipped.
    EXPECT_THROW(reasons_of({{"volume", "M1", "BUY", 1}}), std::invalid_argument);
}

TEST_F(AiEngineTest, DirectionIsDecidedOnTheRoundedProbabilities) {
    // The BUY share is 10.00000001 / 20.00000001, about 50.00000002 percent. Compared unrounded it
    // would win as BUY; rounded to 50.0 it is a tie.
    write_weights(R"({"trend": {"H1": 10.00000001}, "fvg": {"H1": 10}})");
    weights_config::reset_fixed_weights_for_tests();
    const BaseProbability base = probability_of({.trend = {{"H1", "BULLISH"}}, .fvg = {{"H1", "BEARISH"}}});
    EXPECT_EQ(base.buy_probability, Number(50.0));
    EXPECT_EQ(base.sell_probability, Number(50.0));
    EXPECT_EQ(base.recommendation, "WAIT");
}

TEST_F(AiEngineTest, TrendAlignmentCountsOnlyBullishAndBearishTimeframes) {
    // RANGE, UNKNOWN and the lower-case "bullish" are left out of the divisor as well: two bullish
    // against one bearish give 66.7 and 33.3, not 50 and 25. With nothing to count the result is
    // an even split.
    const struct {
        LabelMap trend;
        BuySell alignment;
    } cases[] = {
        {{{"H1", "BULLISH"}, {"M15", "RANGE"}, {"M5", "BULLISH"}, {"M1", "BEARISH"}}, {66.7, 33.3}},
        {{{"H1", "BEARISH"}, {"M15", "UNKNOWN"}, {"M5", "bullish"}, {"M1", "RANGE"}}, {0.0, 100.0}},
        {all_timeframes("RANGE"), {50.0, 50.0}},
        {{}, {50.0, 50.0}},
    };
    for (const auto& c : cases) {
        const BaseProbability base = probability_of({.trend = c.trend});
        EXPECT_EQ(base.trend_alignment, c.alignment) << core::json_inline(to_json(base.trend_alignment));
    }
}

TEST_F(AiEngineTest, AMissingM1WeightStopsTheVote) {
    // The bos labels are all NONE on purpose: a missing weight must fail even where no vote would
    // be cast.
    const Labels scan{all_timeframes("BULLISH"),  all_timeframes("NONE"), all_timeframes("NONE"),
                      all_timeframes("NONE"),     all_timeframes("NONE"), all_timeframes("NONE"),
                      all_timeframes("DISCOUNT")};
    // Only the trend module has an M1 weight: trend scores, the BOS scorer after it fails.
    write_weights(R"({"trend": {"M1": 5, "H1": 40}})");
    weights_config::reset_fixed_weights_for_tests();
    // The file gives H1 40 and M1 5; M15 and M5 fall back to the built-in 15 and 10, so the sum is
    // 70.
    EXPECT_EQ(trend_score::calculate_trend_score(scan.trend).buy, Number(70));
    try {
        probability_of(scan);
        ADD_FAILURE() << "no error";
    } catch (const weights_config::MissingWeightError& e) {
        // The message is just the missing key in single quotes.
        EXPECT_STREQ(e.what(), "'M1'");
    }
    // Called directly, the scorer throws the same error, so the engine passes it on as it is.
    EXPECT_THROW(bos_score::calculate_bos_score(scan.bos), weights_config::MissingWeightError);

    // No weights file at all: the trend scorer, the first to run, fails the same way.
    std::filesystem::remove(file_);
    // Drops the cached table; otherwise the weights read before the removal would still be used.
    weights_config::reset_fixed_weights_for_tests();
    EXPECT_THROW(trend_score::calculate_trend_score(scan.trend), weights_config::MissingWeightError);
    EXPECT_THROW(probability_of(scan), weights_config::MissingWeightError);
}

TEST_F(AiEngineTest, ADamagedWeightsFileStopsTheVoteWithItsMessage) {
    // Valid JSON of the wrong shape: a number stands where the module's table of timeframes
    // belongs.
    write_weights("{\"trend\": 5}");
    weights_config::reset_fixed_weights_for_tests();
    try {
        probability_of({.trend = all_timeframes("BULLISH")});
        ADD_FAILURE() << "no error";
    } catch (const weights_config::WeightsFileError& e) {
        // The message must lead the user to the file and to the faulty entry, so both the path and
        // the key are required.
        EXPECT_THAT(e.what(), ::testing::HasSubstr(file_.string()));
        EXPECT_THAT(e.what(), ::testing::HasSubstr("\"trend\""));
    }
}

}  // namespace
}  // namespace solvane::ai_engine
