/*
 * Drives symbol choice, feed freshness, terminal restart and bar loading against a fake terminal,
 * process control and clock. A test puts the fakes into a state, calls the function, then reads
 * back the printed lines, recorded calls and sleeps. Time comes from the fake clock, so limits of
 * seconds or minutes are tested without waiting. The restart tests also share a record file in the
 * working directory and the global core::DURABLE_WRITES, which a test must put back.
 */
#include "terminal/mt5_data.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/files.h"
#include "support/environment.h"
#include "terminal/multi_timeframe_scalp.h"

namespace solvane::mt5_data {
namespace {

using solvane::testing::FakeTerminal;

class SymbolResolution : public solvane::testing::TerminalTest {
protected:
    void list(std::initializer_list<const char*> names) {
        std::vector<mt5::SymbolInfo> symbols;
        for (const char* n : names) symbols.push_back(FakeTerminal::gold(n));
        terminal->listing = symbols;
    }
};

TEST_F(SymbolResolution, PicksTheBrokerNameForGold) {
    // mXAUUSD has 7 characters and XAUUSD_i has 8, yet the second wins, so a match at the start
    // outranks length. GOLDXAUUSD and xauusd.pro are both 10 long, so there the prefix alone
    // decides.
    const struct {
        std::vector<const char*> names;
        const char* expected;
    } cases[] = {
        {{"EURUSD", "XAUUSD.a", "XAUUSDm"}, "XAUUSDm"},           // both start with the base: shorter wins
        {{"GOLDXAUUSD", "xauusd.pro"}, "xauusd.pro"},            // prefix (any case) beats contains
        {{"EURUSD", "mXAUUSD", "XAUUSD_i"}, "XAUUSD_i"},
        {{"AXAUUSD", "BXAUUSD"}, "AXAUUSD"},                     // equal lengths keep the listing order
        {{"xauusd", "XAUUSDm"}, "xauusd"},                       // equal ignoring case comes first
    };
    for (const auto& c : cases) {
        std::vector<mt5::SymbolInfo> symbols;
        for (const char* n : c.names) symbols.push_back(FakeTerminal::gold(n));
        terminal->listing = symbols;
        // resolve_symbol writes its answer into config::SYMBOL, so the base name is put back for
        // each row; otherwise the next row would search from the previous winner.
        config::SYMBOL = std::string("XAUUSD");
        EXPECT_EQ(resolve_symbol(), c.expected);
        EXPECT_EQ(config::SYMBOL.get(), c.expected);
        EXPECT_EQ(terminal->selected.back(), c.expected);
    }
}

TEST_F(SymbolResolution, TheBaseItselfSkipsTheListing) {
    // XAUUSD can be looked up directly while the listing offers only XAUUSDm. The zero call count
    // shows that the listing is not even requested when the base name exists.
    terminal->symbols["XAUUSD"] = FakeTerminal::gold("XAUUSD");
    list({"XAUUSDm"});
    EXPECT_EQ(resolve_symbol(), "XAUUSD");
    EXPECT_EQ(terminal->symbols_get_calls, 0);
}

TEST_F(SymbolResolution, NoGoldKeepsTheSymbolAndStillConnects) {
    config::SYMBOL = std::string("XAUUSDm");
    // Three ways to find nothing: a listing without gold, an empty one, and no listing at all. The
    // configured XAUUSDm survives them, and connect_mt5, run in the third state, still returns
    // true.
    list({"EURUSD", "GBPUSD"});
    EXPECT_FALSE(resolve_symbol());
    terminal->listing = std::vector<mt5::SymbolInfo>{};
    EXPECT_FALSE(resolve_symbol());
    terminal->listing.reset();
    EXPECT_TRUE(connect_mt5());
    EXPECT_EQ(config::SYMBOL.get(), "XAUUSDm");
    EXPECT_TRUE(terminal->selected.empty());
}

TEST_F(SymbolResolution, FailedInitializePrintsWithoutFullStop) {
    terminal->initialize_ok = false;
    EXPECT_FALSE(connect_mt5());
    EXPECT_EQ(lines(), (std::vector<std::string>{"Không kết nối được MT5"}));
}

// Starts each test from a fresh feed, with a tick of age 0 and an M5 bar 100 s old, so a test can
// spoil one piece and tie the result to it.
class FeedFreshness : public solvane::testing::TerminalTest {
protected:
    void SetUp() override {
        TerminalTest::SetUp();
        terminal->symbols["XAUUSD"] = FakeTerminal::gold("XAUUSD");
        now = core::epoch_seconds(clock->now_utc());
        terminal->tick = mt5::Tick{now, 2650.1, 2650.3, 0, 0};
        terminal->rates[mt5::TIMEFRAME_M5] = {mt5::Rate{now - 100, 1, 1, 1, 1, 0, 0, 0}};
    }
    std::int64_t now = 0;
};

TEST_F(FeedFreshness, TickAndBarAgeBoundaries) {
    // Both limits are inclusive: 90 s for the tick and 1200 s, four M5 bars, for the bar. Each row
    // past a limit keeps the other age at 0, so just one check can fail.
    const struct { std::int64_t tick_age, bar_age; bool fresh; } cases[] = {
        {0, 0, true},        {90, 0, true},       {91, 0, false},
        {-7200, -7200, true},                     // a server clock ahead of UTC counts as fresh
        {0, 1199, true},     {0, 1200, true},     {0, 1201, false},
    };
    for (const auto& c : cases) {
        terminal->tick->time = now - c.tick_age;
        terminal->rates[mt5::TIMEFRAME_M5] = {mt5::Rate{now - c.bar_age, 1, 1, 1, 1, 0, 0, 0}};
        EXPECT_EQ(is_feed_fresh(), c.fresh) << c.tick_age << " " << c.bar_age;
    }
}

TEST_F(FeedFreshness, EachMissingPieceFailsTheCheck) {
    EXPECT_TRUE(is_feed_fresh());
    terminal->rates.clear();
    EXPECT_FALSE(is_feed_fresh());
    // The piece taken away is put back before the next one goes, so a failure has one cause. The
    // last step goes on from a disconnected terminal to no terminal info.
    terminal->rates[mt5::TIMEFRAME_M5] = {mt5::Rate{now, 1, 1, 1, 1, 0, 0, 0}};
    terminal->tick.reset();
    EXPECT_FALSE(is_feed_fresh());
    terminal->tick = mt5::Tick{now, 1, 1, 0, 0};
    terminal->info->connected = false;
    EXPECT_FALSE(is_feed_fresh());
    terminal->info.reset();
    EXPECT_FALSE(is_feed_fresh());
}

TEST_F(FeedFreshness, PointSizeAndPrice) {
    EXPECT_EQ(get_point_size(), 0.01);
    EXPECT_EQ(get_current_price(), 2650.1);
    // Without the symbol the price is empty although the tick is still set, and the point size
    // falls back to 0.001. A point of 0.0 gets the same fallback.
    terminal->symbols.clear();
    EXPECT_EQ(get_point_size(), 0.001);
    EXPECT_FALSE(get_current_price());
    terminal->symbols["XAUUSD"] = FakeTerminal::gold("XAUUSD", 0.0);
    EXPECT_EQ(get_point_size(), 0.001);
}

class Restart : public solvane::testing::TerminalTest {
protected:
    void write_record(const std::string& text) { core::write_file_atomic(RESTART_STATE_FILE, text); }
    // The cast drops fractions of a second: 14 + 59/60 minutes is 899 s at most, just short of the
    // 900 s cooldown. A negative argument writes a time ahead of the clock.
    void record_minutes_ago(double minutes) {
        const auto at = clock->now_local() - std::chrono::seconds{static_cast<long long>(minutes * 60)};
        write_record("{\n  \"last_restart_at\": \"" + core::iso_seconds(at) + "\"\n}");
    }
};

TEST_F(Restart, CooldownBoundaries) {
    EXPECT_FALSE(_restart_cooldown_active());  // no record
    // The cooldown is over at exactly 15 minutes. A stamp 5 minutes ahead still counts as active,
    // whereas the next test treats one centuries ahead as damage.
    const struct { double minutes_ago; bool active; } cases[] = {
        {14 + 59.0 / 60, true}, {15, false}, {-5, true}, {60, false},
    };
    for (const auto& c : cases) {
        record_minutes_ago(c.minutes_ago);
        EXPECT_EQ(_restart_cooldown_active(), c.active) << c.minutes_ago;
    }
    write_record("{\"last_restart_at\": \"\"}");
    EXPECT_FALSE(_restart_cooldown_active());
    write_record("{}");
    EXPECT_FALSE(_restart_cooldown_active());
}

// A record that cannot be read, or cannot be true, is moved aside (kept, never overwritten) with
// one line naming its fault, and counts as no record: the restart goes on.
TEST_F(Restart, DamagedRecordIsSetAsideNamedAndCountsAsNone) {
    // The positions follow from the content: 21 characters stand before the 0xFF byte, hence
    // column 22, and the 65th bracket is the first beyond 64 levels, hence column 65. The last row
    // is one byte over the limit and is reported for its size, though blanks alone are no JSON
    // either.
    const struct {
        std::string content;
        std::string fault;
    } cases[] = {
        {"not json", "invalid JSON: parse error at line 1, column 2: syntax error while parsing value - invalid "
                     "literal; last read: 'no'"},
        {"[1, 2]", "không phải một đối tượng JSON"},
        {"{\"last_restart_at\": \"yesterday\"}", "last_restart_at không phải thời điểm hợp lệ"},
        {"{\"last_restart_at\": 5}", "last_restart_at không phải thời điểm hợp lệ"},
        {"{\"last_restart_at\": \"2999-01-01T00:00:00\"}", "last_restart_at nằm ở tương lai"},
        {"{\"last_restart_at\": \"\xFF\"}", "invalid JSON: byte 0xFF at line 1, column 22 is not UTF-8"},
        {std::string(100000, '[') + std::string(100000, ']'),
         "invalid JSON: nested deeper than 64 levels at line 1, column 65"},
        {std::string(core::MAX_STATE_FILE_BYTES + 1, ' '), "it is larger than the limit of 1 MiB for this file"},
    };
    processes->existing_files = {FALLBACK_TERMINAL_PATH.get()};
    const auto copies = [] {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator("."))
            if (entry.path().filename().string().rfind(std::string(RESTART_STATE_FILE) + ".damaged-", 0) == 0)
                out.push_back(entry.path().filename().string());
        return out;
    };
    // An unforced restart reads the record for its cooldown check. A forced one ignores the
    // cooldown but must still set a damaged record aside before writing its own.
    for (const bool forced : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.fault);
            for (const auto& copy : copies()) std::filesystem::remove(copy);
            write_record(c.content);
            output->clear();
            EXPECT_TRUE(restart_mt5_terminal(10, forced));
            const std::string expected = "⚠️  Tệp mt5_restart_state.json bị hỏng (" + c.fault + ") — đã cất sang " +
                                         std::string(RESTART_STATE_FILE) + ".damaged-";
            const auto all = lines();
            EXPECT_EQ(std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(expected, 0) == 0; }), 1)
                << ::testing::PrintToString(all);
            ASSERT_EQ(copies().size(), 1u);
            EXPECT_EQ(core::read_file(copies()[0]), c.content);  // kept as it was
            EXPECT_TRUE(_restart_cooldown_active());             // the new record
        }
    }
}

