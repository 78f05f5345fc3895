// Whole scan cycles through the bridge: a console cycle on the synthetic market and a live order
// group followed minute by minute must print, notify and end exactly as they do on the simulated
// terminal directly (the restart of every cycle included).
#include <gtest/gtest.h>

#include "execution/mt5_trading.h"
#include "execution/real_order_manager.h"
#include "records/trade_history.h"
#include "scan/auto_signal_runner_scalp.h"
#include "sim/sim_terminal.h"
#include "support/bridged_terminal.h"
#include "support/environment.h"
#include "support/portable.h"
#include "support/group_signal.h"
#include "support/scan_weights.h"
#include "support/scripted_market.h"
#include "terminal/config.h"
#include "terminal/mt5_data.h"
#include "terminal/terminal_processes.h"

namespace solvane {
namespace {

using solvane::testing::ScriptedPrices;

// Server time hh:mm:ss on 2026-12-15, as UTC.
core::UtcTime at(int hhmm, int second = 0) {
    // minute() works in server time, so the server's offset is taken off to get UTC. The first
    // argument is read as clock digits: at(400, 2) is 04:00:02 on the server.
    return core::UtcTime{std::chrono::seconds{ScriptedPrices::minute(hhmm) - solvane::testing::kServerOffset + second}};
}

// Clock, print sink, notification listener, terminal and process control are process-wide, so
// SetUp keeps what was installed and TearDown puts it back. A test calls run() once per route,
// with a newly built terminal each time, and compares the two transcripts.
class BridgeCycles : public ::testing::Test {
protected:
    void SetUp() override {
        previous_clock = core::set_clock(clock);
        previous_sink = core::set_print_sink(output);
        previous_listener = auto_signal_runner_scalp::set_notification_listener(
            [this](const auto& notice) { texts.push_back(notice.text); });
        previous_terminal = mt5::installed_terminal();
        previous_processes = process_control::set_process_control(nullptr);
        previous_fallback = mt5_data::FALLBACK_TERMINAL_PATH;
        mt5_data::FALLBACK_TERMINAL_PATH = sim::SIM_TERMINAL_EXECUTABLE;
        auto_signal_runner_scalp::_force_scan_requested = false;
    }
    void TearDown() override {
        mt5_trading::AUTO_TRADE_ENABLED = false;
        weights_config::reset_fixed_weights_for_tests();
        mt5_data::FALLBACK_TERMINAL_PATH = previous_fallback;
        process_control::set_process_control(previous_processes);
        mt5::set_terminal(previous_terminal);
        auto_signal_runner_scalp::set_notification_listener(previous_listener);
        core::set_print_sink(previous_sink);
        core::set_clock(previous_clock);
        config::SYMBOL = std::string("XAUUSD");
    }

    // Runs `body` on `served` reached directly or through the bridge, in a fresh working folder,
    // and returns everything it printed and notified, with the statuses `body` adds.
    std::vector<std::string> run(bool bridged, std::shared_ptr<sim::SimTerminal> served,
                                 const std::function<void(std::vector<std::string>&)>& body) {
        // The folder lasts until run() returns, so the weights are written after it exists, and
        // body itself must read any file it wants to report.
        solvane::testing::TempWorkdir workdir;
        solvane::testing::write_scan_weights();
        output->clear();
        texts.clear();
        // Declared outside the branch so that the bridge outlives body and is still there when the
        // installed terminal is cleared below.
        std::unique_ptr<solvane::testing::BridgedTerminal> bridge;
        if (bridged) {
            bridge = std::make_unique<solvane::testing::BridgedTerminal>(served);
            mt5::set_terminal(bridge->bridge);
            // Process control goes the same way as the terminal, so a restart is also asked of the
            // peer over the bridge.
            process_control::set_process_control(std::make_shared<terminal_processes::PeerProcessControl>(bridge->bridge));
        } else {
            mt5::set_terminal(served);
            process_control::set_process_control(std::make_shared<sim::SimProcessControl>(served));
        }
        std::vector<std::string> transcript;
        body(transcript);
        // Printed lines are added first and notices after them. The order within each kind is
        // compared, but not how the two were interleaved.
        for (const auto& line : output->lines()) transcript.push_back("printed: " + line);
        for (const auto& text : texts) transcript.push_back("notified: " + text);
        mt5::set_terminal(nullptr);
        // Weights loaded by this run must not carry over, or the second route would start from
        // another state than the first.
        weights_config::reset_fixed_weights_for_tests();
        return transcript;
    }

