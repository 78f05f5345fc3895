// The backtest runs the live loop over a history: a synthetic market up to the first signal the
// pipeline finds, then prices scripted after it so that the group ends in a known way.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>

#include "backtest/backtest.h"
#include "backtest/run_control.h"
#include "backtest/run_folder.h"
#include "backtest/summary.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/json_form.h"
#include "planning/tp_optimizer.h"
#include "records/trade_history.h"
#include "scan/signal_pipeline.h"
#include "scoring/weights_config.h"
#include "sim/market.h"
#include "sim/replay_terminal.h"
#include "sim/sim_terminal.h"
#include "support/environment.h"
#include "support/scan_weights.h"
#include "support/synthetic_history.h"

namespace solvane::backtest {
namespace {

using solvane::testing::synthetic_until;

namespace fs = std::filesystem;
using trade_history::TradeLegRecord;

constexpr std::int64_t kMinute = 60;

// Server times on 2026-12-15.
std::int64_t server(int hour, int minute) {
    return core::epoch_seconds(core::make_utc(2026, 12, 15, hour, minute, 0));
}

// The first signal the live loop finds on the synthetic market from 01:30 on, with its group.
struct FirstSignal {
    std::int64_t cycle_start = 0;  // server time of the cycle that sent it
    core::Json group;
};

class BacktestTest : public ::testing::Test {
protected:
    void SetUp() override { solvane::testing::write_scan_weights(); }
    void TearDown() override { weights_config::reset_fixed_weights_for_tests(); }

    static Settings settings_from(std::int64_t from, std::int64_t to) {
        Settings s;
        s.from = from;
        s.to = to;
        return s;
    }

    FirstSignal first_signal() {
        const std::int64_t end = server(12, 0);
        Backtest probe(synthetic_until(end), {}, settings_from(server(1, 30), end - kMinute));
        FirstSignal found;
        probe.run([&](const Cycle& c) {
            if (found.cycle_start == 0 && c.status == "signal_sent") {
                found.cycle_start = core::naive_epoch_seconds(*core::parse_iso(c.time));
                found.group = c.group ? real_order_manager::to_json(*c.group) : core::Json(nullptr);
            }
        });
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::current_path())) fs::remove_all(entry.path(), ec);
        solvane::testing::write_scan_weights();
        return found;
    }

    solvane::testing::TempWorkdir workdir;
};

// Minutes after the signal's minute, in multiples of the signal's risk R from its entry, in the
// trade's favour: 0 is the entry, -1 the stop-loss, 3 and 5 about TP1 and TP2.
struct Step {
    double open, extreme, close;  // the minute goes from open to extreme, then to close
    int minutes = 1;              // then stays flat at `close` for the rest of these minutes
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::pair<std::string, std::string>> legs;  // (leg, close reason), in closing order
    const char* result;                                     // of every leg
    const char* after;                                      // the status of the cycles after the group
};

// The history: the synthetic market up to the signal's minute, then the scripted minutes.
std::vector<mt5::Rate> scripted_history(const FirstSignal& signal, const std::vector<Step>& steps) {
    const std::int64_t first = signal.cycle_start / kMinute * kMinute + kMinute;
    std::vector<mt5::Rate> bars = synthetic_until(first);
    const double entry = signal.group["entry_price"].get<double>();
    const double risk = std::abs(entry - signal.group["sl"].get<double>());
    const double sign = signal.group["direction"] == "BUY" ? 1.0 : -1.0;
    const auto price = [&](double r) { return std::round((entry + sign * r * risk) * 100) / 100; };
    std::int64_t t = first;
    for (const Step& step : steps) {
        for (int m = 0; m < step.minutes; ++m, t += kMinute) {
            const double open = price(m == 0 ? step.open : step.close);
            const double extreme = price(m == 0 ? step.extreme : step.close);
            const double close = price(step.close);
            bars.push_back({t, open, std::max({open, extreme, close}), std::min({open, extreme, close}), close, 10, 20, 0});
        }
    }
    return bars;
}