TEST_F(Restart, WithinCooldownOnlyPrintsTheCooldownLine) {
    record_minutes_ago(14 + 59.0 / 60);
    EXPECT_FALSE(restart_mt5_terminal());
    EXPECT_EQ(lines(), (std::vector<std::string>{"⏳ Vừa restart MT5 trong 15 phút gần đây — chờ thêm trước khi thử lại."}));
    EXPECT_EQ(terminal->shutdown_calls, 0);
    EXPECT_TRUE(processes->killed.empty());
}

TEST_F(Restart, ForcedRestartUsesTheConnectedTerminalsFolder) {
    processes->existing_files = {"C:\\MT5\\terminal64.exe"};
    EXPECT_TRUE(restart_mt5_terminal(10, true));
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "🔄 Khởi động lại MT5 (chủ động theo lịch trước khi quét) — C:\\MT5\\terminal64.exe...",
                           "⏳ Đợi 10s để MT5 khởi động và đăng nhập lại..."}));
    EXPECT_EQ(processes->killed, (std::vector<std::string>{"terminal64.exe"}));
    EXPECT_EQ(processes->launched, (std::vector<std::string>{"C:\\MT5\\terminal64.exe"}));
    EXPECT_EQ(clock->sleeps(), (std::vector<double>{3, 10}));
    // The record carries the time before both pauses: the clock stands at 09:00:13 by now, yet the
    // text says 09:00:00. The cooldown thus counts from the stamp, not from the end of the
    // restart.
    EXPECT_EQ(core::read_file(RESTART_STATE_FILE), "{\n  \"last_restart_at\": \"2026-12-15T09:00:00\"\n}");
}

