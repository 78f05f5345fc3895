// One order group under pressure: the scan thread's progress steps against the window's buttons,
// and a process killed at random moments while it follows groups.
#include <gtest/gtest.h>
#include <csignal>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "core/files.h"
#include "core/numfmt.h"
#include "execution/mt5_trading.h"
#include "execution/real_order_manager.h"
#include "records/trade_history.h"
#include "scan/auto_signal_runner_scalp.h"
#include "sim/sim_terminal.h"
#include "support/environment.h"
#include "support/scripted_market.h"
#include "terminal/config.h"
#include "terminal/mt5_data.h"

namespace solvane::real_order_manager {
namespace {

using solvane::testing::kServerOffset;
using solvane::testing::ScriptedPrices;
namespace fs = std::filesystem;

// The simulated terminal's settings with its account kept in the working folder, as the program keeps it.
sim::SimSettings kept_account() {
    // The test's own folder is the working folder when launch() calls this, so the account file
    // lands beside the group's files. The kill test looks for sim_broker.json there, and a child
    // forked later works in the same folder.
    sim::SimSettings settings;
    settings.account_folder = fs::current_path();
    return settings;
}

// A market that swings 6.0 either side of 2650 every 20 minutes from 04:00 for a day and a half:
// limits fill, stops and take-profits are hit again and again.
ScriptedPrices swinging_market() {
    ScriptedPrices prices(2650.0);
    // A triangle wave with a period of 20 minutes: minute 0 gives 2644, minute 5 gives 2650,
    // minute 10 gives 2656 and minute 15 gives 2650 again, so the price moves 1.2 a minute.
    const auto level = [](int m) {
        const double phase = std::fmod(m / 20.0, 1.0);
        return 2650.0 + 6.0 * (phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase);
    };
    for (int m = 0; m < 36 * 60; ++m) {
        // Builds the hhmm number from a minute count: minute 125 becomes 400 + 200 + 5 = 605. The
        // hours run on past 23, up to 3959 for the last bar, instead of starting again at
        // midnight.
        const int hhmm = 400 + (m / 60) * 100 + m % 60;
        // A bar closes at the level where the next one opens, so the series has no gaps. Minute 0
        // opens at 2644.00 and closes at 2645.20; with 0.3 added at both ends it spans 2643.70 to
        // 2645.50.
        const double open = std::round(level(m) * 100) / 100, close = std::round(level(m + 1) * 100) / 100;
        prices.bar(hhmm, open, std::max(open, close) + 0.3, std::min(open, close) - 0.3, close);
    }
    return prices;
}

signal_builder::TradeSignal signal_near(double bid, bool buy) {
    signal_builder::TradeSignal s;
    s.symbol = "XAUUSD";
    s.direction = buy ? "BUY" : "SELL";
    // Mirrors each distance for a sell: at the same bid of 2650.00 the entry is 2650.40, the
    // stop-loss 2651.90 and the targets 2648.90 and 2647.40.
    const double sign = buy ? 1 : -1;
    s.entry_price = core::round_to(bid - sign * 0.4, 2);
    s.zone_low = buy ? s.entry_price - 0.5 : s.entry_price;
    s.zone_high = buy ? s.entry_price : s.entry_price + 0.5;
    s.sl = core::round_to(s.entry_price - sign * 1.5, 2);
    s.tp1 = core::round_to(s.entry_price + sign * 1.5, 2);
    s.tp2 = core::round_to(s.entry_price + sign * 3.0, 2);
    s.buy_probability = 70.0;
    s.sell_probability = 30.0;
    s.confidence = 75.0;
    s.quality_tier = "B";
    return s;
}

// Clock, print sink, terminal, process control and settings are global to the process, so the
// fixture keeps the former ones and puts them back. The terminal is not set up here but in
// launch(), because the kill test needs it in the child only.
class OrderGroupStress : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts at 04:00 of the scripted market, the minute of its first bar, so that there are
        // prices from the first step on.
        clock = std::make_shared<core::ManualClock>(utc_of(400), std::chrono::hours{7});
        previous_clock = core::set_clock(clock);
        previous_sink = core::set_print_sink(std::make_shared<core::CaptureSink>());
        previous_fallback = mt5_data::FALLBACK_TERMINAL_PATH;
        mt5_data::FALLBACK_TERMINAL_PATH = sim::SIM_TERMINAL_EXECUTABLE;
        mt5_trading::AUTO_TRADE_ENABLED = true;
        PENDING_EXPIRY_MINUTES = 60;
    }
    void TearDown() override {
        mt5_trading::AUTO_TRADE_ENABLED = false;
        // A global flag: cleared so that nothing left by the pressed buttons reaches a later test.
        auto_signal_runner_scalp::_force_scan_requested = false;
        mt5_data::FALLBACK_TERMINAL_PATH = previous_fallback;
        // Only launch() fills this. The parent in the kill test never calls it, so there may be
        // nothing to put back.
        if (previous_processes) process_control::set_process_control(previous_processes);
        mt5::set_terminal(previous_terminal);
        core::set_print_sink(previous_sink);
        core::set_clock(previous_clock);
        config::SYMBOL = std::string("XAUUSD");
    }
    // Scripted times are on the server's clock; taking the server offset away gives the UTC time
    // the manual clock needs.
    static core::UtcTime utc_of(int hhmm) {
        return core::UtcTime{std::chrono::seconds{ScriptedPrices::minute(hhmm) - kServerOffset}};
    }
    // The order matters: the process control is built on the terminal, and initialize() comes last
    // so that it meets the simulated terminal and not the former one.
    void launch() {
        terminal = std::make_shared<sim::SimTerminal>(market, kept_account());
        previous_terminal = mt5::set_terminal(terminal);
        previous_processes = process_control::set_process_control(std::make_shared<sim::SimProcessControl>(terminal));
        mt5::initialize();
    }
    // One cycle of the scan thread at the group level: a new group when none runs, then a progress step.
    void scan_step(int i) {
        // Time passes only here. At 45 seconds a step, 300 steps cover 3 hours 45 minutes, well
        // inside the scripted day and a half.
        clock->advance(45);
        // start_new_signal() cancels a stored group first, so without this test each step would
        // replace the group before it could progress.
        if (!has_active_group()) {
            const auto tick = mt5::symbol_info_tick("XAUUSD");
            // Without a tick no group is started, but the progress step below still runs. Even
            // steps buy and odd ones sell, so both directions are followed.
            if (tick) start_new_signal(signal_near(tick->bid, i % 2 == 0));
        }
        check_and_progress();
    }