TEST_F(BacktestTest, GroupsOfTheLiveLoopEndAsTheirPricesSay) {
    const FirstSignal signal = first_signal();
    ASSERT_NE(signal.cycle_start, 0) << "the synthetic market gave no signal";
    const Step fill{0.3, -0.05, 0.1, 4};  // the limit fills; then inside the entry zone: the market leg goes in
    const Scenario scenarios[] = {
        {"both take-profits",
         {fill, {0.1, 3.5, 3.5, 3}, {3.5, 5.6, 5.6, 150}},
         {{"tp1", "TP1_HIT"}, {"tp2", "TP2_HIT"}},
         "WIN",
         nullptr},
        {"a loss, then the pause",
         {fill, {0.1, -1.4, -1.4, 150}},
         {{"tp1", "SL_HIT"}, {"tp2", "SL_HIT"}},
         "LOSS",
         "cooldown_after_loss"},
        {"a trailed stop",
         {fill, {0.1, 2.1, 2.1, 3}, {2.1, 0.6, 0.6, 150}},
         {{"tp1", "LOCKED_PROFIT_HIT"}, {"tp2", "LOCKED_PROFIT_HIT"}},
         "WIN",
         nullptr},
        {"an expiry", {{0.3, 1.0, 1.0, 160}}, {}, "", nullptr},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::current_path())) fs::remove_all(entry.path(), ec);
        solvane::testing::write_scan_weights();

        const std::int64_t end = signal.cycle_start + 150 * kMinute;
        Backtest run(scripted_history(signal, scenario.steps), {}, settings_from(server(1, 30), end));
        std::vector<Cycle> cycles;
        run.run([&](const Cycle& c) { cycles.push_back(c); });

        // Before the signal: the same cycles as the probe, none following a group.
        std::size_t at = 0;
        while (at < cycles.size() && core::naive_epoch_seconds(*core::parse_iso(cycles[at].time)) < signal.cycle_start) {
            EXPECT_FALSE(cycles[at].group) << cycles[at].time;
            EXPECT_NE(cycles[at].status, "managing_trade") << cycles[at].time;
            ++at;
        }
        ASSERT_LT(at, cycles.size());
        ASSERT_EQ(cycles[at].status, "signal_sent");
        ASSERT_TRUE(cycles[at].group);
        EXPECT_EQ(cycles[at].group->entry_price, signal.group["entry_price"].get<double>());
        // While the group lives every cycle follows it; then the gates of a scan without a group.
        std::size_t end_of_group = at + 1;
        while (end_of_group < cycles.size() && cycles[end_of_group].group) {
            EXPECT_EQ(cycles[end_of_group].status, "managing_trade") << cycles[end_of_group].time;
            ++end_of_group;
        }
        ASSERT_LT(end_of_group, cycles.size()) << "the group never ended";
        if (scenario.after) {
            EXPECT_EQ(cycles[end_of_group].status, scenario.after);
        }
        EXPECT_NE(cycles[end_of_group].status, "managing_trade");

        const auto legs = trade_history::load_history();
        ASSERT_GE(legs.size(), scenario.legs.size());
        std::vector<TradeLegRecord> ordered(legs.begin(), legs.begin() + static_cast<std::ptrdiff_t>(scenario.legs.size()));
        for (std::size_t i = 0; i < scenario.legs.size(); ++i) {
            const auto& leg = ordered[i];
            EXPECT_EQ(leg.leg.value_or(""), scenario.legs[i].first);
            EXPECT_EQ(leg.close_reason, scenario.legs[i].second);
            EXPECT_EQ(leg.result, scenario.result);
            EXPECT_EQ(leg.source, "real");
        }
        if (scenario.legs.empty()) {
            EXPECT_TRUE(legs.empty());
            bool expired = false;
            for (std::size_t i = at; i <= end_of_group; ++i)
                for (const auto& text : cycles[i].notifications) expired = expired || text.find("hủy") != std::string::npos;
            EXPECT_TRUE(expired) << "no expiry notice";
            continue;
        }

        // The figures agree with the legs and the trade server's deals.
        const Figures f = compute_figures(
            std::vector<TradeLegRecord>(ordered.begin(), ordered.end()), run.deals(), run.opening_balance());
        double deal_money = 0;
        for (const auto& deal : run.deals()) deal_money += deal.profit + deal.commission + deal.swap;
        EXPECT_NEAR(f.profit, deal_money, 0.005);
        if (std::string(scenario.result) == "WIN") {
            EXPECT_GT(f.profit, 0);
            EXPECT_FALSE(f.profit_factor);
            EXPECT_EQ(f.longest_losing_streak, 0);
            EXPECT_GT(*f.average_r, 0.9);
        } else {
            EXPECT_LT(f.profit, 0);
            EXPECT_EQ(f.longest_losing_streak, 2);
            EXPECT_NEAR(*f.average_r, -1.0, 0.35);
            EXPECT_NEAR(f.max_drawdown_money, -f.profit, 0.005);
        }
        ASSERT_EQ(f.pips.size(), 2u);
        EXPECT_NEAR(f.pips.back().value, ordered[0].pips + ordered[1].pips, 0.05);
    }
}