// Without durable writes the record waits in memory until a flush writes the newest one; a read
// of it meanwhile (an unforced restart's cooldown check) takes it from memory, as the file would hold it.
TEST_F(Restart, WithoutDurableWritesTheRecordIsWrittenWhenFlushedAndReadFromMemoryMeanwhile) {
    // DURABLE_WRITES is global, so a destructor puts it back however the test ends; left false, it
    // would make later tests hold their records in memory.
    struct Restore {
        ~Restore() { core::DURABLE_WRITES = true; }
    } restore;
    // A forced restart stamps the record, then pauses 3 s and 10 s.
    const auto record_of_last_restart = [&] {
        return "{\n  \"last_restart_at\": \"" + core::iso_seconds(clock->now_local() - std::chrono::seconds{13}) + "\"\n}";
    };
    processes->existing_files = {FALLBACK_TERMINAL_PATH.get()};
    record_minutes_ago(60);
    const auto old_record = core::read_file(RESTART_STATE_FILE);
    core::DURABLE_WRITES = false;
    EXPECT_TRUE(restart_mt5_terminal(10, true));
    // The second stamp falls 313 s after the first, 13 s of pauses plus these 300. That is inside
    // the 15 minutes, so the restart has to be forced.
    clock->advance(300);
    EXPECT_TRUE(restart_mt5_terminal(10, true));
    EXPECT_EQ(core::read_file(RESTART_STATE_FILE), old_record);  // both held; the newer one replaced the first
    EXPECT_TRUE(_restart_cooldown_active());  // the held record's time; the file's is an hour old
    EXPECT_EQ(core::read_file(RESTART_STATE_FILE), old_record);
    flush_restart_record();
    EXPECT_EQ(core::read_file(RESTART_STATE_FILE), record_of_last_restart());
    clock->advance(1200);
    EXPECT_TRUE(restart_mt5_terminal(10, true));
    flush_restart_record();
    EXPECT_EQ(core::read_file(RESTART_STATE_FILE), record_of_last_restart());
}