    // Declared first, so it is destroyed after the members below, among them the terminal that
    // keeps its account in this folder.
    solvane::testing::TempWorkdir workdir;
    std::shared_ptr<sim::M1Source> market = swinging_market().market();
    std::shared_ptr<core::ManualClock> clock;
    std::shared_ptr<sim::SimTerminal> terminal;
    std::shared_ptr<core::Clock> previous_clock;
    std::shared_ptr<core::PrintSink> previous_sink;
    std::shared_ptr<mt5::Terminal> previous_terminal;
    std::shared_ptr<process_control::ProcessControl> previous_processes;
    std::string previous_fallback;
};

// Pips of every position this program opened and that has closed, from the terminal's deals.
std::multiset<double> closed_position_pips() {
    std::map<std::uint64_t, std::pair<const mt5::TradeDeal*, const mt5::TradeDeal*>> by_position;
    // by_position holds pointers into this vector, so it must stay alive and unchanged until the
    // pips are computed.
    const auto deals = mt5::history_deals_get(0).value();
    for (const auto& d : deals) {
        auto& [in, out] = by_position[d.position_id];
        // Only the entry deal is tested for the program's magic number. A position opened by
        // anyone else keeps a null entry and is left out below, whatever its exit deal says.
        if (d.entry == mt5::DEAL_ENTRY_IN && d.magic == mt5_trading::MAGIC_NUMBER) in = &d;
        if (d.entry == mt5::DEAL_ENTRY_OUT) out = &d;
    }
    // A multiset, because two legs may close with the same pips; a plain set would hide a leg
    // recorded twice.
    std::multiset<double> pips;
    for (const auto& [position, pair] : by_position)
        if (pair.first && pair.second)
            pips.insert(mt5_trading::calc_pips(pair.first->type == mt5::DEAL_TYPE_BUY ? "BUY" : "SELL", pair.first->price,
                                               pair.second->price));
    return pips;
}

// The main thread plays the scan thread while a second thread presses the buttons. Whatever the
// interleaving, the terminal's own deals are the measure: the history must hold the same legs,
// none missing and none twice.
TEST_F(OrderGroupStress, ButtonsPressedDuringProgressStepsLoseAndRepeatNothing) {
    launch();
    std::atomic<bool> done{false};
    std::atomic<int> scan_steps{0};
    // Press n waits until 2n steps are done, so 300 steps leave room for about 150 presses. The
    // floor of 50 presses holds even if this thread gets to run only after the steps have ended.
    std::thread window([&] {
        // About one press every two scan steps, at whatever moment the scheduler gives.
        for (int presses = 1; presses <= 300 && (!done || presses <= 50); ++presses) {
            auto_signal_runner_scalp::force_expire_pending_now();
            if (presses % 3 == 0) auto_signal_runner_scalp::force_reset_now();
            while (!done && scan_steps < presses * 2) std::this_thread::yield();
        }
    });
    for (int i = 0; i < 300; ++i) {
        scan_step(i);
        // Lets the window go on to its next press; the count rises only after the whole step is
        // over.
        ++scan_steps;
    }
    // Must be set before the join: press 151 waits for 302 steps, which never come, and only this
    // flag ends that wait.
    done = true;
    window.join();
    auto_signal_runner_scalp::force_reset_now();  // settle: every leg closed and recorded

    EXPECT_FALSE(has_active_group());
    // Looks at the terminal itself, not at the stored group: an order or position left there with
    // the program's magic number would be one that no group follows any more.
    const auto orders = mt5::orders_get(0).value();
    const auto positions = mt5::positions_get(0).value();
    for (const auto& o : orders) EXPECT_NE(o.magic, mt5_trading::MAGIC_NUMBER) << o.ticket;
    for (const auto& p : positions) EXPECT_NE(p.magic, mt5_trading::MAGIC_NUMBER) << p.ticket;
    std::multiset<double> recorded;
    for (const auto& leg : trade_history::load_history()) recorded.insert(leg.pips);
    const auto closed = closed_position_pips();
    // Without this floor the comparison below could pass on two empty sets.
    EXPECT_GT(closed.size(), 6u) << "the market should have closed many legs";
    EXPECT_EQ(recorded, closed) << "each closed leg exactly once in the history";
}

