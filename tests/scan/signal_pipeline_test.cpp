/*
 * Checks the scalp signal cycle from two sides. The first tests call _apply_signal_gates, the vote
 * packing and _risk_figures directly on hand-made bars, votes and prices; an empty result from the
 * gates lets the signal go on, a filled one is the refusal to report. The later tests drive
 * run_once over a simulated market and judge it by the returned statuses and the printed lines.
 * Clock, print sink, terminal, process control, weights and take-profit settings are process-wide,
 * so the simulated-market fixture swaps them in SetUp and undoes that in TearDown.
 */
#include "scan/signal_pipeline.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/files.h"
#include "core/numfmt.h"
#include "scan/auto_signal_runner_scalp.h"
#include "scoring/weights_config.h"
#include "sim/sim_terminal.h"
#include "support/environment.h"
#include "support/scan_weights.h"

namespace solvane::auto_signal_runner_scalp {
namespace {

using module_score::ModuleHit;
using solvane::testing::FakeTerminal;

// 40 M1 bars moving steadily up (or down): the last close lies beyond its 20-bar mean.
core::BarFrame steady_bars(double step) {
    // With a step of 0.5 the last close is 2650 + 0.5 * 39 = 2669.5 and the mean of the last 20
    // closes is 2664.75, so a BUY agrees with the trend; with -0.5 the figures are 2630.5 and
    // 2635.25.
    core::BarFrame f;
    for (int i = 0; i < 40; ++i) {
        const double c = 2650 + step * i;
        f.push_back(i * 60, c - step / 2, c + 0.5, c - 0.5, c, 20);
    }
    return f;
}

// Gives `count` votes from different consensus modules plus one "ob" vote. `count` indexes the
// array below, so it must lie between 0 and 4.
std::vector<ModuleHit> m5_votes(const std::string& direction, int count) {
    const char* modules[] = {"bos", "fvg", "choch", "trend"};
    std::vector<ModuleHit> hits;
    for (int i = 0; i < count; ++i) hits.push_back(ModuleHit{modules[i], "M5", direction, 10});
    // Were this vote counted, the two-vote case would reach three and pass, so it proves that the
    // consensus goes by module.
    hits.push_back(ModuleHit{"ob", "M5", direction, 10});  // not one of the consensus modules
    return hits;
}

// The confidence and quality are fixed values that a threshold refusal has to hand back unchanged;
// the status is replaced when another gate refuses.
scan::ScanResult base(const std::string& direction, double probability) {
    scan::ScanResult r = scan::ScanResult::of("below_threshold");
    r.direction = direction;
    r.probability = probability;
    r.confidence = 71.5;
    r.quality = "B";
    return r;
}

// The default bid of 2700 lies well above the 2600 stop-loss the BUY cases use, so the live price
// refuses nothing unless a test moves it.
class SignalGates : public solvane::testing::TerminalTest {
protected:
    void SetUp() override {
        TerminalTest::SetUp();
        terminal->symbols["XAUUSD"] = FakeTerminal::gold("XAUUSD");
        set_bid(2700.0);
    }
    // The ask is kept 0.3 above the bid, which lets a test tell which of the two prices a check
    // reads.
    void set_bid(double bid) { terminal->tick = mt5::Tick{0, bid, bid + 0.3, 0, 0}; }
};

TEST_F(SignalGates, ProbabilityThresholdsAreInclusive) {
    // A null status marks a probability that must pass.
    const struct { double probability; const char* status; } cases[] = {
        {64.9, "below_threshold"}, {65.0, nullptr}, {90.0, nullptr}, {90.1, "filtered_max_probability"},
    };
    for (const auto& c : cases) {
        // Trend, votes and stop-loss all favour the BUY here, so the probability alone can cause a
        // refusal.
        const auto refused = _apply_signal_gates(base("BUY", c.probability), steady_bars(0.5), m5_votes("BUY", 3), 2600.0);
        if (!c.status) {
            EXPECT_FALSE(refused) << c.probability;
            continue;
        }
        // An assertion, not an expectation, because the optional is dereferenced below.
        ASSERT_TRUE(refused) << c.probability;
        auto expected = base("BUY", c.probability);
        expected.status = c.status;
        EXPECT_EQ(*refused, expected);  // all four keys kept
    }
    // The output is not cleared between the rows: the two passing ones print nothing, and 64.9 and
    // 90.1 leave one line each, in that order.
    EXPECT_EQ(lines(), (std::vector<std::string>{"Chưa đạt chuẩn gửi tín hiệu (Probability < ngưỡng).",
                                                 "⚠️  Probability=90.1% vượt ngưỡng an toàn 90% — bỏ qua tín hiệu này."}));
}

TEST_F(SignalGates, FiltersRunInOrderAndOnlyInsideTheThresholds) {
    const struct { double step; int votes; const char* status; } cases[] = {
        {-0.5, 0, "filtered_trend_ma"},     // both filters would refuse: the SMA20 filter speaks first
        {0.5, 2, "filtered_m5_consensus"},
        {0.5, 3, nullptr},
    };
    for (const auto& c : cases) {
        PipelineTrace trace;
        const auto refused = _apply_signal_gates(base("BUY", 70), steady_bars(c.step), m5_votes("BUY", c.votes), 2600.0, &trace);
        // Null is turned into "passed" on both sides, since a string cannot be compared with a
        // null pointer.
        EXPECT_EQ(refused ? refused->status : "passed", c.status ? c.status : "passed");
        if (refused) {
            EXPECT_EQ(refused->probability, 70);
        }
        // The trace shows how far the gates got: the consensus is recorded only once the SMA20
        // filter has passed, and the bid only once the consensus has passed too.
        EXPECT_EQ(trace.contains("m5_consensus"), c.step > 0);
        EXPECT_EQ(trace.contains("bid"), c.status == nullptr);
    }
    // Below the threshold no filter is asked.
    PipelineTrace trace;
    // Falling bars and no votes would fail both filters, so an empty trace shows that the
    // probability ended the check first.
    _apply_signal_gates(base("BUY", 50), steady_bars(-0.5), {}, 2600.0, &trace);
    EXPECT_TRUE(trace.empty());
}

TEST_F(SignalGates, LiveBidBeyondTheStopLossDiscardsTheSignal) {
    // Touching the stop-loss already counts as beyond it: a BUY is dropped at a bid of 2600.0 and
    // kept at 2600.01, a SELL is dropped at 2700.0 and kept at 2699.8.
    const struct { const char* direction; double bid; double sl; bool discarded; } cases[] = {
        {"BUY", 2600.0, 2600.0, true},  {"BUY", 2599.5, 2600.0, true},  {"BUY", 2600.01, 2600.0, false},
        {"SELL", 2700.0, 2700.0, true}, {"SELL", 2700.5, 2700.0, true},
        {"SELL", 2699.8, 2700.0, false},  // the ask (bid + 0.3) is past the stop-loss: only the bid counts
    };
    for (const auto& c : cases) {
        // Drops the lines of the row before, so that the message checked below can only come from
        // this one.
        output->clear();
        set_bid(c.bid);
        // The bars follow the direction; a SELL on rising bars would be refused by the SMA20
        // filter before the bid is looked at.
        const double step = std::string(c.direction) == "BUY" ? 0.5 : -0.5;
        const auto refused = _apply_signal_gates(base(c.direction, 70), steady_bars(step), m5_votes(c.direction, 3), c.sl);
        ASSERT_EQ(refused.has_value(), c.discarded) << c.direction << " " << c.bid;
        if (!c.discarded) continue;
        // Unlike the threshold refusals, this result is built afresh, so probability, confidence
        // and quality must be absent.
        auto expected = scan::ScanResult::of("stale_signal_discarded");
        expected.direction = c.direction;
        EXPECT_EQ(*refused, expected);  // direction only
        EXPECT_EQ(lines().back(), "⚠️  Giá hiện tại (" + core::format_real(c.bid) + ") đã vượt qua SL (" +
                                      core::format_real(c.sl) + ") — có thể do dữ liệu nến bị đơ/cache cũ. Hủy tín hiệu này, chờ quét lại.");
    }
    // A BUY stop-loss of 99999 lies above the bid set before, so only the missing tick can let
    // this signal through.
    terminal->tick.reset();  // no tick: the check is skipped
    EXPECT_FALSE(_apply_signal_gates(base("BUY", 70), steady_bars(0.5), m5_votes("BUY", 3), 99999.0));
}

// A kept vote's votes, packed, come back as they were; one that cannot be packed is kept as it is.
TEST(KeptVote, PackedVotesComeBackAsTheyWere) {
    // Together these votes use seven modules, four timeframes, both directions and both whole and
    // fractional weights.
    const std::vector<ModuleHit> votes{{"trend", "H1", "BUY", 20},  {"bos", "M15", "SELL", module_score::Number(7.5)},
                                       {"choch", "M5", "BUY", 10},  {"ob", "M1", "SELL", 5},
                                       {"fvg", "M1", "BUY", 5},     {"liquidity", "M15", "SELL", 15},
                                       {"premium", "H1", "BUY", module_score::Number(10.0)}};
    SharedScans::Vote vote;
    vote.base.hits = votes;
    // Packing moves the votes out of base.hits, so from here on they must be read through hits().
    vote.pack_hits();
    EXPECT_TRUE(vote.hits_packed);
    EXPECT_TRUE(vote.base.hits.empty());
    // Buffer that the caller lends to hits() for unpacking; it has to outlive the use of the
    // returned list.
    std::vector<ModuleHit> scratch;
    EXPECT_EQ(vote.hits(scratch), votes);
    EXPECT_EQ(core::format_real(vote.hits(scratch)[1].weight.value()), "7.5");

    // Each odd vote differs from a packable one in a single field: the module, the timeframe or
    // the direction.
    for (const ModuleHit& odd : {ModuleHit{"volume", "M1", "BUY", 1}, ModuleHit{"trend", "H4", "BUY", 1},
                                ModuleHit{"trend", "M1", "WAIT", 1}}) {
        SharedScans::Vote kept;
        kept.base.hits = votes;
        // One such vote among seven good ones is enough to leave the whole list unpacked.
        kept.base.hits.push_back(odd);
        kept.pack_hits();
        EXPECT_FALSE(kept.hits_packed) << odd.module << " " << odd.tf << " " << odd.direction;
        // Comparing addresses shows that an unpacked vote hands out its own list and not a copy in
        // the scratch buffer.
        EXPECT_EQ(&kept.hits(scratch), &kept.base.hits);
    }
}

TEST(RiskFigures, RiskRewardAndPoorSetups) {
    // The risk is 1.2 and the second target is 6.0 away, so the ratio is 6.0 / 1.2 = 5.0; the
    // first and third targets, at 3 R and 6 R, do not set it.
    const auto standard = _risk_figures(100.0, 98.8, {103.6, 106.0, 107.2});
    EXPECT_EQ(standard.risk_reward, 5.0);
    EXPECT_FALSE(standard.poor());
    // Entry and stop-loss coincide, so there is no risk to divide by: the ratio stays absent and
    // the setup is not called poor.
    const auto zero = _risk_figures(100.0, 100.0, {100.0, 100.0, 100.0});
    EXPECT_FALSE(zero.risk_reward);
    EXPECT_FALSE(zero.poor());
    // The first two targets bring 0.4 + 0.6 = 1.0 against a risk of 2.0, which makes the setup
    // poor.
    const auto small = _risk_figures(100.0, 98.0, {100.4, 100.6, 100.8});  // 0.2 R and 0.3 R
    EXPECT_TRUE(small.poor());
    EXPECT_EQ(small.risk_reward, 0.3);
    // Mirror of the first case: stop-loss above and targets below the entry must give the same
    // positive ratio.
    const auto sell = _risk_figures(100.0, 101.2, {96.4, 94.0, 92.8});
    EXPECT_EQ(sell.risk_reward, 5.0);
}

// The whole cycle on the simulated terminal's synthetic market, minute after minute.
class PipelineOnSimulatedMarket : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock stands still until a test moves it; 01:30:02 UTC is 08:30:02 at the +7 hour
        // offset.
        clock = std::make_shared<core::ManualClock>(core::make_utc(2026, 12, 15, 1, 30, 2), std::chrono::hours{7});
        previous_clock = core::set_clock(clock);
        output = std::make_shared<core::CaptureSink>();
        previous_sink = core::set_print_sink(output);
        sim_terminal = std::make_shared<sim::SimTerminal>(std::make_shared<sim::SyntheticMarket>(), sim::SimSettings{});
        previous_terminal = mt5::set_terminal(sim_terminal);
        // Shares the terminal object installed above, so process control and terminal calls act on
        // the same simulation.
        previous_processes = process_control::set_process_control(std::make_shared<sim::SimProcessControl>(sim_terminal));
        // The built-in weight table has no M1 entry, so without a weights file the scorers would
        // stop with MissingWeightError.
        solvane::testing::write_scan_weights();
    }
    void TearDown() override {
        // The weights are cached for the process and would otherwise reach the next test.
        weights_config::reset_fixed_weights_for_tests();
        ::unsetenv("SCALP_TP1_RR");
        ::unsetenv("SCALP_TP2_RR");
        // Has to follow the two unsetenv calls, so that the next reading of the settings no longer
        // finds the test's multiples.
        tp_optimizer::reset_tp_settings_for_tests();
        // The saved objects go back in the reverse order of their installation.
        process_control::set_process_control(previous_processes);
        mt5::set_terminal(previous_terminal);
        core::set_print_sink(previous_sink);
        core::set_clock(previous_clock);
        config::SYMBOL = std::string("XAUUSD");
    }
    // Runs cycles a minute apart; stops at the first whose status is `wanted`.
    std::vector<ScanResult> run_cycles(int count, const std::string& wanted = "") {
        std::vector<ScanResult> results;
        for (int i = 0; i < count; ++i) {
            // Cycle i runs at 01:30:02 plus 3 * i minutes, so 200 cycles reach 11:27:02 UTC. The
            // time is counted from the fixed start, so a second call begins again at 01:30:02.
            clock->set_utc(core::make_utc(2026, 12, 15, 1, 30, 2) + std::chrono::minutes{3 * i});
            // After an early stop the sink holds the lines of the last cycle alone, which the
            // callers rely on.
            output->clear();
            results.push_back(run_once());
            if (results.back().status == wanted) break;
        }
        return results;
    }
    // As the first member it is built before the others and destroyed after them.
    solvane::testing::TempWorkdir workdir;
    std::shared_ptr<core::ManualClock> clock;
    std::shared_ptr<core::CaptureSink> output;
    std::shared_ptr<sim::SimTerminal> sim_terminal;
    std::shared_ptr<core::Clock> previous_clock;
    std::shared_ptr<core::PrintSink> previous_sink;
    std::shared_ptr<mt5::Terminal> previous_terminal;
    std::shared_ptr<process_control::ProcessControl> previous_processes;
};