// The held record counts from the second its text would hold, as the written one does: a restart
// stamped at hh:mm:ss.9 has cooled down 15 minutes after hh:mm:ss, in memory as on disk.
TEST_F(Restart, AHeldRecordCoolsDownFromTheSecondItsTextHolds) {
    struct Restore {
        ~Restore() { core::DURABLE_WRITES = true; }
    } restore;
    processes->existing_files = {FALLBACK_TERMINAL_PATH.get()};
    for (const bool durable : {true, false}) {
        SCOPED_TRACE(durable);
        core::DURABLE_WRITES = durable;
        clock->set_local(core::LocalTime{std::chrono::sys_days{std::chrono::year{2026} / 12 / 18}.time_since_epoch()} +
                         std::chrono::hours{9} + std::chrono::milliseconds{900});
        // Stamped at 09:00:00.9, then 3 s and 10 s of waiting.
        EXPECT_TRUE(restart_mt5_terminal(10, true));
        // From 09:00:13.9, 886.5 s lead to 09:15:00.4. That is 900.4 s after the stamp's whole
        // second but 899.5 s after the exact moment, so a time kept with its fraction would still
        // report an active cooldown.
        clock->advance(15 * 60 - 13 - 0.5);  // 09:15:00.4: 15 minutes after 09:00:00, not after 09:00:00.9
        EXPECT_FALSE(_restart_cooldown_active());
        clock->advance(-1);  // 09:14:59.4
        EXPECT_TRUE(_restart_cooldown_active());
    }
}

TEST_F(Restart, MissingExecutableStillShutsDownAndKills) {
    EXPECT_FALSE(restart_mt5_terminal(10, true));
    const auto out = lines();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "🔄 Khởi động lại MT5 (chủ động theo lịch trước khi quét) — " + FALLBACK_TERMINAL_PATH.get() + "...");
    EXPECT_EQ(out[1], "❌ Không tìm thấy terminal64.exe tại " + FALLBACK_TERMINAL_PATH.get() + ". Cần khởi động MT5 thủ công.");
    EXPECT_EQ(terminal->shutdown_calls, 1);
    EXPECT_EQ(processes->killed.size(), 1u);
    EXPECT_TRUE(processes->launched.empty());
}