// H1, M15 and M5 bars given beside the M1 history that are the very bars the M1 history makes
// run the same cycles as a run that builds them from M1, the feed check on the M5 bar still
// forming included.
TEST_F(BacktestTest, GivenBarsEqualToTheOnesM1MakesRunTheSameCycles) {
    const std::int64_t end = server(5, 0);
    const auto history = synthetic_until(end);
    std::map<int, std::vector<mt5::Rate>> given;
    for (const int tf : {mt5::TIMEFRAME_H1, mt5::TIMEFRAME_M15, mt5::TIMEFRAME_M5})
        given[tf] = sim::aggregate_series(history, mt5::timeframe_seconds(tf));
    std::vector<std::string> lines[2];
    std::map<std::string, int> statuses;
    for (int run_index = 0; run_index < 2; ++run_index) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::current_path())) fs::remove_all(entry.path(), ec);
        solvane::testing::write_scan_weights();
        Backtest run(history, run_index == 0 ? std::map<int, std::vector<mt5::Rate>>{} : given,
                     settings_from(server(1, 30), end - kMinute));
        run.run([&](const Cycle& c) {
            lines[run_index].push_back(core::json_inline(to_json(c)));
            if (run_index == 0) ++statuses[c.status];
        });
    }
    EXPECT_EQ(lines[0].size(), 210u);  // 01:30:02 to 04:59:02
    EXPECT_EQ(statuses["feed_stale"], 0);
    EXPECT_GT(statuses["managing_trade"] + statuses["signal_sent"], 0);
    ASSERT_EQ(lines[0].size(), lines[1].size());
    for (std::size_t i = 0; i < lines[0].size(); ++i) ASSERT_EQ(lines[1][i], lines[0][i]) << "cycle " << i;
}

