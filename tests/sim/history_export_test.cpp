// Exporting bars from the terminal into the history form the replay and the backtest read: from the
// simulated terminal replaying a small history, through the bridge to the reference peer, and from
// a scripted terminal whose present moves on, caps its answers and keeps only so many bars.
#include "sim/history_export.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/clock.h"
#include "core/files.h"
#include "core/print.h"
#include "sim/history_file.h"
#include "sim/market.h"
#include "sim/sim_terminal.h"
#include "support/bridged_terminal.h"
#include "support/environment.h"
#include "support/fake_terminal.h"
#include "terminal/config.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;
using history_export::Outcome;
using history_export::Refused;
using history_export::Request;

constexpr std::int64_t kFriday = 20798 * sim::kDay;  // 2026-12-11 00:00, server clock
constexpr std::int64_t kMonday = 20801 * sim::kDay;  // 2026-12-14
constexpr std::int64_t kHour = 3600;

std::int64_t friday(int hour, int minute = 0) { return kFriday + hour * kHour + minute * 60; }
std::int64_t monday(int hour, int minute = 0) { return kMonday + hour * kHour + minute * 60; }

// Friday 22:00 to 23:59 and Monday 01:00 to 03:59 without 02:10 to 02:14: a weekend, a daily break
// and a hole. Prices in whole cents (as read from a file), volumes and spreads varying.
std::vector<mt5::Rate> source_bars() {
    std::vector<mt5::Rate> out;
    std::int64_t cents = 265000;
    std::uint64_t seed = 7;
    const auto add = [&](std::int64_t first, int minutes) {
        for (int m = 0; m < minutes; ++m) {
            const std::int64_t t = first + m * 60;
            if (t >= monday(2, 10) && t < monday(2, 15)) continue;
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            const std::int64_t close = cents + static_cast<std::int64_t>((seed >> 33) % 201) - 100;
            mt5::Rate r;
            r.time = t;
            r.open = static_cast<double>(cents) / 100;
            r.close = static_cast<double>(close) / 100;
            r.high = static_cast<double>(std::max(cents, close) + static_cast<std::int64_t>((seed >> 20) % 50)) / 100;
            r.low = static_cast<double>(std::min(cents, close) - static_cast<std::int64_t>((seed >> 10) % 50)) / 100;
            r.tick_volume = 50 + static_cast<std::int64_t>((seed >> 40) % 400);
            r.spread = 10 + static_cast<std::int32_t>((seed >> 45) % 20);
            r.real_volume = m % 7 == 0 ? 3 : 0;
            out.push_back(r);
            cents = close;
        }
    };
    add(friday(22), 120);
    add(monday(1), 180);
    return out;
}

std::vector<mt5::Rate> between(const std::vector<mt5::Rate>& bars, std::int64_t from, std::int64_t to) {
    std::vector<mt5::Rate> out;
    for (const auto& r : bars)
        if (r.time >= from && r.time < to) out.push_back(r);
    return out;
}

void expect_same_bars(const std::vector<mt5::Rate>& actual, const std::vector<mt5::Rate>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(history_export::minute_text(expected[i].time));
        EXPECT_EQ(actual[i].time, expected[i].time);
        EXPECT_EQ(actual[i].open, expected[i].open);
        EXPECT_EQ(actual[i].high, expected[i].high);
        EXPECT_EQ(actual[i].low, expected[i].low);
        EXPECT_EQ(actual[i].close, expected[i].close);
        EXPECT_EQ(actual[i].tick_volume, expected[i].tick_volume);
        EXPECT_EQ(actual[i].spread, expected[i].spread);
        EXPECT_EQ(actual[i].real_volume, expected[i].real_volume);
    }
}

std::string file_text(const fs::path& path) { return core::read_file(path).value_or("<no file>"); }

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

Request range(std::int64_t from, std::int64_t to, const std::string& out, int chunk = 7) {
    Request r;
    r.from = from;
    r.to = to;
    r.out = out;
    r.chunk = chunk;
    return r;
}

Request newest(int count, const std::string& out, int chunk = 7) {
    Request r;
    r.count = count;
    r.out = out;
    r.chunk = chunk;
    return r;
}

Request appending(Request r) {
    r.append = true;
    return r;
}