// Every file the program keeps reads whole; the history has whole lines only.
[[maybe_unused]] void expect_files_whole() {
    // Its only call is compiled out on Windows, hence the maybe_unused mark on the function.
    for (const char* name : {STATE_FILE, COOLDOWN_FILE, LAST_COOLDOWN_MSG_FILE, SL_STREAK_FILE, "sim_broker.json",
                              "mt5_restart_state.json"}) {
        const auto text = core::read_file(name);
        // A missing file is no fault: the kill may come before that file was first written.
        if (!text) continue;
        EXPECT_NO_THROW(core::json_parse(*text)) << name << ": " << *text;
    }
    if (const auto group = core::read_file(STATE_FILE)) {
        // Valid JSON is not enough here: the text must also be accepted as a group.
        EXPECT_NO_THROW(group_from_json(core::json_parse(*group)));
    }
    if (const auto history = core::read_file(trade_history::HISTORY_FILE)) {
        // A finished line ends with a newline, so any other last byte means an append that was cut
        // short.
        EXPECT_TRUE(history->empty() || history->back() == '\n') << "a half line at the end";
        std::size_t start = 0;
        while (start < history->size()) {
            const auto end = history->find('\n', start);
            // Without a further newline, end is npos and the length is huge; substr cuts it to
            // what is left of the text.
            const auto line = history->substr(start, end - start);
            EXPECT_NO_THROW(trade_history::trade_leg_from_json(core::json_parse(line))) << line;
            // npos + 1 wraps round to 0, which would start the loop again at the first line for
            // ever.
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    // A restarted program sets a file it cannot read aside under such a name. This finds damage
    // left by an earlier kill that a later run has already cleared out of the way.
    for (const auto& entry : fs::directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().find(".damaged-"), std::string::npos) << entry.path();
}

// The parent never launches a terminal of its own; it forks, waits for a sign of life, kills and
// then reads the files left behind. All 15 runs share one folder, so each child starts from what
// the last kill left.
TEST_F(OrderGroupStress, KilledAtRandomMomentsLeavesEveryFileWhole) {
#ifdef _WIN32
    GTEST_SKIP() << "the program killed mid-write is a forked copy of this test, and Windows cannot fork";
#else
    // A fixed seed gives the same pauses, 0.5 to 30 ms, in each run of the test; where in the
    // child's work they fall is still up to the scheduler.
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> pause_us(500, 30000);
    int kills = 0;
    for (int run = 0; run < 15; ++run) {
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A program started again on the same folder, two hours later each time, following groups.
            ::close(started[0]);
            // The last run starts 28 hours after the first, at 08:00 of the next day, still inside
            // the 36 hours of prices.
            clock->set_utc(utc_of(400) + std::chrono::hours{2 * run});
            launch();
            // Far more steps than fit into the pause, so that the kill ends the child and not the
            // loop.
            for (int i = 0; i < 100000; ++i) {
                // A step that throws must not end the child early, or the signal would find no
                // work to interrupt.
                try {
                    scan_step(i);
                } catch (...) {
                }
                if (i == 0) {
                    [[maybe_unused]] const auto written = ::write(started[1], "s", 1);
                    ::close(started[1]);
                }
            }
            ::_exit(0);
        }
        ::close(started[1]);
        char byte = 0;
        // Blocks until the first step is over. The parent has closed its own writing end, so if
        // the child dies first the read ends with no byte instead of hanging.
        [[maybe_unused]] const auto got = ::read(started[0], &byte, 1);  // the child is at work
        ::close(started[0]);
        ::usleep(static_cast<useconds_t>(pause_us(random)));  // then a random moment of that work
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Counts only children that died by the signal; one that left by _exit() was not
        // interrupted.
        if (WIFSIGNALED(status)) ++kills;
        expect_files_whole();
    }
    EXPECT_GT(kills, 10);
    // Shows that the children got as far as keeping an account; without it the file checks could
    // pass on an empty folder.
    EXPECT_TRUE(fs::exists("sim_broker.json"));
#endif
}

}  // namespace
}  // namespace solvane::real_order_manager