// A sweep's runs share the columns, the analyses and what the scans decide from the bars: each
// run's cycles are those of the same run made alone, whatever the take-profit multiples and order
// settings of the runs before it. A run without cycle details keeps its statuses and notices.
TEST_F(BacktestTest, RunsSharingWhatTheBarsDecideMakeTheCyclesOfRunsMadeAlone) {
    const std::int64_t end = server(6, 0);
    const auto history = synthetic_until(end);
    struct Variant {
        double tp1_rr, tp2_rr;
        bool limit_only;
        int expiry;
    };
    const Variant variants[] = {{3, 5, false, 60}, {1.5, 2.5, true, 30}, {2, 8, false, 15}};
    struct Made {
        std::vector<std::string> full, brief;  // each cycle's JSON; its status, time and notices
    };
    const auto make = [&](const Variant& v, const std::shared_ptr<sim::SharedColumns>& columns, bool details) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::current_path())) fs::remove_all(entry.path(), ec);
        solvane::testing::write_scan_weights();
        tp_optimizer::fix_tp_settings(std::pair{v.tp1_rr, v.tp2_rr});
        Settings s = settings_from(server(1, 30), end - kMinute);
        s.limit_only = v.limit_only;
        s.expiry_minutes = v.expiry;
        s.shared_columns = columns;
        Backtest run(history, {}, s);
        Made made;
        run.run([&](const Cycle& c) {
            if (details) made.full.push_back(core::json_inline(to_json(c)));
            std::string brief = c.status;
            for (const auto& text : c.notifications) brief += "|" + c.time + "|" + text;
            made.brief.push_back(brief);
        }, details);
        return made;
    };
    std::vector<Made> alone;
    for (const auto& v : variants) alone.push_back(make(v, nullptr, true));
    std::size_t signals = 0;
    for (const auto& made : alone)
        for (const auto& brief : made.brief) signals += brief.rfind("signal_sent", 0) == 0;
    EXPECT_GT(signals, 2u);  // the runs trade, so later runs scan where earlier ones managed a group

    const auto columns = std::make_shared<sim::SharedColumns>();
    const auto scans = std::make_shared<auto_signal_runner_scalp::SharedScans>();
    const auto analyses_before = analysis_engine::share_analyses(std::make_shared<analysis_engine::SharedAnalyses>());
    const auto scans_before = auto_signal_runner_scalp::share_scans(scans);
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < std::size(variants); ++i) {
            SCOPED_TRACE("pass " + std::to_string(pass) + ", run " + std::to_string(i));
            const Made shared = make(variants[i], columns, pass == 0);
            if (pass == 0) {
                EXPECT_EQ(shared.full, alone[i].full);
            }
            EXPECT_EQ(shared.brief, alone[i].brief);
        }
    }
    EXPECT_GT(scans->size(), 0u);
    auto_signal_runner_scalp::share_scans(scans_before);
    analysis_engine::share_analyses(analyses_before);
    tp_optimizer::fix_tp_settings(std::nullopt);
}

TEST_F(BacktestTest, TheSameRunWritesTheSameFilesAndNeverHalfARun) {
    const std::int64_t end = server(3, 0);
    const auto history = synthetic_until(end);
    std::map<std::string, std::string> first;
    for (const char* out : {"run-a", "run-b"}) {
        Backtest run(history, {}, settings_from(server(1, 30), end - kMinute));
        RunFiles files;
        files.out = fs::current_path() / "runs" / out;
        files.settings = core::Json::object();
        const auto result = run_to_folder(run, files);
        EXPECT_EQ(result.cycles, 90u);  // 01:30:02 to 02:59:02
        for (const char* name : {"trade_history.jsonl", "cycles.jsonl", "notifications.txt", "summary.json", "report.html"}) {
            const auto text = core::read_file(files.out / name);
            ASSERT_TRUE(text) << out << "/" << name;
            if (first.count(name)) {
                EXPECT_EQ(*text, first[name]) << name;
            } else {
                first[name] = *text;
            }
        }
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(files.out)) ++entries;
        EXPECT_EQ(entries, 5u);  // the program's own state files stay out
    }
    // A taken target is refused, and nothing is written anywhere.
    Backtest again(history, {}, settings_from(server(1, 30), end - kMinute));
    RunFiles files;
    files.out = fs::current_path() / "runs" / "run-a";
    EXPECT_THROW(run_to_folder(again, files), std::runtime_error);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs::current_path() / "runs")) ++entries;
    EXPECT_EQ(entries, 2u);
}