class HistoryExport : public ::testing::Test {
protected:
    void SetUp() override {
        previous_clock = core::set_clock(clock);
        previous_sink = core::set_print_sink(output);
        previous_terminal = mt5::installed_terminal();
    }
    void TearDown() override {
        mt5::set_terminal(previous_terminal);
        core::set_print_sink(previous_sink);
        core::set_clock(previous_clock);
        config::SYMBOL = std::string("XAUUSD");
    }

    // Server time on the simulated terminal's clock (UTC+2).
    void set_server_time(std::int64_t server_seconds) {
        clock->set_utc(core::UtcTime{std::chrono::seconds{server_seconds - 2 * kHour}});
    }

    // The simulated terminal replaying the source bars as they are (no shift), installed.
    std::shared_ptr<sim::SimTerminal> install_simulated() {
        auto terminal = std::make_shared<sim::SimTerminal>(std::make_shared<sim::HistoryMarket>(source, 0), sim::SimSettings{});
        mt5::set_terminal(terminal);
        return terminal;
    }

    // The status and message of an export that must be refused.
    std::pair<int, std::string> refusal(const Request& request) {
        try {
            history_export::export_history(request);
        } catch (const Refused& r) {
            return {r.status(), r.what()};
        }
        ADD_FAILURE() << "the export was not refused";
        return {0, ""};
    }

    testing::TempWorkdir workdir;
    std::vector<mt5::Rate> source = source_bars();
    std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>();
    std::shared_ptr<core::CaptureSink> output = std::make_shared<core::CaptureSink>();
    std::shared_ptr<core::Clock> previous_clock;
    std::shared_ptr<core::PrintSink> previous_sink;
    std::shared_ptr<mt5::Terminal> previous_terminal;
};

TEST_F(HistoryExport, TheSimulatedTerminalsBarsComeBackBarForBarWithinTheRange) {
    set_server_time(monday(3, 30) + 30);  // 03:30 is forming
    const auto terminal = install_simulated();

    // M1 across the weekend, the break and the hole, in chunks of 7.
    const auto m1 = history_export::export_history(range(friday(22, 30), monday(3), "m1.csv"));
    expect_same_bars(sim::read_history_file("m1.csv").rates, between(source, friday(22, 30), monday(3)));
    EXPECT_EQ(m1.symbol, "XAUUSD");
    EXPECT_EQ(m1.written, between(source, friday(22, 30), monday(3)).size());
    EXPECT_TRUE(m1.notes.empty());
    const std::string first_row = history_export::csv_row(between(source, friday(22, 30), friday(22, 31)).at(0), 2);
    EXPECT_EQ(file_text("m1.csv").rfind(std::string(history_export::HEADER) + "\n" + first_row + "\n", 0), 0u);

    // Every timeframe is the terminal's own bars, the one still forming (H1 03:00, M15 03:30) left out.
    for (const int timeframe : {mt5::TIMEFRAME_M1, mt5::TIMEFRAME_M5, mt5::TIMEFRAME_M15, mt5::TIMEFRAME_H1}) {
        const std::string name = history_export::timeframe_name(timeframe);
        SCOPED_TRACE(name);
        Request request = range(friday(22), monday(4), "every-" + name + ".csv", 3);
        request.timeframe = timeframe;
        history_export::export_history(request);
        const auto own = terminal->copy_rates_from_pos("XAUUSD", timeframe, 1, 100000);
        ASSERT_TRUE(own);
        const auto bars = sim::read_history_file("every-" + name + ".csv").rates;
        expect_same_bars(bars, *own);
        ASSERT_FALSE(bars.empty());
        EXPECT_EQ(bars.back().time + mt5::timeframe_seconds(timeframe),
                  timeframe == mt5::TIMEFRAME_H1 ? monday(3) : monday(3, 30))
            << "the newest bar exported is the last one closed";
    }

    // A range reaching before the terminal's oldest bar stops there, and says so.
    const auto all = history_export::export_history(range(friday(0), monday(4), "all.csv"));
    expect_same_bars(sim::read_history_file("all.csv").rates, between(source, 0, monday(3, 30)));
    ASSERT_EQ(all.notes.size(), 1u);
    EXPECT_EQ(all.notes[0],
              "the terminal has no M1 bars of XAUUSD before 2026-12-11 22:00 (its \"Max bars in chart\" or the broker's "
              "history): the export starts there");
    EXPECT_EQ(history_export::summary(range(friday(0), monday(4), "all.csv"), all),
              "265 M1 bars of XAUUSD from 2026-12-11 22:00 to 2026-12-14 03:29 written to all.csv");

    // The newest closed bars.
    history_export::export_history(newest(3, "three.csv"));
    expect_same_bars(sim::read_history_file("three.csv").rates, between(source, monday(3, 27), monday(3, 30)));
}

