#include "sim/sim_terminal.h"

#include <gtest/gtest.h>

#include <map>

#include "sim/sim_setup.h"
#include "support/environment.h"
#include "terminal/mt5_data.h"

namespace solvane::sim {
namespace {

class SimTerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tuesday 2026-12-15 10:00:30 UTC: the server (UTC+2) is at 12:00:30.
        clock = std::make_shared<core::ManualClock>(core::make_utc(2026, 12, 15, 10, 0, 30), std::chrono::hours{7});
        scoped = std::make_unique<core::ScopedClock>(clock);
    }
    std::shared_ptr<SimTerminal> make(SimSettings settings = {}) {
        return std::make_shared<SimTerminal>(std::make_shared<SyntheticMarket>(), settings);
    }
    std::shared_ptr<core::ManualClock> clock;
    std::unique_ptr<core::ScopedClock> scoped;
};

TEST_F(SimTerminalTest, AnswersOnlyWhileAttachedToARunningTerminal) {
    auto t = make();
    EXPECT_FALSE(t->terminal_info());
    EXPECT_FALSE(t->symbol_info_tick("XAUUSD"));
    EXPECT_TRUE(t->initialize());
    ASSERT_TRUE(t->terminal_info());
    EXPECT_TRUE(t->terminal_info()->connected);
    EXPECT_EQ(t->terminal_info()->path, SIM_TERMINAL_FOLDER);

    SimProcessControl processes(t);
    processes.kill_image("terminal64.exe");
    EXPECT_FALSE(t->terminal_info());
    EXPECT_FALSE(t->copy_rates_from_pos("XAUUSD", mt5::TIMEFRAME_M1, 0, 1));
    EXPECT_TRUE(processes.file_exists(SIM_TERMINAL_EXECUTABLE));
    EXPECT_FALSE(processes.file_exists("C:\\Program Files\\MetaTrader 5 EXNESS\\terminal64.exe"));
    EXPECT_TRUE(processes.launch_detached("C:\\x\\terminal64.exe").has_value());
    EXPECT_FALSE(processes.launch_detached(SIM_TERMINAL_EXECUTABLE).has_value());
    EXPECT_TRUE(t->process_running());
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
    const std::int64_t server_now = core::epoch_seconds(clock->now_utc()) + 2 * 3600;
    EXPECT_EQ(tick->time, server_now);
    EXPECT_GT(tick->ask, tick->bid);
    const auto m1 = t->copy_rates_from_pos("XAUUSD", mt5::TIMEFRAME_M1, 0, 3);
    ASSERT_TRUE(m1);
    ASSERT_EQ(m1->size(), 3u);
    EXPECT_EQ(m1->back().time, server_now - 30);  // the forming bar opened at 12:00:00
    EXPECT_EQ(m1->back().close, tick->bid);
    const auto h1 = t->copy_rates_from_pos("XAUUSD", mt5::TIMEFRAME_H1, 1, 500);
    ASSERT_TRUE(h1);
    EXPECT_EQ(h1->size(), 500u);
    EXPECT_EQ(h1->back().time, server_now - 30 - 3600);
    for (std::size_t i = 1; i < h1->size(); ++i) ASSERT_LT((*h1)[i - 1].time, (*h1)[i].time);

    // A minute later the same history plus one bar: nothing already closed changes.
    clock->advance(60);
    const auto later = t->copy_rates_from_pos("XAUUSD", mt5::TIMEFRAME_M1, 1, 3);
    EXPECT_EQ((*later)[1].close, (*m1)[1].close);
}

TEST_F(SimTerminalTest, WeekendAndStoppedFeedLookStale) {
    clock->set_utc(core::make_utc(2026, 12, 19, 12, 0, 0));  // Saturday
    auto t = make();
    t->initialize();
    const auto tick = t->symbol_info_tick("XAUUSD");
    ASSERT_TRUE(tick);
    EXPECT_EQ(core::iso_seconds(core::naive_from_epoch(tick->time)), "2026-12-18T23:59:59");

    clock->set_utc(core::make_utc(2026, 12, 15, 10, 0, 0));
    SimSettings stopped;
    stopped.feed_stopped_minutes = 180;
    auto frozen = make(stopped);
    frozen->initialize();
    const auto old_tick = frozen->symbol_info_tick("XAUUSD");
    ASSERT_TRUE(old_tick);
    EXPECT_EQ(old_tick->time, core::epoch_seconds(clock->now_utc()) + 2 * 3600 - 180 * 60);
}

TEST_F(SimTerminalTest, SymbolsAndAccount) {
    SimSettings settings;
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

TEST(SimEnvironment, ReadsAndRejectsSettings) {
    std::map<std::string, std::string> vars;
    auto get = [&](const char* name) -> const char* {
        const auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
    auto env = read_sim_environment(get);
    EXPECT_EQ(env.settings.symbols, (std::vector<std::string>{"XAUUSD"}));
    EXPECT_EQ(env.settings.server_offset_hours, 2);
    EXPECT_FALSE(env.history);

    vars = {{"SOLVANE_SIM_SEED", "42"}, {"SOLVANE_SIM_SYMBOLS", "EURUSD, XAUUSDm"},
            {"SOLVANE_SIM_SERVER_OFFSET_HOURS", "-3"}, {"SOLVANE_SIM_HISTORY", "/tmp/h.csv"}};
    env = read_sim_environment(get);
    EXPECT_EQ(env.seed, 42u);
    EXPECT_EQ(env.settings.symbols, (std::vector<std::string>{"EURUSD", "XAUUSDm"}));
    EXPECT_EQ(env.settings.server_offset_hours, -3);
    EXPECT_EQ(env.history, "/tmp/h.csv");

    const std::pair<const char*, const char*> bad[] = {
        {"SOLVANE_SIM_SEED", "-1"}, {"SOLVANE_SIM_SEED", "abc"}, {"SOLVANE_SIM_SYMBOLS", "XAUUSD,,EURUSD"},
        {"SOLVANE_SIM_SERVER_OFFSET_HOURS", "2.5"}, {"SOLVANE_SIM_SERVER_OFFSET_HOURS", "15"},
        {"SOLVANE_SIM_FEED_STOPPED_MINUTES", "-4"},
    };
    for (const auto& [name, value] : bad) {
        vars = {{name, value}};
        try {
            read_sim_environment(get);
            ADD_FAILURE() << name << "=" << value;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(std::string(name) + "='" + value + "'"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace solvane::sim