    std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>(at(400, 2), std::chrono::hours{7});
    std::shared_ptr<core::CaptureSink> output = std::make_shared<core::CaptureSink>();
    std::vector<std::string> texts;
    std::shared_ptr<core::Clock> previous_clock;
    std::shared_ptr<core::PrintSink> previous_sink;
    std::shared_ptr<mt5::Terminal> previous_terminal;
    std::shared_ptr<process_control::ProcessControl> previous_processes;
    auto_signal_runner_scalp::NotificationListener previous_listener;
    std::string previous_fallback;
};

TEST_F(BridgeCycles, AConsoleScanCycleOnTheSyntheticMarketIsTheSame) {
    const auto cycle = [&](bool bridged) {
        clock->set_utc(core::make_utc(2026, 12, 15, 3, 5, 2));  // 10:05 GMT+7: inside the trading window
        auto served = std::make_shared<sim::SimTerminal>(std::make_shared<sim::SyntheticMarket>(), sim::SimSettings{});
        return run(bridged, served, [&](std::vector<std::string>& out) {
            out.push_back("status: " + auto_signal_runner_scalp::run_once().status);
        });
    };
    const auto direct = cycle(false);
    const auto bridged = cycle(true);
    EXPECT_EQ(bridged, direct);
    // Two nearly empty transcripts would also be equal. The status takes one entry, so at least
    // three more must have been printed or notified.
    EXPECT_GT(direct.size(), 3u) << "the cycle printed its restart and its result";
}

TEST_F(BridgeCycles, ALiveOrderGroupFromItsSignalToBothTakeProfitsIsTheSame) {
    ScriptedPrices prices(2652.0);
    // Scripted prices are bids, with the ask 0.2 higher (2649.7 gives 2649.9). With the same
    // spread the low of 2649.6 means an ask of 2649.8, under the limit.
    prices.bar(401, 2652.0, 2652.0, 2649.6, 2649.9);  // the limit at 2650 fills on the way down
    prices.flat_from(402, 2649.7);                     // ask 2649.9: inside the zone, the market leg goes
    prices.flat_from(405, 2651.1);                     // the stops move up
    prices.flat_from(408, 2653.6);
    prices.bar(410, 2653.6, 2656.5, 2653.6, 2656.5);   // TP1
    prices.flat_from(411, 2656.5);
    prices.bar(415, 2656.5, 2660.2, 2656.5, 2660.2);   // TP2
    prices.flat_from(416, 2660.2);
    const auto group = [&](bool bridged) {
        // The previous route left the clock at minute 416, so it must go back before the new
        // terminal is built and sees the time.
        clock->set_utc(at(400, 2));
        mt5_trading::AUTO_TRADE_ENABLED = true;
        mt5_trading::LIMIT_ONLY_MODE = false;
        real_order_manager::PENDING_EXPIRY_MINUTES = 60;
        auto served = std::make_shared<sim::SimTerminal>(prices.market(), sim::SimSettings{});
        return run(bridged, served, [&](std::vector<std::string>& out) {
            mt5::initialize();
            const auto started = real_order_manager::start_new_signal(solvane::testing::group_signal("BUY"));
            out.push_back("started: " + std::string(started.ok ? "ok" : "refused"));
            // One scan cycle per listed minute: 400 comes before the first move, 413 in the quiet
            // stretch between the take-profits and 416 after the second.
            for (const int minute : {400, 401, 402, 403, 405, 408, 410, 411, 413, 415, 416}) {
                clock->set_utc(at(minute, 2));
                out.push_back(std::to_string(minute) + ": " + auto_signal_runner_scalp::run_once().status);
            }
            for (const auto& leg : trade_history::load_history())
                out.push_back("history: " + leg.leg.value_or("?") + " " + leg.close_reason + " " + std::to_string(leg.pips));
            for (const auto& deal : mt5::history_deals_get(0).value_or(std::vector<mt5::TradeDeal>{}))
                out.push_back("deal: " + std::to_string(deal.ticket) + " " + std::to_string(deal.price) + " " +
                              std::to_string(deal.reason));
        });
    };
    const auto direct = group(false);
    const auto bridged = group(true);
    // The loop indexes both lists, so their sizes must match first. Comparing entry by entry shows
    // which lines differ.
    ASSERT_EQ(bridged.size(), direct.size());
    for (std::size_t i = 0; i < direct.size(); ++i) EXPECT_EQ(bridged[i], direct[i]);
    EXPECT_EQ(direct[0], "started: ok");
    // Equality alone would pass if both routes failed alike. The leg filled at 2650 and closed at
    // 2660 earned 10.0, which is 100 pips of 0.1, and to_string prints six decimals.
    EXPECT_NE(std::find(direct.begin(), direct.end(), "history: tp2 TP2_HIT 100.000000"), direct.end());
}

}  // namespace
}  // namespace solvane