TEST_F(HistoryExport, ThroughTheBridgeTheFileIsTheSameAsFromTheTerminalItself) {
    set_server_time(monday(3, 30) + 30);
    const auto served = install_simulated();
    for (const auto& request : {range(friday(23), monday(2, 30), "direct-range.csv", 40),
                                range(friday(0), monday(4), "direct-all.csv", 40), newest(100, "direct-newest.csv", 30)})
        history_export::export_history(request);

    testing::BridgedTerminal bridged(served);
    mt5::set_terminal(bridged.bridge);
    history_export::export_history(range(friday(23), monday(2, 30), "bridged-range.csv", 40));
    // Past the oldest bar the peer answers an error: the terminal still answers, so the export ends there.
    const auto all = history_export::export_history(range(friday(0), monday(4), "bridged-all.csv", 40));
    history_export::export_history(newest(100, "bridged-newest.csv", 30));

    EXPECT_EQ(file_text("bridged-range.csv"), file_text("direct-range.csv"));
    EXPECT_EQ(file_text("bridged-all.csv"), file_text("direct-all.csv"));
    EXPECT_EQ(file_text("bridged-newest.csv"), file_text("direct-newest.csv"));
    expect_same_bars(sim::read_history_file("bridged-all.csv").rates, between(source, 0, monday(3, 30)));
    EXPECT_EQ(all.notes.size(), 1u);
}

// A terminal whose present moves on by a bar before every request, that gives at most 4 bars per
// request and keeps only its newest 40: no bar twice, none missing, the forming one never.
class MovingTerminal : public testing::FakeTerminal {
public:
    explicit MovingTerminal(int kept) {
        symbols["XAUUSD"] = gold("XAUUSD");
        for (int i = 0; i < 60; ++i) open_bar();
        rates_script = [this, kept](int, int start, int count) -> std::optional<std::vector<mt5::Rate>> {
            ++requests;
            if (fail_after && requests > *fail_after) {
                info.reset();
                return std::nullopt;
            }
            open_bar();
            const int n = std::min(static_cast<int>(bars.size()), kept);
            if (start >= n) return std::nullopt;
            const int end = static_cast<int>(bars.size()) - start;
            const int begin = std::max(static_cast<int>(bars.size()) - n, end - std::min(count, 4));
            return std::vector<mt5::Rate>(bars.begin() + begin, bars.begin() + end);
        };
    }
    void open_bar() {
        const double p = 2000 + static_cast<double>(bars.size());
        bars.push_back(mt5::Rate{monday(10) + static_cast<std::int64_t>(bars.size()) * 60, p, p + 1, p - 1, p + 0.5, 5, 12, 0});
    }
    std::vector<mt5::Rate> bars;  // oldest first; the last one is forming
    int requests = 0;
    std::optional<int> fail_after;
};

void expect_consecutive_minutes(const std::vector<mt5::Rate>& bars, std::int64_t last) {
    ASSERT_FALSE(bars.empty());
    EXPECT_EQ(bars.back().time, last);
    for (std::size_t i = 1; i < bars.size(); ++i) EXPECT_EQ(bars[i].time - bars[i - 1].time, 60) << i;
}

TEST_F(HistoryExport, BarsFormingMeanwhileAreTakenOnceAndTheEndOfTheTerminalsBarsEndsTheExport) {
    const std::int64_t newest_closed = monday(10) + 59 * 60;  // the first request opens the 61st bar
    {
        auto terminal = std::make_shared<MovingTerminal>(1000);
        mt5::set_terminal(terminal);
        const auto outcome = history_export::export_history(newest(25, "count.csv", 10));
        const auto bars = sim::read_history_file("count.csv").rates;
        EXPECT_EQ(bars.size(), 25u);
        expect_consecutive_minutes(bars, newest_closed);
        EXPECT_TRUE(outcome.notes.empty());
    }
    {
        auto terminal = std::make_shared<MovingTerminal>(40);
        mt5::set_terminal(terminal);
        const auto outcome = history_export::export_history(newest(1000, "capped.csv", 10));
        const auto bars = sim::read_history_file("capped.csv").rates;
        expect_consecutive_minutes(bars, newest_closed);
        EXPECT_GT(bars.size(), 20u);
        EXPECT_LT(bars.size(), 40u);  // the terminal dropped its oldest while the present moved on
        ASSERT_EQ(outcome.notes.size(), 1u);
        EXPECT_EQ(outcome.notes[0], "the terminal holds only " + std::to_string(bars.size()) +
                                        " closed M1 bars of XAUUSD (its \"Max bars in chart\" or the broker's history)");
    }
}