// Stray bars years away from the rest of the history (a damaged export) cost a cycle or two each:
// the holes between are passed over and counted, whatever the dates given.
TEST_F(BacktestTest, AStretchWithoutBarsLongerThanAMarketBreakIsPassedOver) {
    const std::int64_t begin = server(1, 30), end = server(2, 0);
    std::vector<mt5::Rate> history;
    const auto stray = [](std::int64_t t) { return mt5::Rate{t, 2000, 2001, 1999, 2000, 10, 20, 0}; };
    const std::int64_t early = core::epoch_seconds(core::make_utc(2000, 1, 3, 10, 0, 0));
    const std::int64_t late = core::epoch_seconds(core::make_utc(2100, 1, 4, 10, 0, 0));
    history.push_back(stray(early));
    for (const auto& bar : synthetic_until(end))
        if (bar.time >= begin) history.push_back(bar);
    history.push_back(stray(late));

    Settings wide;  // far beyond the history at both ends
    wide.from = core::epoch_seconds(core::make_utc(1900, 1, 1, 0, 0, 0));
    wide.to = core::epoch_seconds(core::make_utc(2999, 1, 1, 0, 0, 0));
    Backtest run(history, {}, wide);
    EXPECT_EQ(run.first_start(), early + 2);
    EXPECT_EQ(run.last_start(), late + kMinute);
    std::vector<std::int64_t> starts;
    run.run([&](const Cycle& c) {
        starts.push_back(c.start);
        if (starts.size() > 200) throw std::runtime_error("the run went on into the hole");
    });
    // Each stray bar: the cycle while it forms and the one just after it closed; the 30 minutes
    // between them at 01:30 to 02:00 and the one after the last of those.
    std::vector<std::int64_t> expected{early + 2, early + kMinute + 2};
    for (std::int64_t t = begin; t <= end; t += kMinute) expected.push_back(t + 2);
    expected.insert(expected.end(), {late + 2, late + kMinute + 2});
    EXPECT_EQ(starts, expected);
    EXPECT_EQ(run.passed_over().stretches, 2u);
    const std::int64_t minutes_passed = (begin - (early + 2 * kMinute)) / kMinute + (late - (end + kMinute)) / kMinute;
    EXPECT_EQ(run.passed_over().cycle_times, minutes_passed);
    EXPECT_DOUBLE_EQ(run.fraction_done(early + 2), 0.0);
    EXPECT_NEAR(run.fraction_done(begin + 15 * kMinute + 2), 16.0 / 32, 1e-9);
}