TEST_F(PipelineOnSimulatedMarket, ASignalIsAnnouncedWithItsFourKeys) {
    const auto results = run_cycles(200, "signal_sent");
    ASSERT_EQ(results.back().status, "signal_sent") << "no signal in 200 cycles";
    const auto& r = results.back();
    ASSERT_TRUE(r.direction && r.probability && r.confidence && r.quality);
    EXPECT_GE(*r.probability, 65.0);
    EXPECT_LE(*r.probability, 90.0);
    const auto out = output->lines();
    // Guards the access to the last two lines below.
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out[out.size() - 2], "[SCALP M1] Direction=" + *r.direction + " Probability=" + core::format_real(*r.probability) +
                                       "% Confidence=" + core::format_real(*r.confidence) + "% Quality=" + *r.quality);
    EXPECT_EQ(out.back(), "✅ Đã gửi tín hiệu mới (Auto-trade đang tắt).");
    // The full set of figures exists only once a setup has been scored; the statuses listed here
    // either end the cycle earlier or, for the stale signal, keep the direction alone.
    for (const auto& earlier : results) {
        const bool has_all = earlier.probability.has_value();
        const bool expects_all = earlier.status != "no_setup" && earlier.status != "no_entry" &&
                                 earlier.status != "poor_risk_reward" && earlier.status != "stale_signal_discarded" &&
                                 earlier.status != "outside_trading_window";
        EXPECT_EQ(has_all, expects_all) << earlier.status;
    }
}

