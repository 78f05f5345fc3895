/*
 * Exercises the simulated trading terminal, the broker state behind it and the settings read from
 * the environment. A manual clock is put in place first, terminals are built on a synthetic,
 * replayed or scripted market, and moving the clock is what brings new ticks, bars and fills. UTC
 * times are set on the clock while results are compared in server time, two hours ahead unless a
 * summer time rule is given. The later tests keep the account in a temporary folder, so that
 * terminals or brokers built one after another, or side by side, work on the same state file.
 */
#include "sim/sim_terminal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "core/files.h"
#include "core/numfmt.h"
#include "scripted_market.h"
#include "sim/sim_setup.h"
#include "support/environment.h"
#include "terminal/mt5_data.h"

namespace solvane::sim {
namespace {

// Holds the clock that the terminals of a test run on. A test reaches another moment by moving
// this clock, so nothing waits for real time to pass, and terminals made by one test share the
// same now.
class SimTerminalTest : public ::testing::Test {
protected:
    // The clock has to be installed before a terminal is built, since terminals read the time
    // through it. Its second argument puts local time seven hours ahead of UTC, which later shows
    // in the names of files set aside.
    void SetUp() override {
        // Tuesday 2026-12-15 10:00:30 UTC: the server (UTC+2) is at 12:00:30.
        clock = std::make_shared<core::ManualClock>(core::make_utc(2026, 12, 15, 10, 0, 30), std::chrono::hours{7});
        scoped = std::make_unique<core::ScopedClock>(clock);
    }
    // Gives each terminal a market of its own. The terminal comes back unattached: a test calls
    // initialize() before it asks for prices or trades, while the server clock can be read without
    // that.
    std::shared_ptr<SimTerminal> make(SimSettings settings = {}) {
        return std::make_shared<SimTerminal>(std::make_shared<SyntheticMarket>(), settings);
    }
    std::shared_ptr<core::ManualClock> clock;
    std::unique_ptr<core::ScopedClock> scoped;
};

TEST_F(SimTerminalTest, AnswersOnlyWhileAttachedToARunningTerminal) {
    // Before initialize() the queries answer with an empty result instead of failing loudly, so
    // callers have to test the optional.
    auto t = make();
    EXPECT_FALSE(t->terminal_info());
    EXPECT_FALSE(t->symbol_info_tick("XAUUSD"));
    EXPECT_TRUE(t->initialize());
    ASSERT_TRUE(t->terminal_info());
    EXPECT_TRUE(t->terminal_info()->connected);
    EXPECT_EQ(t->terminal_info()->path, SIM_TERMINAL_FOLDER);

    SimProcessControl processes(t);
    // Killing the process also ends the attachment, so both information and bars go away at once.
    // The executable still exists afterwards, because file_exists() is about the installed file
    // and not the running process.
    processes.kill_image("terminal64.exe");
    EXPECT_FALSE(t->terminal_info());
    EXPECT_FALSE(t->copy_rates_from_pos("XAUUSD", mt5::TIMEFRAME_M1, 0, 1));
    EXPECT_TRUE(processes.file_exists(SIM_TERMINAL_EXECUTABLE));
    EXPECT_FALSE(processes.file_exists("C:\\Program Files\\MetaTrader 5 EXNESS\\terminal64.exe"));
    // launch_detached() returns a value when it fails and nothing when it succeeds. A path other
    // than the simulated executable is refused, even though its file name is the same.
    EXPECT_TRUE(processes.launch_detached("C:\\x\\terminal64.exe").has_value());
    EXPECT_FALSE(processes.launch_detached(SIM_TERMINAL_EXECUTABLE).has_value());
    EXPECT_TRUE(t->process_running());
    // Launching only brings the process back; the program attaches again with initialize() before
    // it reads ticks.
    EXPECT_TRUE(t->initialize());
    EXPECT_TRUE(t->symbol_info_tick("XAUUSD"));

    // initialize() on a stopped terminal starts it, as the client library does.
    t->kill_process();
    EXPECT_TRUE(t->initialize());
    EXPECT_TRUE(t->process_running());
}

TEST_F(SimTerminalTest, TicksAndBarsFollowTheServerClock) {
    auto t = make();
    t->initialize();
    const auto tick = t->symbol_info_tick("XAUUSD");
    ASSERT_TRUE(tick);
    // The clock stands at 10:00:30 UTC, so the server shows 12:00:30. Server times are epoch
    // seconds with the offset added, which is why they must not be read as UTC.
    const std::int64_t server_now = core::epoch_seconds(clock->now_utc()) + 2 * 3600;
    EXPECT_EQ(tick->time, server_now);
    EXPECT_GT(tick->ask, tick->bid);
    // Start 0 counts from the bar still forming, and the result runs from oldest to newest. At
    // 12:00:30 the three bars opened at 11:58, 11:59 and 12:00, and the last one closes at the
    // current bid.
    const auto m1 = t->copy_rates_from_pos("XAUUSD", mt5::TIMEFRAME_M1, 0, 3);
    ASSERT_TRUE(m1);
    ASSERT_EQ(m1->size(), 3u);
    EXPECT_EQ(m1->back().time, server_now - 30);  // the forming bar opened at 12:00:00
    EXPECT_EQ(m1->back().close, tick->bid);
    // Start 1 leaves out the forming bar, so the newest hour returned opened at 11:00:00, which is
    // server_now less 30 seconds less one hour.
    const auto h1 = t->copy_rates_from_pos("XAUUSD", mt5::TIMEFRAME_H1, 1, 500);
    ASSERT_TRUE(h1);
    EXPECT_EQ(h1->size(), 500u);
    EXPECT_EQ(h1->back().time, server_now - 30 - 3600);
    for (std::size_t i = 1; i < h1->size(); ++i) ASSERT_LT((*h1)[i - 1].time, (*h1)[i].time);

    // A minute later the same history plus one bar: nothing already closed changes.
    clock->advance(60);
    // At 12:01:30, start 1 gives the bars of 11:58, 11:59 and 12:00. Index 1 is the 11:59 bar in
    // both results, and it had already closed at the first reading, so its close must be the same.
    const auto later = t->copy_rates_from_pos("XAUUSD", mt5::TIMEFRAME_M1, 1, 3);
    EXPECT_EQ((*later)[1].close, (*m1)[1].close);
}

// On a replayed history the bars are also read in place; they must be exactly the copied ones at
// every moment: inside and at the edges of buckets, in gaps of the history, around a missing day,
// after its end and while the feed is stopped.
TEST_F(SimTerminalTest, BarsReadInPlaceFromAHistoryAreTheCopiedBars) {
    // The history is made from synthetic bars with pieces cut out, so that the two ways of reading
    // meet missing minutes and a whole missing day.
    SyntheticMarket synthetic;
    std::vector<mt5::Rate> m1;
    const std::int64_t first_day = 20801 - 6;  // Wednesday 2026-12-09
    for (std::int64_t day = first_day; day <= 20801; ++day) {
        if (day == 20801 - 4) continue;  // Friday missing
        for (const auto& bar : synthetic.day_bars(day)) {
            // Bar times are epoch seconds, so the remainder within the day divided by 60 is the
            // minute of the day: minutes 600 to 639 are 10:00 to 10:39.
            const std::int64_t minute = (bar.time % kDay) / 60;
            if (day == 20801 - 5 && minute >= 600 && minute < 640) continue;  // a 40-minute gap on Thursday
            if (day == 20801 - 1 && minute >= 125 && minute < 127) continue;  // a short gap inside a bucket
            m1.push_back(bar);
        }
    }
    const std::int64_t last = m1.back().time;
    // Server times picked for their edges: just before the first bar, on it and a second into it;
    // two seconds into the 40-minute gap, in its middle and at the first minute after it; noon of
    // the missing day; the last second of an hour; and the last bar's opening, its final second,
    // just past its end and three days later.
    const std::vector<std::int64_t> moments = {
        m1.front().time - 60, m1.front().time, m1.front().time + 1, (20801 - 5) * kDay + 600 * 60 + 2,
        (20801 - 5) * kDay + 615 * 60, (20801 - 5) * kDay + 640 * 60, (20801 - 1) * kDay + 125 * 60 + 59,
        (20801 - 1) * kDay + 120 * 60, (20801 - 1) * kDay + 3600 - 1, (20801 - 4) * kDay + 12 * 3600,
        (20801 - 3) * kDay + 30, last, last + 59, last + 61, last + kDay * 3};
    std::vector<std::int64_t> every;
    // The step of 433 seconds is no multiple of a minute, so successive samples fall at shifting
    // places inside the buckets. The sweep begins an hour before the first bar and runs on to two
    // hours after the last one opened.
    for (std::int64_t t = m1.front().time - 3600; t < last + 7200; t += 7 * 60 + 13) every.push_back(t);
    // The picked moments follow the sweep unsorted, so the clock also jumps backwards here, and
    // the answers must depend on the present moment alone.
    every.insert(every.end(), moments.begin(), moments.end());

    const std::int64_t offset = 2 * 3600;  // the terminal's server offset
    clock->set_utc(core::UtcTime{std::chrono::seconds{m1.front().time - offset}});
    SimSettings settings;
    auto stopped_settings = settings;
    stopped_settings.feed_stopped_minutes = 30;
    auto market = std::make_shared<HistoryMarket>(m1, 0);
    // Both terminals read the same market object; only the second has its feed stopped, for 30
    // minutes. In that case both ways of reading have to leave out the same newest bars.
    for (const auto& s : {settings, stopped_settings}) {
        SimTerminal terminal(market, s);
        terminal.initialize();
        for (const std::int64_t t : every) {
            // The wanted server time is turned back into UTC by taking off the offset. The extra
            // 400 milliseconds place the clock inside a second, so the result may not rely on
            // whole seconds.
            clock->set_utc(core::UtcTime{std::chrono::milliseconds{(t - offset) * 1000 + 400}});
            for (const int tf : {mt5::TIMEFRAME_M1, mt5::TIMEFRAME_M5, mt5::TIMEFRAME_M15, mt5::TIMEFRAME_H1,
                                 mt5::TIMEFRAME_H4, mt5::TIMEFRAME_D1}) {
                // Start and count pairs for a usual window, the single newest closed bar, a window
                // further back, and a count larger than the whole history. Seven days hold at most
                // 10,080 minutes, so with 100000 both results must stop at the first bar.
                for (const auto& [start, count] : std::vector<std::pair<int, int>>{{1, 500}, {1, 1}, {2, 3}, {1, 100000}}) {
                    SCOPED_TRACE(::testing::Message() << "t=" << t << " tf=" << tf << " start=" << start << " count=" << count
                                                    << " stopped=" << s.feed_stopped_minutes.has_value());
                    const auto copied = terminal.copy_rates_from_pos("XAUUSD", tf, start, count);
                    // Unlike copy_rates_from_pos(), which may answer with nothing when no bar
                    // qualifies, this one must still give a view, only with no bars in it. Nothing
                    // at all is its answer to requests it does not serve.
                    const auto view = terminal.rate_columns_from_pos("XAUUSD", tf, start, count);
                    ASSERT_TRUE(view);
                    ASSERT_EQ(view->bars.size(), copied ? copied->size() : 0u);
                    for (std::size_t i = 0; i < view->bars.size(); ++i) {
                        // Reading through the optional is sound here: had the copy been empty, the
                        // size check above would have demanded an empty view and this loop would
                        // not run.
                        const auto& r = (*copied)[i];
                        ASSERT_EQ(view->bars.time[i], r.time);
                        // Prices are compared for exact equality and not within a tolerance, so
                        // both paths have to arrive at the same doubles.
                        ASSERT_EQ(view->bars.open[i], r.open);
                        ASSERT_EQ(view->bars.high[i], r.high);
                        ASSERT_EQ(view->bars.low[i], r.low);
                        ASSERT_EQ(view->bars.close[i], r.close);
                        ASSERT_EQ(view->bars.spread[i], r.spread);
                    }
                }
            }
        }
        // The forming bar, an unknown timeframe, another symbol and a detached terminal are never read in place.
        EXPECT_FALSE(terminal.rate_columns_from_pos("XAUUSD", mt5::TIMEFRAME_M5, 0, 10));
        EXPECT_FALSE(terminal.rate_columns_from_pos("XAUUSD", 12345, 1, 10));
        EXPECT_FALSE(terminal.rate_columns_from_pos("EURUSD", mt5::TIMEFRAME_M5, 1, 10));
        // The view is refused after shutdown() for a request of the kind that was served while
        // attached, so attachment alone makes the difference.
        terminal.shutdown();
        EXPECT_FALSE(terminal.rate_columns_from_pos("XAUUSD", mt5::TIMEFRAME_M5, 1, 10));
    }
    // The synthetic market has no end to build columns over.
    auto synthetic_terminal = make();
    synthetic_terminal->initialize();
    EXPECT_FALSE(synthetic_terminal->rate_columns_from_pos("XAUUSD", mt5::TIMEFRAME_M5, 1, 10));
}

TEST_F(SimTerminalTest, WeekendAndStoppedFeedLookStale) {
    clock->set_utc(core::make_utc(2026, 12, 19, 12, 0, 0));  // Saturday
    auto t = make();
    t->initialize();
    // Saturday 12:00 UTC is 14:00 on the server. With the market closed the tick stays at Friday's
    // last second, and its age is what tells a caller that prices are stale.
    const auto tick = t->symbol_info_tick("XAUUSD");
    ASSERT_TRUE(tick);
    EXPECT_EQ(core::iso_seconds(core::naive_from_epoch(tick->time)), "2026-12-18T23:59:59");

    clock->set_utc(core::make_utc(2026, 12, 15, 10, 0, 0));
    SimSettings stopped;
    // The feed is held 180 minutes behind the server clock: at 12:00:00 server time the latest
    // tick is from 09:00:00. The terminal still answers, so only the tick's time gives the stop
    // away.
    stopped.feed_stopped_minutes = 180;
    auto frozen = make(stopped);
    frozen->initialize();
    const auto old_tick = frozen->symbol_info_tick("XAUUSD");
    ASSERT_TRUE(old_tick);
    EXPECT_EQ(old_tick->time, core::epoch_seconds(clock->now_utc()) + 2 * 3600 - 180 * 60);
}

TEST_F(SimTerminalTest, SymbolsAndAccount) {
    SimSettings settings;
    // A broker may list gold under a name with a suffix. Names are matched in full, so plain
    // XAUUSD is not found here although two listed names begin with it.
    settings.symbols = {"EURUSD", "XAUUSDm", "XAUUSD.a"};
    auto t = make(settings);
    t->initialize();
    EXPECT_FALSE(t->symbol_info("XAUUSD"));
    EXPECT_EQ(t->symbols_get()->size(), 3u);
    EXPECT_EQ(t->symbol_info("XAUUSDm")->point, 0.01);
    EXPECT_TRUE(t->symbol_info_tick("XAUUSD.a"));
    EXPECT_FALSE(t->symbol_info_tick("EURUSD"));  // only gold carries prices
    EXPECT_GT(t->account_info()->margin_free, 0);
    EXPECT_GT(*t->order_calc_margin(mt5::ORDER_TYPE_BUY, "XAUUSDm", 0.01, 2650.0), 0);
}

// A history in several files is a list separated as the platform separates paths in PATH.
TEST(SimEnvironment, TheHistoryIsAFileOrAListOfThem) {
    std::string value;
    // Stands in for the process environment. It reads value by reference, so assigning value
    // changes what the next read sees; a null pointer means that the variable is not set.
    const auto get = [&](const char* name) -> const char* {
        return std::string(name) == "SOLVANE_SIM_HISTORY" ? value.c_str() : nullptr;
    };
    const std::string sep(1, PATH_LIST_SEPARATOR);
#ifdef _WIN32
    // Windows paths contain a colon after the drive letter, so each platform needs its own
    // examples. The blank inside the first name checks that paths are not split at spaces.
    const std::vector<std::string> files{"C:\\data\\m1 2019.csv", "D:\\m1_2018.csv"};
#else
    const std::vector<std::string> files{"/data/m1 2019.csv", "m1_2018.csv"};
#endif
    value = files[0] + sep + files[1];
    const auto env = read_sim_environment(get);
    EXPECT_EQ(env.history, files);
    EXPECT_NE(describe(env).find("replay of " + files[0] + ", " + files[1] + ","), std::string::npos) << describe(env);
    // An empty entry at the end, at the start or between two separators is refused instead of
    // skipped, so a slip in the list cannot quietly shorten the history.
    for (const auto& bad : {files[0] + sep, sep + files[0], files[0] + sep + sep + files[1]}) {
        value = bad;
        EXPECT_THROW(read_sim_environment(get), std::invalid_argument) << bad;
    }
}

// With summer time the server's clock is an hour further on while it is kept, and never goes back:
// through the hour shown twice in autumn it holds at the last time shown before the switch.
TEST_F(SimTerminalTest, TheServerClockFollowsSummerTimeAndNeverGoesBack) {
    SimSettings settings;
    settings.server_dst = core::SummerTime::us;
    // Shows the server clock as text. The time is already shifted to the server's zone, so it is
    // formatted as a naive time with no further conversion.
    const auto server_text = [](const SimTerminal& t) {
        return core::iso_seconds(core::naive_from_epoch(t.server_ms_now() / 1000));
    };
    clock->set_utc(core::make_utc(2026, 3, 8, 6, 59, 59));  // spring: 09:00 becomes 10:00
    auto spring = make(settings);
    EXPECT_EQ(server_text(*spring), "2026-03-08T08:59:59");
    // The US rule switches at 07:00 UTC on this day. One second of UTC takes the server from
    // 08:59:59 at UTC+2 to 10:00:00 at UTC+3, so no time between 09:00 and 10:00 is shown.
    clock->set_utc(core::make_utc(2026, 3, 8, 7, 0, 0));
    EXPECT_EQ(server_text(*spring), "2026-03-08T10:00:00");

    clock->set_utc(core::make_utc(2026, 11, 1, 5, 59, 30));  // autumn: 09:00 becomes 08:00
    auto autumn = make(settings);
    // This reading is the one the clock then holds at. 05:59:30 UTC is 08:59:30 at UTC+3, half a
    // minute before the switch back at 06:00 UTC.
    EXPECT_EQ(server_text(*autumn), "2026-11-01T08:59:30");
    for (const int minute : {1, 30, 59}) {
        // At the winter offset these moments would be 08:01, 08:30 and 08:59 on the server, all
        // earlier than the 08:59:30 already shown. The clock stands still instead of repeating
        // them, since tick and deal times are taken from it.
        clock->set_utc(core::make_utc(2026, 11, 1, 6, minute, 0));
        EXPECT_EQ(server_text(*autumn), "2026-11-01T08:59:30");
    }
    // 07:00:01 UTC is 09:00:01 at UTC+2, past the held time, so the clock runs on from here.
    clock->set_utc(core::make_utc(2026, 11, 1, 7, 0, 1));
    EXPECT_EQ(server_text(*autumn), "2026-11-01T09:00:01");
    // Without a rule the offset is the same all year.
    clock->set_utc(core::make_utc(2026, 7, 1, 12, 0, 0));
    // New terminals are made for July, so no reading kept from November bears on them.
    EXPECT_EQ(server_text(*make()), "2026-07-01T14:00:00");
    EXPECT_EQ(server_text(*make(settings)), "2026-07-01T15:00:00");
}

TEST(SimEnvironment, ReadsAndRejectsSettings) {
    std::map<std::string, std::string> vars;
    // Looks names up in vars by reference, so replacing the map replaces the whole environment.
    // The pointers returned lead into the map's strings and last only until it is next assigned.
    auto get = [&](const char* name) -> const char* {
        const auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
    // With no variable set, the defaults apply. They are pinned here because the terminal is also
    // installed from an empty environment in the last test.
    auto env = read_sim_environment(get);
    EXPECT_EQ(env.settings.symbols, (std::vector<std::string>{"XAUUSD"}));
    EXPECT_EQ(env.settings.server_offset_hours, 2);
    EXPECT_TRUE(env.history.empty());
    EXPECT_EQ(env.settings.balance, 10000);
    EXPECT_EQ(env.settings.leverage, 500);
    EXPECT_EQ(env.settings.stops_level, 0);
    // The filling mode is a set of bits, so allowing both ways of filling is the two flags joined
    // with a bitwise or.
    EXPECT_EQ(env.settings.filling_mode, mt5::SYMBOL_FILLING_FOK | mt5::SYMBOL_FILLING_IOC);
    EXPECT_FALSE(env.settings.reset_account);
    EXPECT_EQ(env.settings.server_dst, core::SummerTime::none);
    EXPECT_NE(describe(env).find(", server clock UTC+2, symbols "), std::string::npos) << describe(env);

    vars = {{"SOLVANE_SIM_SERVER_DST", "us"}};
    EXPECT_EQ(read_sim_environment(get).settings.server_dst, core::SummerTime::us);
    EXPECT_NE(describe(read_sim_environment(get)).find(", server clock UTC+2, UTC+3 in US summer time, "), std::string::npos);
    // Blanks around the value are dropped, but its letters must be lower case: US in capitals is
    // among the rejected settings below.
    vars = {{"SOLVANE_SIM_SERVER_DST", " eu "}};
    EXPECT_EQ(read_sim_environment(get).settings.server_dst, core::SummerTime::eu);

    vars = {{"SOLVANE_SIM_SEED", "42"}, {"SOLVANE_SIM_SYMBOLS", "EURUSD, XAUUSDm"},
            {"SOLVANE_SIM_SERVER_OFFSET_HOURS", "-3"}, {"SOLVANE_SIM_HISTORY", "/tmp/h.csv"},
            {"SOLVANE_SIM_BALANCE", "2500.5"}, {"SOLVANE_SIM_LEVERAGE", "100"}, {"SOLVANE_SIM_STOPS_LEVEL", "30"},
            {"SOLVANE_SIM_FILLING", "ioc"}, {"SOLVANE_SIM_RESET_ACCOUNT", "1"}};
    env = read_sim_environment(get);
    EXPECT_EQ(env.seed, 42u);
    EXPECT_EQ(env.settings.symbols, (std::vector<std::string>{"EURUSD", "XAUUSDm"}));
    EXPECT_EQ(env.settings.server_offset_hours, -3);
    EXPECT_EQ(env.history, std::vector<std::string>{"/tmp/h.csv"});
    EXPECT_EQ(env.settings.balance, 2500.5);
    EXPECT_EQ(env.settings.leverage, 100);
    EXPECT_EQ(env.settings.stops_level, 30);
    EXPECT_EQ(env.settings.filling_mode, mt5::SYMBOL_FILLING_IOC);
    EXPECT_TRUE(env.settings.reset_account);
    EXPECT_NE(describe(env).find("opening balance 2500.5, leverage 1:100, stops level 30, filling IOC"), std::string::npos)
        << describe(env);
    // For the filling list, case, blanks and order do not matter: " Ioc , fok " gives the same two
    // bits as the default.
    vars = {{"SOLVANE_SIM_FILLING", " Ioc , fok "}, {"SOLVANE_SIM_RESET_ACCOUNT", "0"}};
    env = read_sim_environment(get);
    EXPECT_EQ(env.settings.filling_mode, mt5::SYMBOL_FILLING_FOK | mt5::SYMBOL_FILLING_IOC);
    EXPECT_FALSE(env.settings.reset_account);

    // Each pair is wrong on its own: a sign, a fraction or a word where the number does not allow
    // it, a value outside its range, an empty list entry, or an unknown choice. An empty balance
    // counts as a bad value and not as an unset variable.
    const std::pair<const char*, const char*> bad[] = {
        {"SOLVANE_SIM_SEED", "-1"}, {"SOLVANE_SIM_SEED", "abc"}, {"SOLVANE_SIM_SYMBOLS", "XAUUSD,,EURUSD"},
        {"SOLVANE_SIM_SERVER_OFFSET_HOURS", "2.5"}, {"SOLVANE_SIM_SERVER_OFFSET_HOURS", "15"},
        {"SOLVANE_SIM_FEED_STOPPED_MINUTES", "-4"}, {"SOLVANE_SIM_BALANCE", "0"}, {"SOLVANE_SIM_BALANCE", "-100"},
        {"SOLVANE_SIM_BALANCE", "ten"}, {"SOLVANE_SIM_BALANCE", ""}, {"SOLVANE_SIM_LEVERAGE", "0"},
        {"SOLVANE_SIM_LEVERAGE", "1.5"}, {"SOLVANE_SIM_STOPS_LEVEL", "-1"}, {"SOLVANE_SIM_FILLING", "RETURN"},
        {"SOLVANE_SIM_FILLING", "FOK,"}, {"SOLVANE_SIM_RESET_ACCOUNT", "yes"}, {"SOLVANE_SIM_SERVER_DST", "US"},
        {"SOLVANE_SIM_SERVER_DST", "yes"},
    };
    for (const auto& [name, value] : bad) {
        vars = {{name, value}};
        // The try block lets the message be checked as well as the exception type. It must quote
        // the setting as NAME='value', so that a user can tell which variable to correct; for the
        // empty balance the quotes stand with nothing between them.
        try {
            read_sim_environment(get);
            ADD_FAILURE() << name << "=" << value;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(std::string(name) + "='" + value + "'"), std::string::npos) << e.what();
        }
    }
}

// ---- What the terminal shows is what the server matched on ----------------------------------

// Random orders around the price of the synthetic market, looked at after random pauses: at every
// look no pending order's trigger and no position's stop holds on the tick shown, positions are
// valued at that tick, and every deal's price is what the tick showed at the deal's time.
TEST_F(SimTerminalTest, TheServerMatchesOnTheTicksTheTerminalShows) {
    using namespace mt5;
    auto t = make();
    t->initialize();
    clock->set_utc(core::make_utc(2026, 12, 15, 6, 0, 0));  // 08:00 server
    // The fixed seed makes the sequence of draws the same in each run, so a failure can be
    // repeated.
    std::mt19937_64 random(11);
    // Draws whole cents and returns dollars; the upper bound is not reached. For example,
    // dollars(30, 300) lies between 0.30 and 2.99.
    const auto dollars = [&](int lo_cents, int hi_cents) {
        return static_cast<double>(lo_cents + static_cast<int>(random() % static_cast<unsigned>(hi_cents - lo_cents))) / 100.0;
    };
    int accepted = 0;
    for (int look = 0; look < 800; ++look) {
        // Pauses run from 0.001 to 60 seconds. Even 800 of the longest make 13 hours 20 minutes,
        // so from 08:00 the test ends by 21:20 server time on the same day.
        clock->advance(static_cast<double>(1 + random() % 60'000) / 1000.0);
        const Tick tick = *t->symbol_info_tick("XAUUSD");
        const auto orders = *t->orders_get(0);
        for (const auto& o : orders) {
            // Buy orders are triggered by the ask and sell orders by the bid. A buy limit would
            // fill once the ask came down to its price, so one still pending must lie strictly
            // below the ask; equality already means a missed fill.
            switch (o.type) {
                case ORDER_TYPE_BUY_LIMIT: ASSERT_GT(tick.ask, o.price_open); break;
                case ORDER_TYPE_SELL_LIMIT: ASSERT_LT(tick.bid, o.price_open); break;
                case ORDER_TYPE_BUY_STOP: ASSERT_LT(tick.ask, o.price_open); break;
                case ORDER_TYPE_SELL_STOP: ASSERT_GT(tick.bid, o.price_open); break;
            }
        }
        const auto positions = *t->positions_get(0);
        for (const auto& p : positions) {
            const bool buy = p.type == POSITION_TYPE_BUY;
            // A position is valued at the price it would close at: a buy closes by selling at the
            // bid, a sell by buying at the ask.
            const double price = buy ? tick.bid : tick.ask;
            ASSERT_EQ(p.price_current, price);
            // One lot is 100 units, hence the factor: 0.05 lots that gained 2.00 in price show a
            // profit of 10.00. Floating point arithmetic calls for a small tolerance here.
            ASSERT_NEAR(p.profit, (buy ? price - p.price_open : p.price_open - price) * p.volume * 100, 1e-6);
            // Zero means that no level is set, so it must not be compared with the price.
            if (p.sl != 0) {
                ASSERT_TRUE(buy ? price > p.sl : price < p.sl) << p.ticket;
            }
            if (p.tp != 0) {
                ASSERT_TRUE(buy ? price < p.tp : price > p.tp) << p.ticket;
            }
        }
        // Requests go out on even looks only, 400 in all. The odd looks check what the server did
        // with nothing new sent at that moment.
        if (look % 2 != 0) continue;
        const int type = static_cast<int>(random() % 6);
        const bool buy = type == ORDER_TYPE_BUY || type == ORDER_TYPE_BUY_LIMIT || type == ORDER_TYPE_BUY_STOP;
        TradeRequest r;
        r.symbol = "XAUUSD";
        r.type = type;
        r.volume = 0.01 * static_cast<double>(1 + random() % 5);
        r.magic = random() % 2;
        if (type <= ORDER_TYPE_SELL) {
            r.action = TRADE_ACTION_DEAL;
            r.type_filling = ORDER_FILLING_IOC;
            r.price = buy ? tick.ask : tick.bid;
        } else {
            r.action = TRADE_ACTION_PENDING;
            r.type_filling = ORDER_FILLING_RETURN;
            // Buy limits and sell stops wait below the market, sell limits and buy stops above it.
            // Measuring from the bid downwards and from the ask upwards keeps a new order at least
            // a cent away from its trigger.
            const bool below = type == ORDER_TYPE_BUY_LIMIT || type == ORDER_TYPE_SELL_STOP;
            r.price = core::round_to(below ? tick.bid - dollars(1, 250) : tick.ask + dollars(1, 250), 2);
        }
        // Three requests in four carry a stop loss and, drawn separately, three in four a take
        // profit. Rounding to two decimals brings the result of the subtraction back to a whole
        // cent.
        if (random() % 4 != 0) r.sl = core::round_to(buy ? r.price - dollars(30, 300) : r.price + dollars(30, 300), 2);
        if (random() % 4 != 0) r.tp = core::round_to(buy ? r.price + dollars(30, 300) : r.price - dollars(30, 300), 2);
        const auto result = *t->order_send(r);
        // INVALID_STOPS is an accepted answer too. Levels are measured from the entry price and
        // may be as near as 0.30, so with a wider spread the stop of a market buy would not lie
        // below the bid.
        ASSERT_TRUE(result.retcode == TRADE_RETCODE_DONE || result.retcode == TRADE_RETCODE_INVALID_STOPS) << result.comment;
        accepted += result.retcode == TRADE_RETCODE_DONE;
    }
    EXPECT_GT(accepted, 300);

    const auto deals = *t->history_deals_get(0);
    std::map<int, int> by_reason;
    for (const auto& d : deals) {
        ++by_reason[d.reason];
        // Deal times are server milliseconds, so two hours are taken off to set the UTC clock. The
        // list of deals was copied before the clock is moved back, and the check relies on the
        // market showing the same tick again for the same moment.
        clock->set_utc(core::UtcTime(std::chrono::milliseconds(d.time_msc - 2 * 3600'000)));
        const Tick then = *t->symbol_info_tick("XAUUSD");
        // This holds for closing deals as well as opening ones: closing a buy is a sell deal at
        // the bid. A stop or target is therefore filled at the tick that reached it and not at its
        // own level.
        ASSERT_EQ(d.price, d.type == DEAL_TYPE_BUY ? then.ask : then.bid) << "deal " << d.ticket;
    }
    // Each kind of fill happened many times over.
    for (int reason : {DEAL_REASON_CLIENT, DEAL_REASON_EXPERT, DEAL_REASON_SL, DEAL_REASON_TP})
        EXPECT_GT(by_reason[reason], 20) << reason;
}

// ---- The account outlives the program ---------------------------------------------------------

// A market at 2650.00 / 2650.20 from 10:00 to 11:59, gapping down to 2645.00 from 12:00 to 12:59,
// closed afterwards.
class KeptAccount : public SimTerminalTest {
protected:
    void SetUp() override {
        // The base has to run first, since it creates the clock that the next line sets.
        SimTerminalTest::SetUp();
        clock->set_utc(core::make_utc(2026, 12, 15, 8, 5, 0));  // 10:05 server, 15:05 local
        // 120 one-minute bars from 10:00 end with 11:59, and the second run starts 7200 seconds
        // after the first. The price thus jumps between two neighbouring bars with nothing traded
        // in between.
        auto bars = scripted::flat(scripted::kTen, 120, 2650.00);
        const auto dip = scripted::flat(scripted::kTen + 2 * 3600, 60, 2645.00);
        bars.insert(bars.end(), dip.begin(), dip.end());
        prices = scripted::market(bars);
        // Printed lines are captured so that tests can count and read the notices about the
        // account file. The former sink is kept, as TearDown() has to put it back for the tests
        // that follow.
        previous_sink = core::set_print_sink(output);
    }
    void TearDown() override { core::set_print_sink(previous_sink); }
    SimSettings kept(int leverage = 500, double balance = 10000) {
        SimSettings s;
        s.account_folder = workdir.path();
        s.leverage = leverage;
        s.balance = balance;
        return s;
    }
    BrokerSettings gold() const {
        BrokerSettings s;
        s.symbols.push_back({simulated_symbol("XAUUSD"), true});
        return s;
    }
    // A SimBroker used directly is handed the server time with each call, so tests work it out
    // here from the same clock: UTC milliseconds plus two hours.
    std::int64_t server_ms() const { return core::epoch_seconds(clock->now_utc()) * 1000 + 2 * 3600'000; }
    // At 2650.20 ask, a price below that stays pending. With the ask at 2645.20 after the gap,
    // 2648.00 would fill and 2644.00 would not. The stop, target, magic and comment are there to
    // be found again after a restart.
    static mt5::TradeRequest buy_limit(double price) {
        mt5::TradeRequest r;
        r.action = mt5::TRADE_ACTION_PENDING;
        r.symbol = "XAUUSD";
        r.type = mt5::ORDER_TYPE_BUY_LIMIT;
        r.volume = 0.10;
        r.price = price;
        r.sl = 2640;
        r.tp = 2660;
        r.magic = 42;
        r.comment = "tp2 leg";
        r.type_filling = mt5::ORDER_FILLING_RETURN;
        return r;
    }
    std::filesystem::path file() const { return workdir.path() / BROKER_STATE_FILE; }
    std::vector<std::filesystem::path> set_aside() const {
        std::vector<std::filesystem::path> out;
        // The dot added to the name leaves out the state file itself and matches only names that
        // continue it, such as those ending in damaged or reset and a time.
        for (const auto& e : std::filesystem::directory_iterator(workdir.path()))
            if (e.path().filename().string().starts_with(std::string(BROKER_STATE_FILE) + ".")) out.push_back(e.path());
        return out;
    }

    solvane::testing::TempWorkdir workdir;
    std::shared_ptr<HistoryMarket> prices;
    std::shared_ptr<core::CaptureSink> output = std::make_shared<core::CaptureSink>();
    std::shared_ptr<core::PrintSink> previous_sink;
};

TEST_F(KeptAccount, APendingOrderFillsWhileTheProgramIsAwayAndIsFoundAfterARestart) {
    auto first = std::make_shared<SimTerminal>(prices, kept());
    first->initialize();
    const auto placed = *first->order_send(buy_limit(2648.00));
    ASSERT_EQ(placed.retcode, mt5::TRADE_RETCODE_DONE);
    EXPECT_TRUE(std::filesystem::exists(file()));

    // The restart of a cycle kills the terminal: the server keeps the order.
    SimProcessControl processes(first);
    processes.kill_image("terminal64.exe");
    // The request fails because the terminal is down, which is not the same as an empty list: the
    // order is there again once the terminal has been started and attached.
    EXPECT_FALSE(first->orders_get(0));
    processes.launch_detached(SIM_TERMINAL_EXECUTABLE);
    first->initialize();
    EXPECT_EQ(first->orders_get(0)->size(), 1u);
    first.reset();  // the program ends

    // Started again at 14:00 with other settings: the order filled at the 12:00 gap's open ask.
    clock->set_utc(core::make_utc(2026, 12, 15, 12, 0, 0));
    // The smaller balance has no effect, because an account is already kept in the folder; an
    // opening balance only counts when an account is created. The leverage does take effect.
    auto second = std::make_shared<SimTerminal>(prices, kept(100, 5000));
    second->initialize();
    EXPECT_TRUE(second->orders_get(0)->empty());
    const auto positions = *second->positions_get(0);
    ASSERT_EQ(positions.size(), 1u);
    // The position takes over the ticket of the order that opened it, so a program that remembered
    // the order's ticket can find the position, and its deals, after a restart.
    EXPECT_EQ(positions[0].ticket, placed.order);
    EXPECT_EQ(positions[0].price_open, 2645.20);
    EXPECT_EQ(positions[0].sl, 2640.0);
    EXPECT_EQ(positions[0].magic, 42u);
    EXPECT_EQ(positions[0].comment, "tp2 leg");
    const auto deals = *second->history_deals_get(placed.order);
    ASSERT_EQ(deals.size(), 1u);
    EXPECT_EQ(deals[0].order, placed.order);
    // The fill is dated to the first tick that reached the limit, 12:00:00 server time, although
    // it was worked out only at 14:00. The price is that tick's ask, 2645.00 plus 0.20, better
    // than the limit of 2648.00.
    EXPECT_EQ(deals[0].time_msc, (scripted::kTen + 2 * 3600) * 1000);
    EXPECT_EQ(deals[0].reason, mt5::DEAL_REASON_EXPERT);
    EXPECT_EQ(deals[0].price, 2645.20);
    // The opening balance is the kept account's; the leverage is the new setting's.
    const auto account = *second->account_info();
    EXPECT_EQ(account.balance, 10000.0);
    EXPECT_EQ(account.leverage, 100);
    EXPECT_EQ(account.margin, 264.52);  // 0.1 x 100 x 2645.20 / 100
    // Taking up a sound account is silent; lines are printed only when a file had to be set aside.
    EXPECT_TRUE(output->lines().empty());
}

TEST_F(KeptAccount, ServersOnOneFolderSeeEachOthersChanges) {
    // Two brokers on one folder stand for two programs. Each must take in what the other wrote
    // before it answers or changes anything, or it would work from an outdated account.
    SimBroker program(prices, gold(), workdir.path()), paper_tool(prices, gold(), workdir.path());
    const auto first = program.order_send(buy_limit(2648.00), server_ms());
    ASSERT_EQ(first.retcode, mt5::TRADE_RETCODE_DONE);
    ASSERT_EQ(paper_tool.orders_get(0, server_ms()).size(), 1u);
    const auto second = paper_tool.order_send(buy_limit(2647.00), server_ms());
    EXPECT_EQ(second.order, first.order + 1);  // one ticket counter
    mt5::TradeRequest remove;
    remove.action = mt5::TRADE_ACTION_REMOVE;
    remove.order = first.order;
    EXPECT_EQ(paper_tool.order_send(remove, server_ms()).retcode, mt5::TRADE_RETCODE_DONE);
    const auto left = program.orders_get(0, server_ms());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].ticket, second.order);

    // Both at once from two threads: nothing is lost, no ticket is given twice.
    const auto place = [&](SimBroker& broker, double price) {
        for (int i = 0; i < 15; ++i) ASSERT_EQ(broker.order_send(buy_limit(price), server_ms()).retcode, mt5::TRADE_RETCODE_DONE);
    };
    // std::ref is needed because std::thread copies its arguments, and the threads must use these
    // very brokers. Both prices lie below the ask, so the orders stay pending and can be counted.
    std::thread a(place, std::ref(program), 2646.00), b(place, std::ref(paper_tool), 2644.00);
    a.join();
    b.join();
    std::set<std::uint64_t> tickets;
    for (const auto& o : program.orders_get(0, server_ms())) tickets.insert(o.ticket);
    // One order was left and each thread added 15, which makes 31. A set drops repeated tickets,
    // so a ticket given twice would lower the count just as a lost order would.
    EXPECT_EQ(tickets.size(), 31u);
    // A third broker starts from the file alone, which shows that the orders are stored and not
    // merely remembered by the first two.
    EXPECT_EQ(SimBroker(prices, gold(), workdir.path()).orders_get(0, server_ms()).size(), 31u);
}

// A tool reads a position and sends both its levels back: while it holds the account, another
// program's request waits, so that neither undoes the other's change.
TEST_F(KeptAccount, AHoldMakesReadAndRequestOneStepForOtherPrograms) {
    SimBroker program(prices, gold(), workdir.path()), paper_tool(prices, gold(), workdir.path());
    const auto placed = program.order_send(buy_limit(2648.00), server_ms());
    ASSERT_EQ(placed.retcode, mt5::TRADE_RETCODE_DONE);
    // A modify request carries both levels, so the one not being changed is sent back as it was
    // read. If that reading is out of date, the request undoes somebody else's change.
    const auto modify = [&](const mt5::TradeOrder& order, std::optional<double> sl, std::optional<double> tp) {
        mt5::TradeRequest r;
        r.action = mt5::TRADE_ACTION_MODIFY;
        r.order = order.ticket;
        r.price = order.price_open;
        r.sl = sl.value_or(order.sl);
        r.tp = tp.value_or(order.tp);
        r.type_time = order.type_time;
        return r;
    };
    std::atomic<bool> other_done{false};
    std::thread other;
    {
        // While this is alive the other broker waits, but the holder itself can go on reading and
        // sending requests. It is released at the end of the block.
        const auto held = paper_tool.hold();
        const auto order = paper_tool.orders_get(placed.order, server_ms()).at(0);
        other = std::thread([&] {
            // This read has to wait for the hold to end, so it already sees the target of 2661 and
            // sends that back along with its own stop. Read earlier, it would have sent 2660 and
            // undone the change.
            const auto seen = program.orders_get(placed.order, server_ms()).at(0);
            EXPECT_EQ(program.order_send(modify(seen, 2641.0, std::nullopt), server_ms()).retcode, mt5::TRADE_RETCODE_DONE);
            other_done = true;
        });
        // Gives the thread time to get as far as the hold lets it. The checks from here to the
        // join are EXPECT and not ASSERT: leaving the test early would destroy a thread that can
        // still be joined, which ends the program.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(other_done) << "the other program came between the read and the request";
        EXPECT_EQ(paper_tool.order_send(modify(order, std::nullopt, 2661.0), server_ms()).retcode, mt5::TRADE_RETCODE_DONE);
    }
    // Joining has to come after the block: inside it, this thread would wait for the other while
    // the other waited for the hold.
    other.join();
    const auto order = program.orders_get(placed.order, server_ms()).at(0);
    EXPECT_EQ(order.sl, 2641.0);
    EXPECT_EQ(order.tp, 2661.0);  // neither change lost
}

TEST_F(KeptAccount, ADamagedFileIsMovedAsideNeverOverwritten) {
    // JSON that breaks off in the middle, as a file cut short would look. Its contents must
    // survive unchanged under the new name.
    const std::string damaged = "{\"version\": 1, \"login\": 10000001, \"balance\": 12";
    core::write_file_atomic(file(), damaged);
    SimBroker broker(prices, gold(), workdir.path());
    // The time in the name is local: 08:05:00 UTC plus seven hours is 15:05:00.
    const auto aside = workdir.path() / "sim_broker.json.damaged-20261215T150500";
    ASSERT_TRUE(std::filesystem::exists(aside));
    EXPECT_EQ(*core::read_file(aside), damaged);
    ASSERT_EQ(output->lines().size(), 1u);
    EXPECT_NE(output->lines()[0].find("sim_broker.json.damaged-20261215T150500"), std::string::npos) << output->lines()[0];
    EXPECT_EQ(broker.account_info(server_ms()).balance, 10000.0);  // a fresh account
    const auto placed = broker.order_send(buy_limit(2648.00), server_ms());

    // Damaged while running (an order broken by hand): moved aside too, under its own name, and
    // the account as this program last saw it is written back.
    auto text = *core::read_file(file());
    const std::string price = "\"price\": 2648.0";
    // The price becomes a string, so the file is still valid JSON but no longer a valid account.
    // If the number were written differently, find() would give npos and replace() would throw, so
    // the test cannot pass without making the change.
    text.replace(text.find(price), price.size(), "\"price\": \"2648\"");
    core::write_file_atomic(file(), text);
    // The broker reads the file again on this call, finds it damaged and answers from the account
    // it holds in memory, so the order is still there.
    const auto orders = broker.orders_get(0, server_ms());
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].ticket, placed.order);
    EXPECT_EQ(set_aside().size(), 2u);
    // The clock has not moved, so the name would be the same as before. The added number keeps the
    // second file from replacing the first.
    ASSERT_TRUE(std::filesystem::exists(workdir.path() / "sim_broker.json.damaged-20261215T150500-2"));
    EXPECT_EQ(*core::read_file(workdir.path() / "sim_broker.json.damaged-20261215T150500-2"), text);
    ASSERT_EQ(output->lines().size(), 2u);
    EXPECT_NE(output->lines()[1].find("orders[0]: \"price\" is not a number"), std::string::npos) << output->lines()[1];
    // A broker that has only the file to go by finds the order, so the good account was written
    // back.
    EXPECT_EQ(SimBroker(prices, gold(), workdir.path()).orders_get(0, server_ms()).size(), 1u);
}

// A kept account whose times, volumes or prices lie beyond what a terminal can report (hand edits,
// another tool) is damaged like any unreadable one: set aside, named in one line, a fresh account.
TEST_F(KeptAccount, TimesVolumesAndPricesBeyondATerminalsAreDamage) {
    std::uint64_t free_ticket = 0;
    {
        SimBroker broker(prices, gold(), workdir.path());
        ASSERT_EQ(broker.order_send(buy_limit(2648.00), server_ms()).retcode, mt5::TRADE_RETCODE_DONE);
        // The ticket of this order is given out and then freed by the removal. Positions written
        // into the file by hand use it, so that they do not clash with the order still open and
        // only their figures are judged.
        free_ticket = broker.order_send(buy_limit(2647.00), server_ms()).order;
        mt5::TradeRequest remove;
        remove.action = mt5::TRADE_ACTION_REMOVE;
        remove.order = free_ticket;
        ASSERT_EQ(broker.order_send(remove, server_ms()).retcode, mt5::TRADE_RETCODE_DONE);
    }
    const std::string base = *core::read_file(file());
    // The account with `key`'s first value set to `value`, or with one position of these figures.
    const auto with = [&](const std::string& key, const std::string& value) {
        std::string text = base;
        const auto at = text.find("\"" + key + "\": ");
        EXPECT_NE(at, std::string::npos) << key;
        const auto from = at + key.size() + 4;
        text.replace(from, text.find_first_of(",}", from) - from, value);
        return text;
    };
    // Writes one buy position into the empty list, with both levels at zero, meaning none. The
    // list must be empty beforehand, as its text is what gets replaced.
    const auto with_position = [&](const std::string& volume, const std::string& price, const std::string& time) {
        std::string text = base;
        const std::string none = "\"positions\": []";
        EXPECT_NE(text.find(none), std::string::npos);
        text.replace(text.find(none), none.size(),
                     "\"positions\": [\n    {\"ticket\": " + std::to_string(free_ticket) +
                         ", \"symbol\": \"XAUUSD\", \"type\": 0, \"volume\": " + volume + ", \"price_open\": " + price +
                         ", \"sl\": 0.0, \"tp\": 0.0, \"time_msc\": " + time + ", \"magic\": 0, \"comment\": \"\"}\n  ]");
        return text;
    };
    // The first case is the control: a position written by hand with ordinary figures is accepted,
    // so the refusals further down are due to the figures and not to the way it was inserted. The
    // extreme times still fit a signed 64-bit integer, so it takes a range check to catch them.
    const struct {
        std::string content;
        std::string fault;  // empty: the account is sound
    } cases[] = {
        {with_position("0.1", "2645.2", "1781512200000"), ""},
        {with("expiration", "9223372036854775807"), "orders[0]: \"expiration\" is out of range"},
        {with("expiration", "-9223372036854775808"), "orders[0]: \"expiration\" is out of range"},
        {with("time_setup_msc", "-1"), "orders[0]: \"time_setup_msc\" is out of range"},
        {with("matched_until_msc", "9223372036854775807"), "\"matched_until_msc\" is out of range"},
        {with("volume", "90000000000000.0"), "orders[0]: \"volume\" is out of range"},
        {with("price", "90000000000000.0"), "orders[0]: \"price\" is out of range"},
        {with_position("90000000000000.0", "2645.2", "1781512200000"), "positions[0]: \"volume\" is out of range"},
        {with_position("0.1", "90000000000000.0", "1781512200000"), "positions[0]: \"price_open\" is out of range"},
        {with_position("0.1", "2645.2", "-9223372036854775808"), "positions[0]: \"time_msc\" is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // All cases share one folder and the clock stands still, so files and lines left by the
        // previous case are removed before counting.
        for (const auto& aside : set_aside()) std::filesystem::remove(aside);
        output->clear();
        core::write_file_atomic(file(), c.content);
        SimBroker broker(prices, gold(), workdir.path());
        if (c.fault.empty()) {
            EXPECT_TRUE(set_aside().empty());
            EXPECT_EQ(broker.positions_get(0, server_ms()).size(), 1u);
            continue;
        }
        ASSERT_EQ(set_aside().size(), 1u);
        EXPECT_EQ(*core::read_file(set_aside()[0]), c.content);
        ASSERT_EQ(output->lines().size(), 1u);
        EXPECT_NE(output->lines()[0].find(c.fault), std::string::npos) << output->lines()[0];
        EXPECT_EQ(broker.account_info(server_ms()).balance, 10000.0);
        // The order in the damaged file is not partly rescued: the whole account is set aside and
        // the new one begins empty.
        EXPECT_TRUE(broker.orders_get(0, server_ms()).empty());
    }
}

TEST_F(KeptAccount, AResetKeepsTheOldAccountAside) {
    {
        SimBroker before(prices, gold(), workdir.path());
        ASSERT_EQ(before.order_send(buy_limit(2648.00), server_ms()).retcode, mt5::TRADE_RETCODE_DONE);
    }
    auto settings = gold();
    settings.opening_balance = 2500;
    // The last argument asks for a reset. The stored account is moved away before a new one is
    // opened, which is why the opening balance of 2500 applies here, unlike for an account that is
    // taken up again.
    SimBroker after(prices, settings, workdir.path(), true);
    EXPECT_TRUE(after.orders_get(0, server_ms()).empty());
    EXPECT_EQ(after.account_info(server_ms()).balance, 2500.0);
    const auto aside = set_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].filename(), "sim_broker.json.reset-20261215T150500");
    // The name says reset and not damaged, and the old order can still be read in the file.
    EXPECT_NE(core::read_file(aside[0])->find("\"comment\": \"tp2 leg\""), std::string::npos);
}

TEST_F(KeptAccount, TheInstalledTerminalKeepsItsAccountInTheWorkingFolder) {
    // Installing replaces settings shared by the whole program: the terminal, the process control
    // and the fallback path. All three are noted first and put back at the end, or later tests
    // would run against this terminal.
    const auto previous_terminal = mt5::installed_terminal();
    const auto previous_processes = process_control::set_process_control(nullptr);
    const std::string previous_path = mt5_data::FALLBACK_TERMINAL_PATH;
    // With no variable set, the defaults are used, and no account folder is named by the test. The
    // state file must nevertheless turn up in the temporary working folder, before any order has
    // been sent.
    auto terminal = install_simulated_terminal(read_sim_environment([](const char*) -> const char* { return nullptr; }));
    terminal->initialize();
    EXPECT_TRUE(std::filesystem::exists(file()));
    EXPECT_EQ(terminal->account_info()->balance, 10000.0);
    mt5::set_terminal(previous_terminal);
    process_control::set_process_control(previous_processes);
    mt5_data::FALLBACK_TERMINAL_PATH = previous_path;
}

}  // namespace
}  // namespace solvane::sim