// Runs that share the idle cycles earlier runs saw (a weekend's, an hour without prices, hours
// outside the trading window with nothing followed) count most of them instead of running them,
// and end exactly as runs made alone: the same cycles, notices and legs; a group left over the
// weekend, or pending through hours outside the window, followed on as before.
TEST_F(BacktestTest, RunsSharingIdleCyclesEndAsRunsMadeAlone) {
    const std::int64_t monday = server(0, 0) - sim::kDay;  // 2026-12-14
    const std::int64_t friday = monday - 3 * sim::kDay;
    struct Period {
        const char* name;
        std::vector<mt5::Rate> history;
        std::int64_t from, to;
        int server_offset_hours = 2;
    };
    std::vector<Period> periods(2);
    periods[0] = {"weekend", {}, friday + 11 * 3600, monday + 3 * 3600};  // without prices Friday 19:00-20:00
    for (const auto& bar : synthetic_until(monday + 4 * 3600))
        if (bar.time < friday + 19 * 3600 || bar.time >= friday + 20 * 3600) periods[0].history.push_back(bar);
    // A server an hour from UTC: a group of one run is followed through hours outside the trading
    // window in which the others have nothing to follow.
    periods[1] = {"tuesday", synthetic_until(server(17, 0)), server(1, 30), server(16, 0), 1};
    struct Variant {
        double tp1_rr, tp2_rr;
        bool limit_only;
        int expiry;
    };
    // Orders pending for two days, a market leg, orders given up after 15 minutes.
    const Variant variants[] = {{3, 5, true, 2880}, {1.5, 8, false, 60}, {3, 5, true, 15}};
    struct Made {
        std::vector<std::string> brief;  // each cycle's start, status and notices
        std::vector<TradeLegRecord> legs;
    };
    const auto make = [&](const Period& p, const Variant& v, const std::shared_ptr<IdleCycles>& idle) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::current_path())) fs::remove_all(entry.path(), ec);
        solvane::testing::write_scan_weights();
        tp_optimizer::fix_tp_settings(std::pair{v.tp1_rr, v.tp2_rr});
        Settings s = settings_from(p.from, p.to);
        s.every_minutes = 5;
        s.server_offset_hours = p.server_offset_hours;
        s.limit_only = v.limit_only;
        s.expiry_minutes = v.expiry;
        s.idle_cycles = idle;
        Backtest run(p.history, {}, s);
        Made made;
        run.run([&](const Cycle& c) {
            std::string brief = std::to_string(c.start) + " " + c.status;
            for (const auto& text : c.notifications) brief += "|" + c.time + "|" + text;
            made.brief.push_back(brief);
        }, false);
        made.legs = trade_history::load_history();
        return made;
    };
    const auto count = [](const Made& made, const char* status) {
        return std::count_if(made.brief.begin(), made.brief.end(),
                             [&](const std::string& b) { return b.find(std::string(" ") + status) != std::string::npos; });
    };
    for (const auto& period : periods) {
        SCOPED_TRACE(period.name);
        std::vector<Made> alone;
        for (const auto& v : variants) alone.push_back(make(period, v, nullptr));
        std::size_t outside_while_followed = 0;  // outside the window in one run, a group followed in another
        for (std::size_t i = 0; i < alone[0].brief.size(); ++i) {
            bool outside = false, followed = false;
            for (const auto& made : alone) {
                outside = outside || made.brief.at(i).find(" outside_trading_window") != std::string::npos;
                followed = followed || made.brief.at(i).find(" managing_trade") != std::string::npos;
            }
            outside_while_followed += outside && followed;
        }
        if (period.name == std::string("weekend")) {
            EXPECT_GT(count(alone[0], "market_closed"), 400);  // Saturday and most of Sunday
            EXPECT_GE(count(alone[0], "feed_stale"), 10);      // the hour without prices
        } else {
            EXPECT_GT(outside_while_followed, 0u);
        }

        const auto idle = std::make_shared<IdleCycles>();
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t i = 0; i < std::size(variants); ++i) {
                SCOPED_TRACE("pass " + std::to_string(pass) + ", run " + std::to_string(i));
                const Made shared = make(period, variants[i], idle);
                EXPECT_EQ(shared.brief, alone[i].brief);
                EXPECT_EQ(shared.legs, alone[i].legs);
            }
        }
        EXPECT_GT(idle->known.size(), 0u);
    }
    tp_optimizer::fix_tp_settings(std::nullopt);
}

// A weekend is no hole: its cycles run and say the market is closed.
TEST_F(BacktestTest, AWeekendIsRunThrough) {
    const std::int64_t monday = server(0, 0) - sim::kDay;  // 2026-12-14
    std::vector<mt5::Rate> history;
    for (const auto& bar : synthetic_until(monday + 2 * 3600))
        if (bar.time >= monday - 3 * sim::kDay) history.push_back(bar);  // from Friday
    Settings s;
    s.from = monday - 3600;  // Sunday 23:00
    s.every_minutes = 15;
    Backtest run(history, {}, s);
    EXPECT_EQ(run.run([](const Cycle&) {}), 13u);  // Sunday 23:00 to Monday 02:00
    EXPECT_EQ(run.passed_over().stretches, 0u);
}

TEST_F(BacktestTest, AStopSignalEndsTheRunAfterItsCycleAndKeepsNothing) {
#ifdef _WIN32
    GTEST_SKIP() << "SIGHUP does not exist on Windows; Ctrl-C and termination are the console's own events there";
#else
    const std::int64_t end = server(2, 0);
    const auto history = synthetic_until(end);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_name(signal));
        StopSignals::clear_for_tests();
        StopSignals stop;
        Backtest run(history, {}, settings_from(server(1, 30), end - kMinute));
        RunFiles files;
        files.out = fs::current_path() / "run";
        files.settings = core::Json::object();
        std::size_t cycles = 0;
        files.progress = [&](std::int64_t, double) {
            if (++cycles == 3) std::raise(signal);
        };
        try {
            run_to_folder(run, files);
            ADD_FAILURE() << "the run went on";
        } catch (const Interrupted& e) {
            EXPECT_EQ(e.signal(), signal);
            EXPECT_EQ(e.exit_status(), 128 + signal);
        }
        EXPECT_EQ(cycles, 3u);
        EXPECT_FALSE(fs::exists(files.out));
        EXPECT_FALSE(fs::exists(fs::current_path() / ".run.partial"));
    }
    StopSignals::clear_for_tests();
    EXPECT_EQ(SIGINT + 128, 130);
    EXPECT_EQ(SIGTERM + 128, 143);