TEST_F(HistoryExport, ATerminalThatCannotAnswerGetsStatus3AndLeavesNoFile) {
    const std::string base_text = std::string(history_export::HEADER) + "\n2026-12-11 10:00:00,1.5,2,1,1.5,1,0,0\n";
    struct Case {
        const char* name;
        std::function<void(MovingTerminal&)> setup;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"not reached", [](MovingTerminal& t) { t.initialize_ok = false; }, "the terminal cannot be reached"},
        {"no answer", [](MovingTerminal& t) { t.fail_after = 0; }, "the terminal cannot answer for M1 bars of XAUUSD"},
        {"no bars",
         [](MovingTerminal& t) { t.rates_script = [](int, int, int) { return std::optional<std::vector<mt5::Rate>>(); }; },
         "the terminal has no closed M1 bars of XAUUSD"},
        {"stops midway", [](MovingTerminal& t) { t.fail_after = 3; },
         "the terminal stopped answering after giving 10 M1 bars of XAUUSD (back to 2026-12-14 10:50)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto terminal = std::make_shared<MovingTerminal>(1000);
        c.setup(*terminal);
        mt5::set_terminal(terminal);
        const auto [status, message] = refusal(newest(100, "new.csv", 4));
        EXPECT_EQ(status, history_export::STATUS_NO_ANSWER);
        EXPECT_EQ(message, std::string(c.message) + " — nothing was written");
        EXPECT_FALSE(fs::exists("new.csv"));

        auto again = std::make_shared<MovingTerminal>(1000);
        c.setup(*again);
        mt5::set_terminal(again);
        write_text("kept.csv", base_text);
        const auto [append_status, append_message] = refusal(appending(newest(100, "kept.csv", 4)));
        EXPECT_EQ(append_status, history_export::STATUS_NO_ANSWER);
        EXPECT_EQ(append_message, std::string(c.message) + " — kept.csv is unchanged");
        EXPECT_EQ(file_text("kept.csv"), base_text);
        for (const auto& entry : fs::directory_iterator("."))
            EXPECT_TRUE(entry.path().filename() == "kept.csv") << entry.path() << " was left behind";
    }
}

TEST_F(HistoryExport, AppendAddsOnlyTheBarsNewerThanTheFilesLast) {
    set_server_time(monday(3, 30) + 30);
    install_simulated();
    history_export::export_history(range(friday(22), monday(2), "h.csv"));
    const auto added = history_export::export_history(appending(newest(100000, "h.csv")));
    EXPECT_EQ(added.written, between(source, monday(2), monday(3, 30)).size());
    EXPECT_EQ(history_export::summary(appending(newest(100000, "h.csv")), added),
              "85 M1 bars of XAUUSD from 2026-12-14 02:00 to 2026-12-14 03:29 added to h.csv");
    history_export::export_history(range(friday(22), monday(4), "whole.csv"));
    EXPECT_EQ(file_text("h.csv"), file_text("whole.csv"));

    // Nothing newer: the file stays as it is.
    const std::string before = file_text("h.csv");
    const auto nothing = history_export::export_history(appending(newest(5, "h.csv")));
    EXPECT_EQ(nothing.written, 0u);
    EXPECT_EQ(file_text("h.csv"), before);
    EXPECT_EQ(history_export::summary(appending(newest(5, "h.csv")), nothing),
              "no M1 bar of XAUUSD in the asked range is newer than the file's last (2026-12-14 03:29): h.csv is unchanged");

    // Ten minutes later, the ten bars closed meanwhile; a last row without its line feed stays whole.
    set_server_time(monday(3, 40) + 30);
    write_text("h.csv", before.substr(0, before.size() - 1));
    history_export::export_history(appending(range(monday(3), monday(5), "h.csv")));
    expect_same_bars(sim::read_history_file("h.csv").rates, between(source, friday(22), monday(3, 40)));
}