// The two failures weigh differently: a failed kill is printed and the restart goes on, while a
// failed launch ends it with false, before the waiting line.
TEST_F(Restart, KillAndLaunchFailuresArePrinted) {
    processes->kill_runs = false;
    processes->launch_error = "access denied";
    processes->existing_files = {FALLBACK_TERMINAL_PATH.get()};
    terminal->info->path.clear();
    EXPECT_FALSE(restart_mt5_terminal(5, false));
    const auto out = lines();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "🔄 Khởi động lại MT5 (phát hiện MT5 bị lag/đứng feed) — " + FALLBACK_TERMINAL_PATH.get() + "...");
    EXPECT_EQ(out[1], "⚠️  Không tắt được tiến trình terminal64.exe cũ: taskkill not found");
    EXPECT_EQ(out[2], "❌ Không khởi động lại được MT5: access denied");
}

class BarLoading : public solvane::testing::TerminalTest {};

TEST_F(BarLoading, AnswerAtTheFourthAttemptAfterThreePauses) {
    int calls = 0;
    // This script answers in place of the stored rates. Start 1 leaves out bar 0, which in MT5 is
    // the one still forming, so only closed bars are loaded.
    terminal->rates_script = [&](int, int start, int count) -> std::optional<std::vector<mt5::Rate>> {
        EXPECT_EQ(start, 1);
        EXPECT_EQ(count, 500);
        if (++calls < 4) return std::nullopt;
        return std::vector<mt5::Rate>{{1000, 1, 2, 0.5, 1.5, 0, 25, 0}, {1060, 1.5, 2, 1, 1.8, 0, 30, 0}};
    };
    const auto frame = get_data("M1");
    EXPECT_EQ(clock->sleeps(), (std::vector<double>{2, 2, 2}));
    ASSERT_EQ(frame.size(), 2u);
    EXPECT_EQ(frame.time[1], 1060);
    EXPECT_EQ(frame.close[1], 1.8);
    EXPECT_EQ(frame.spread[0], 25);
}

TEST_F(BarLoading, NeverAnsweringFailsWithTheTimeframeKey) {
    terminal->rates_script = [](int, int, int) -> std::optional<std::vector<mt5::Rate>> {
        return std::vector<mt5::Rate>{};
    };
    try {
        get_data("M15");
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "MT5 không trả về dữ liệu nến cho khung M15 sau 6 lần thử (~12s) — có thể vừa restart "
                               "terminal, chưa kịp đồng bộ lịch sử.");
    }
    // An empty answer counts as a failed attempt. The sixth attempt is followed by a pause too,
    // which gives the ~12s in the message.
    EXPECT_EQ(clock->sleeps(), std::vector<double>(6, 2.0));
    // An unknown key is another kind of error: std::out_of_range is not a std::runtime_error, so a
    // handler for missing bars does not catch it.
    EXPECT_THROW(get_data("W1"), std::out_of_range);
}

TEST_F(BarLoading, FirstFailingTimeframeStopsTheSet) {
    terminal->rates[mt5::TIMEFRAME_M15] = {{0, 1, 1, 1, 1, 0, 0, 0}};
    EXPECT_THROW(multi_timeframe_scalp::load_all_timeframes_scalp(), std::runtime_error);
    // H1 is asked first and has no bars, so its six attempts are the only requests; M15 is not
    // asked although its bar is ready.
    EXPECT_EQ(terminal->rate_requests, std::vector<int>(6, mt5::TIMEFRAME_H1));
    for (int tf : {mt5::TIMEFRAME_H1, mt5::TIMEFRAME_M15, mt5::TIMEFRAME_M5, mt5::TIMEFRAME_M1})
        terminal->rates[tf] = {{0, 1, 1, 1, 1, 0, 0, 0}, {60, 1, 1, 1, 1, 0, 0, 0}};
    const auto set = multi_timeframe_scalp::load_all_timeframes_scalp();
    ASSERT_EQ(set.size(), 4u);
    EXPECT_EQ(set[0].first, "H1");
    EXPECT_EQ(set[3].first, "M1");
}

}  // namespace
}  // namespace solvane::mt5_data