TEST_F(PipelineOnSimulatedMarket, SmallTakeProfitMultiplesMakeEverySetupPoor) {
    ::setenv("SCALP_TP1_RR", "0.2", 1);
    ::setenv("SCALP_TP2_RR", "0.3", 1);
    // The settings are cached, so the new multiples count only after this reset. They add up to
    // 0.2 + 0.3 = 0.5 R, below the risk of 1 R.
    tp_optimizer::reset_tp_settings_for_tests();
    const auto results = run_cycles(40);
    int poor = 0;
    for (const auto& r : results) {
        // No status from a later stage may appear, since a setup that is found must end at the
        // risk check.
        EXPECT_TRUE(r.status == "poor_risk_reward" || r.status == "no_setup" || r.status == "no_entry" ||
                    r.status == "outside_trading_window")
            << r.status;
        if (r.status == "poor_risk_reward") {
            ++poor;
            EXPECT_TRUE(r.direction);
            EXPECT_FALSE(r.probability);
        }
    }
    // Without this, 40 cycles that found no setup at all would satisfy the loop above.
    EXPECT_GT(poor, 0);
    // The printed line of such a cycle.
    ASSERT_EQ(run_cycles(40, "poor_risk_reward").back().status, "poor_risk_reward");
    {
        // "⚠️  Tổng lợi nhuận kỳ vọng TP1+TP2 (≈<rewards>) chưa đạt rủi ro (SL≈<risk>) — ...", two decimals each.
        const std::string text = output->lines().back();
        const std::string head = "⚠️  Tổng lợi nhuận kỳ vọng TP1+TP2 (≈", middle = ") chưa đạt rủi ro (SL≈",
                          tail = ") — bỏ qua setup này, chờ quét lại.";
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        ASSERT_EQ(text.rfind(head, 0), 0u) << text;
        const auto mid = text.find(middle);
        ASSERT_NE(mid, std::string::npos) << text;
        ASSERT_EQ(text.substr(text.size() - tail.size()), tail) << text;
        const std::string rewards = text.substr(head.size(), mid - head.size());
        // What remains once head, rewards, middle and tail are taken off is the risk figure.
        const std::string risk = text.substr(mid + middle.size(), text.size() - tail.size() - mid - middle.size());
        for (const std::string& number : {rewards, risk}) {
            // The shortest form is like "0.48"; the length also keeps the index size - 3 below
            // within the text.
            ASSERT_GE(number.size(), 4u) << number;
            EXPECT_EQ(number[number.size() - 3], '.') << number;
            EXPECT_EQ(number.find_first_not_of("0123456789."), std::string::npos) << number;
        }
    }
}

}  // namespace
}  // namespace solvane::auto_signal_runner_scalp