TEST_F(HistoryExport, AppendRefusesAFileOfAnotherFormOrOrderAndARangeThatLeavesAGap) {
    set_server_time(monday(3, 30) + 30);
    install_simulated();
    history_export::export_history(range(friday(22), monday(2), "ours.csv"));
    const std::string ours = file_text("ours.csv");
    const std::string header = history_export::HEADER;
    struct Case {
        const char* name;
        std::string text;
        Request request;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"the terminal's tab-separated export", "<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>\n2026.12.11\t22:00:00\t1\t2\t1\t1\n",
         newest(10, "f.csv"), "--append: f.csv has another header ('<DATE>\t<TIME>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>'): only a history whose header is '"},
        {"fewer columns", "time,open,high,low,close\n2026-12-11 22:00:00,1,2,1,1\n", newest(10, "f.csv"),
         "--append: f.csv has another header ('time,open,high,low,close')"},
        {"times out of order", header + "\n2026-12-11 22:01:00,1,2,1,1,1,0,0\n2026-12-11 22:00:00,1,2,1,1,1,0,0\n",
         newest(10, "f.csv"), "--append: f.csv:3: times are not in order (this row is not later than the one before it)"},
        {"a time twice", header + "\n2026-12-11 22:00:00,1,2,1,1,1,0,0\n2026-12-11 22:00:00,1,2,1,1,1,0,0\n",
         newest(10, "f.csv"), "--append: f.csv:3: times are not in order"},
        {"a row a history cannot hold", header + "\n2026-12-11 22:00:00,1,0.5,1,1,1,0,0\n", newest(10, "f.csv"),
         "--append: f.csv:2: high/low do not enclose open and close"},
        {"M1 bars appended as H1", ours, [] {
             Request r = newest(10, "f.csv");
             r.timeframe = mt5::TIMEFRAME_H1;
             return r;
         }(),
         "--append: f.csv does not hold H1 bars (2026-12-11 22:01 is not a bar opening of that timeframe): pass its own "
         "--timeframe"},
        {"a range after a gap", ours, range(monday(3), monday(3, 30), "f.csv"),
         "--append: f.csv ends at 2026-12-14 01:59, the asked bars start at 2026-12-14 03:00, and the terminal has 55 M1 "
         "bars of XAUUSD in between: they would be missing. Ask from the file's end (--from 2026-12-14) or for more bars "
         "(--count 85)"},
        {"too few of the newest", ours, newest(5, "f.csv"),
         "--append: f.csv ends at 2026-12-14 01:59, the asked bars start at 2026-12-14 03:25, and the terminal has 80 M1 "
         "bars of XAUUSD in between"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text("f.csv", c.text);
        const auto [status, message] = refusal(appending(c.request));
        EXPECT_EQ(status, history_export::STATUS_BAD_INPUT);
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_NE(message.find(" — f.csv is unchanged"), std::string::npos) << message;
        EXPECT_EQ(file_text("f.csv"), c.text);
    }

    // Without --append an existing file is never replaced.
    const auto [status, message] = refusal(newest(10, "ours.csv"));
    EXPECT_EQ(status, history_export::STATUS_BAD_INPUT);
    EXPECT_EQ(message, "ours.csv exists already: --append adds the bars newer than its last one, or choose another name");
    EXPECT_EQ(file_text("ours.csv"), ours);
    EXPECT_EQ(refusal(newest(10, "no-such-folder/x.csv")).second,
              "the folder of no-such-folder/x.csv does not exist: no-such-folder");
    fs::create_directory("folder");
    EXPECT_EQ(refusal(appending(newest(10, "folder"))).second, "folder is not a regular file");
}