#endif
}

TEST(BacktestWorkFolder, OneRunPerTargetAndNothingLeftOfARunThatIsGone) {
    solvane::testing::TempWorkdir workdir;
    const fs::path target = workdir.path() / "runs" / "april";
    const fs::path partial = workdir.path() / "runs" / ".april.partial";
    {
        WorkFolder first(target);
        EXPECT_EQ(first.path(), partial);
        EXPECT_TRUE(fs::is_directory(partial));
        core::write_file_atomic(partial / "cycles.jsonl", "first\n");
        try {
            WorkFolder second(target);
            ADD_FAILURE() << "a second claim was let in";
        } catch (const FolderRefused& e) {
            EXPECT_NE(std::string(e.what()).find("another run is writing to " + target.string()), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(core::read_file(partial / "cycles.jsonl"), "first\n");  // untouched
        first.publish();
    }
    EXPECT_EQ(core::read_file(target / "cycles.jsonl"), "first\n");
    EXPECT_FALSE(fs::exists(target / ".run"));
    EXPECT_FALSE(fs::exists(partial));

    // A partial folder that no live run holds is what a killed run left: it goes.
    const fs::path other = workdir.path() / "runs" / "may";
    fs::create_directories(workdir.path() / "runs" / ".may.partial" / "deep");
    core::write_file_atomic(workdir.path() / "runs" / ".may.partial" / "deep" / "cycles.jsonl", "stale\n");
    {
        WorkFolder claimed(other);
        EXPECT_FALSE(fs::exists(claimed.path() / "deep"));
    }
    EXPECT_FALSE(fs::exists(workdir.path() / "runs" / ".may.partial"));  // not published: removed
    EXPECT_FALSE(fs::exists(other));
}

TEST(BacktestWorkFolder, TargetsThatCannotBeUsedAreRefusedWithTheReason) {
#ifdef _WIN32
    GTEST_SKIP() << "the cases are POSIX links and permissions, which Windows gives only to administrators";
#endif
    solvane::testing::TempWorkdir workdir;
    core::write_file_atomic(workdir.path() / "file.txt", "x");
    fs::create_directory(workdir.path() / "full");
    core::write_file_atomic(workdir.path() / "full" / "a", "x");
    fs::create_symlink(workdir.path() / "nowhere", workdir.path() / "dangling");
    const struct {
        fs::path target;
        std::string message;
    } cases[] = {
        {"", "the output folder's name is empty"},
        {"dangling", "it is a link to " + (workdir.path() / "nowhere").string() + ", which cannot be reached (No such file or directory)"},
        {"file.txt/run", "Not a directory"},
        {"full", "already exists and is not an empty folder"},
        {"file.txt", "already exists and is not an empty folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.string());
        try {
            WorkFolder folder(c.target);
            ADD_FAILURE() << "accepted";
        } catch (const FolderRefused& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
#ifndef _WIN32
    if (::geteuid() != 0) {  // the superuser writes anywhere
        fs::create_directory(workdir.path() / "locked");
        fs::permissions(workdir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW({ WorkFolder folder(workdir.path() / "locked" / "run"); }, FolderRefused);
        fs::permissions(workdir.path() / "locked", fs::perms::owner_all);
    }
#endif

    // A link to an empty folder stands for it.
    fs::create_directory(workdir.path() / "empty");
    fs::create_symlink(workdir.path() / "empty", workdir.path() / "to-empty");
    WorkFolder linked(workdir.path() / "to-empty");
    EXPECT_EQ(linked.target(), workdir.path() / "empty");
}

TEST(BacktestProgress, TheTimeLeftIsNeverNegative) {
    const struct {
        double fraction, spent;
        const char* text;
    } cases[] = {
        {0.0, 5.0, "about 0 s left"},  {0.5, 10.0, "about 10 s left"}, {1.0, 10.0, "about 0 s left"},
        {1.0000001, 3.0, "about 0 s left"}, {0.25, 1.0, "about 3 s left"},
    };
    for (const auto& c : cases) EXPECT_EQ(time_left_text(c.fraction, c.spent), c.text) << c.fraction;
}

TEST(BacktestSummaryTest, FiguresFromLegsAndDeals) {
    const auto leg = [](const char* closed_at, const char* result, double pips) {
        TradeLegRecord r;
        r.entry_price = 2650.0;
        r.sl = 2648.0;  // 20 pips of risk
        r.closed_at = closed_at;
        r.result = result;
        r.pips = pips;
        return r;
    };
    // Out of file order on purpose: the figures follow the closing times.
    const std::vector<TradeLegRecord> legs = {leg("2026-03-25T10:20:00", "LOSS", -20), leg("2026-03-25T10:00:00", "WIN", 60),
                                              leg("2026-03-25T10:30:00", "LOSS", -20),
                                              leg("2026-03-25T10:40:00", "BREAKEVEN", 0)};
    const auto deal = [](std::int64_t time, double profit) {
        mt5::TradeDeal d;
        d.time = time;
        d.profit = profit;
        return d;
    };
    const std::vector<mt5::TradeDeal> deals = {deal(100, 0), deal(200, 6.0), deal(300, -2.0), deal(400, -2.0), deal(500, 0)};
    const Figures f = compute_figures(legs, deals, 1000.0);
    EXPECT_DOUBLE_EQ(f.profit, 2.0);
    EXPECT_DOUBLE_EQ(f.max_drawdown_money, 4.0);
    EXPECT_DOUBLE_EQ(f.max_drawdown_pips, 40.0);
    EXPECT_DOUBLE_EQ(*f.profit_factor, 1.5);
    EXPECT_DOUBLE_EQ(*f.average_r, 0.25);  // (3 - 1 - 1 + 0) / 4
    EXPECT_EQ(f.longest_losing_streak, 2);
    ASSERT_EQ(f.balance.size(), 3u);  // deals that changed nothing are no points
    EXPECT_DOUBLE_EQ(f.balance.back().value, 1002.0);
    EXPECT_EQ(f.pips.front().time, "2026-03-25T10:00:00");

    const core::Json summary = summary_json(core::Json::object(), legs, f, {{"no_setup", 3}, {"signal_sent", 1}}, 1.5);
    EXPECT_EQ(summary["cycles"], 4);
    EXPECT_EQ(summary["overall"]["trades"], 4);
    EXPECT_EQ(summary["overall"]["win_rate"], 33.3);
    EXPECT_EQ(summary["day"].size(), 1u);
    const std::string page = report_html(summary, legs, {{"pips", std::string("\x89PNG")}});
    EXPECT_NE(page.find("data:image/png;base64,iVBORw=="), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(BacktestReportTest, TextsFromTheRunAreEscaped) {
    TradeLegRecord r;
    r.closed_at = "2026-03-25T10:00:00";
    r.result = "WIN";
    r.close_reason = "<img src=x onerror=alert(1)>";
    core::Json settings = core::Json::object();
    settings["m1"] = "</td><script>x</script>";
    const Figures f = compute_figures({r}, {}, 100.0);
    const std::string page = report_html(summary_json(settings, {r}, f, {}, 0), {r}, {});
    EXPECT_EQ(page.find("<script>x"), std::string::npos);
    EXPECT_EQ(page.find("<img src=x"), std::string::npos);
    EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
}

}  // namespace
}  // namespace solvane::backtest