TEST(HistoryExportForm, RowsAreTheFormTheReaderTakesWithTheSymbolsDigitsWhereTheyHoldThePrice) {
    const mt5::Rate bar{friday(22), 2650.5, 2651, 2649.25, 2650.1, 120, 15, 3};
    EXPECT_EQ(history_export::csv_row(bar, 2), "2026-12-11 22:00:00,2650.50,2651.00,2649.25,2650.10,120,15,3");
    const mt5::Rate off_grid{friday(22), 2650.123, 2651, 2649.25, 2650.1, 120, 15, 3};
    EXPECT_EQ(history_export::csv_row(off_grid, 2), "2026-12-11 22:00:00,2650.123,2651.00,2649.25,2650.10,120,15,3");
    EXPECT_EQ(history_export::csv_row(bar, -1), "2026-12-11 22:00:00,2650.5,2651.0,2649.25,2650.1,120,15,3");
    const auto read = sim::parse_history_text(std::string(history_export::HEADER) + "\n" +
                                                  history_export::csv_row(off_grid, 2) + "\n",
                                              "x.csv");
    expect_same_bars(read.rates, {off_grid});

    // What a history may not hold is left out of an export.
    EXPECT_FALSE(history_export::bar_fault(bar));
    EXPECT_EQ(history_export::bar_fault(mt5::Rate{friday(22), 2650, 2649, 2648, 2650, 1, 0, 0}),
              "high/low do not enclose open and close");
    EXPECT_EQ(history_export::bar_fault(mt5::Rate{friday(22), 0, 1, 0, 1, 1, 0, 0}),
              "open 0.0 is not a positive price below 1000000000");
    EXPECT_EQ(history_export::bar_fault(mt5::Rate{friday(22), 1, 1, 1, 1, -1, 0, 0}),
              "a volume is not a whole number from 0 to 1000000000000000");
}

TEST(HistoryExportArguments, ReadsTheOptionsAndRefusesWhatCannotBeExported) {
    const auto parsed = history_export::parse_arguments({"--symbol", "XAUUSDm", "--timeframe", "h1", "--from", "2026-04-01",
                                                         "--to", "2026-04-02 12:30", "--out", "x.csv", "--append"});
    EXPECT_EQ(parsed.request.symbol, "XAUUSDm");
    EXPECT_EQ(parsed.request.timeframe, mt5::TIMEFRAME_H1);
    EXPECT_EQ(parsed.request.from, core::naive_epoch_seconds(core::make_local(2026, 4, 1)));
    EXPECT_EQ(parsed.request.to, core::naive_epoch_seconds(core::make_local(2026, 4, 2, 12, 30)));
    EXPECT_EQ(parsed.request.out, fs::path("x.csv"));
    EXPECT_TRUE(parsed.request.append);
    const auto plain = history_export::parse_arguments({"--count", "5", "--out", "a.csv"});
    EXPECT_EQ(plain.request.count, 5);
    EXPECT_EQ(plain.request.timeframe, mt5::TIMEFRAME_M1);
    EXPECT_TRUE(plain.request.symbol.empty());
    EXPECT_FALSE(plain.request.append);
    EXPECT_TRUE(history_export::parse_arguments({"--out", "a.csv", "--help"}).help);

    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{}, "say which bars: --from DATE --to DATE, or --count N"},
        {{"--count", "5"}, "--out FILE is required"},
        {{"--count", "0", "--out", "a"}, "--count needs a whole number of bars from 1 to 10000000, got '0'"},
        {{"--count", "2.5", "--out", "a"}, "--count needs a whole number of bars from 1 to 10000000, got '2.5'"},
        {{"--count", "5", "--from", "2026-01-01", "--to", "2026-01-02", "--out", "a"},
         "give either --from and --to, or --count, not both"},
        {{"--from", "2026-01-01", "--out", "a"}, "--from needs --to"},
        {{"--to", "2026-01-01", "--out", "a"}, "--to needs --from"},
        {{"--from", "2026-01-02", "--to", "2026-01-02", "--out", "a"}, "--from must lie before --to"},
        {{"--from", "2026-02-30", "--to", "2026-03-02", "--out", "a"},
         "--from needs a date of the trade server's clock as YYYY-MM-DD or YYYY-MM-DDTHH:MM, got '2026-02-30'"},
        {{"--from", "yesterday", "--to", "2026-03-02", "--out", "a"}, "--from needs a date of the trade server's clock"},
        {{"--timeframe", "M2", "--count", "5", "--out", "a"}, "--timeframe needs M1, M5, M15 or H1, got 'M2'"},
        {{"--count", "5", "--out"}, "--out needs a value"},
        {{"--count", "5", "--count", "6", "--out", "a"}, "--count is given twice"},
        {{"--symbol", "", "--count", "5", "--out", "a"}, "--symbol needs the symbol's name as the terminal lists it"},
        {{"--bogus"}, "unknown argument '--bogus'"},
    };
    for (const auto& [args, message] : refused) {
        SCOPED_TRACE(message);
        try {
            history_export::parse_arguments(args);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace solvane
