/*
 * Checks the life of an order group, from the signal that starts it to the recorded result of its
 * legs, together with the trading hours, trailing stages and file forms it depends on. Most cases
 * drive a fake terminal: a test starts a group, changes the terminal's orders, positions, deals
 * and quote, then runs one progress step and compares the texts, requests, stored group and
 * history. Group, cool-down and losing count live in files of the test's folder. When the process
 * owns that folder they may stay in memory until flush_state_files(), and a write from outside is
 * noticed only after ownership is set again.
 */
#include "execution/real_order_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <set>

#include "core/files.h"
#include "records/trade_history.h"
#include "support/environment.h"
#include "support/group_signal.h"

namespace solvane::real_order_manager {
namespace {

using solvane::testing::FakeTerminal;
namespace fs = std::filesystem;

// Gives bare file names, good for reading or removing in the working folder. The directory is
// listed in no fixed order, so callers that use the first name expect exactly one.
std::vector<std::string> damaged_copies(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator("."))
        if (entry.path().filename().string().rfind(name + ".damaged-", 0) == 0) out.push_back(entry.path().filename().string());
    return out;
}

// The rows sit on the edges of the windows: the first minute of a window is inside and the minute
// of its end is outside, as with 1:59 open and 2:00 closed.
TEST(TradingWindow, HoursOfGmtPlus7) {
    struct Case {
        int hour, minute;
        bool open;
    };
    const Case cases[] = {{1, 59, true},  {2, 0, false},  {3, 0, true},   {5, 59, true},  {6, 0, false},
                          {7, 59, false}, {8, 0, true},   {15, 59, true}, {16, 0, false}, {18, 59, false},
                          {19, 0, true},  {20, 0, false}, {20, 59, false}, {21, 0, true},  {23, 59, true},
                          {0, 0, true}};
    // Hours before 7 give a negative offset: 1:59 becomes 18:59 UTC of the day before, which is
    // still 1:59 in GMT+7.
    for (const auto& c : cases) {
        // GMT+7 hh:mm is UTC hh-7:mm (18:30 UTC is 01:30 GMT+7).
        const auto utc = core::make_utc(2026, 12, 15, 0, 0) + std::chrono::hours{c.hour - 7} + std::chrono::minutes{c.minute};
        EXPECT_EQ(_in_trading_window(utc), c.open) << c.hour << ":" << c.minute;
    }
}

// _best_lock() takes the profit in R, the lock in force and a stage table, and gives the lock to
// hold and the trigger that earned it. A null trigger means there is nothing to move; the lock is
// then the current one, or -1 when there is none.
TEST(BestLock, JumpsToTheFurthestStageAndNeverBack) {
    struct Case {
        double r;
        std::optional<Number> current;
        const std::vector<TrailStage>* stages;
        Number lock;
        std::optional<Number> trigger;
    };
    // At 1.8 R the stages at 0.5 and 1.75 are both passed and the later one wins, with its lock of
    // 1.0. Reaching a trigger exactly is enough (3.0 in the TP2 table), and beyond the last stage
    // its lock stays: 9.0 R still locks 1.5. A first lock of 0 counts as a move, because no lock
    // is not the same as a lock at entry.
    const Case cases[] = {
        {0.55, std::nullopt, &TP1_TRAIL_STAGES, 0, Number(0.5)},
        {1.8, std::nullopt, &TP1_TRAIL_STAGES, 1.0, Number(1.75)},  // several stages at once: one move
        {1.8, Number(0), &TP1_TRAIL_STAGES, 1.0, Number(1.75)},
        {0.6, Number(1.0), &TP1_TRAIL_STAGES, 1.0, std::nullopt},   // price fell back: nothing
        {1.8, Number(1.0), &TP1_TRAIL_STAGES, 1.0, std::nullopt},   // same stage again: nothing
        {0.49, std::nullopt, &TP1_TRAIL_STAGES, -1, std::nullopt},
        {9.0, std::nullopt, &TP1_TRAIL_STAGES, 1.5, Number(2.5)},
        {3.0, Number(1.0), &TP2_TRAIL_STAGES, 1.5, Number(3.0)},
        {4.6, std::nullopt, &TP2_TRAIL_STAGES, 3.5, Number(4.5)},  // the last stage locks 3.5 R
    };
    for (const auto& c : cases) {
        const auto [lock, trigger] = _best_lock(c.r, c.current, *c.stages);
        EXPECT_EQ(lock, c.lock) << c.r;
        EXPECT_EQ(trigger, c.trigger) << c.r;
    }
}

// The group's line written in place is the line of its tree, whatever is set or null.
TEST(GroupForm, TheLineWrittenInPlaceIsTheTreesLine) {
    // Left as constructed, so that each field is also written in its unset form.
    OrderGroupState plain;
    OrderGroupState full;
    full.symbol = "XAUUSD.m";
    full.direction = "SELL";
    full.entry_price = 2650.1;
    full.sl = 2655.0;
    full.tp1 = 2635.35;
    full.tp2 = 2625.0;
    full.zone_low = 2649.0;
    full.zone_high = 2651.25;
    // The largest 64-bit value: a ticket passed through a double or a signed number would come out
    // changed.
    full.limit_ticket = 18446744073709551615ULL;
    full.market_ticket = 7;
    full.lot_limit = 0.05;
    full.lot_market = 0.1;
    full.opened_at = "2026-12-15T09:00:00";
    full.opened_at_utc = "2026-12-15T02:00:00+00:00";
    full.limit_only = true;
    full.tp1_closed = true;
    // A lock of zero must be written as a number and not fall together with null, which means that
    // no lock was set.
    full.trailed_sl_r_tp1 = Number(0);
    full.trailed_sl_r_tp2 = Number(1.5);
    // Escaped quotes, a letter outside ASCII and a list of objects: the places where a hand-made
    // writer can part from the tree.
    full.signal_meta = core::json_parse(R"({"probability": 71.5, "reasons": ["a \"b\"", "ư"], "hits": [{"x": 1}]})");
    auto integral = full;
    integral.trailed_sl_r_tp2 = Number(2);
    integral.signal_meta = core::Json::object();
    // The only one of the three states with an unconfirmed order; its text needs escaping too.
    integral.unconfirmed = UnconfirmedOrder{"tp1", 1765771200, {"✅ *XAUUSD* — \"x\""}};
    for (const auto* state : {&plain, &full, &integral}) {
        std::string line;
        core::JsonLine out(line);
        write_json(out, *state);
        // Two writers produce this form, write_json() straight into the text and to_json() through
        // a tree. A field added to only one of them, or in another place, fails here.
        EXPECT_EQ(line, core::json_inline(to_json(*state)));
    }
}

// What the group file holds reads back as the group that was saved: every price bit for bit (also
// prices no decimal text gives exactly), every ticket, lock and signal field.
TEST(GroupForm, AGroupSavedReadsBackAsTheSameGroup) {
    // The values are chosen to break a careless number format: sums with binary rounding, very
    // small and very large prices and the largest ticket.
    OrderGroupState full;
    full.symbol = "XAUUSD.m";
    full.direction = "SELL";
    full.entry_price = 2650.1 + 0.2;  // 2650.2999999999997
    full.sl = 2650.0 + 1.0 / 3;
    full.tp1 = 2635.35 * 1.0000001;
    full.tp2 = 1e-5;
    full.zone_low = 2649.0;
    full.zone_high = 1e17;
    full.limit_ticket = 18446744073709551615ULL;
    full.market_ticket = 7;
    // This sum is 0.30000000000000004, not 0.3; printing it with too few digits would read back as
    // another lot.
    full.lot_limit = 0.1 + 0.2;
    full.lot_market = 0.1;
    full.opened_at = "2026-12-15T09:00:00";
    full.opened_at_utc = "2026-12-15T02:00:00+00:00";
    full.limit_only = true;
    full.tp1_closed = true;
    full.trailed_sl_r_tp1 = Number(0);
    full.trailed_sl_r_tp2 = Number(1.5);
    // The signal's figures must keep their kind as well as their value: 2.0 must not turn into 2,
    // nor the big integer into a rounded double.
    full.signal_meta = core::json_parse(
        R"({"probability": 71.25, "big": 18446744073709551615, "small": -3, "two": 2.0,)"
        R"( "reasons": ["a \"b\"", "Xu hướng H1 tăng 📈"], "hits": [{"x": 1, "y": null, "z": [true, false]}]})");
    // The same group with its optional fields emptied and its flags turned round, so that null
    // makes the trip as well.
    auto open_leg = full;
    open_leg.direction = "BUY";
    open_leg.market_ticket.reset();
    open_leg.zone_low.reset();
    open_leg.zone_high.reset();
    open_leg.trailed_sl_r_tp1.reset();
    open_leg.trailed_sl_r_tp2 = Number(2);
    open_leg.limit_only = false;
    open_leg.tp1_closed = false;
    open_leg.signal_meta = core::Json::object();
    open_leg.unconfirmed = UnconfirmedOrder{"tp1", 1765771200, {"✅ *XAUUSD* — Giá hiện tại đã đến", "ư"}};
    for (const auto* state : {&full, &open_leg}) {
        const std::string saved = core::json_indented(to_json(*state), 2);
        const OrderGroupState read = group_from_json(core::json_parse(saved));
        EXPECT_TRUE(read == *state) << saved;
        // Saving what was read gives the same bytes, so a group loaded and saved again at many
        // steps does not drift.
        EXPECT_EQ(core::json_indented(to_json(read), 2), saved);
    }
}

// Saved and then read by the same thread, a group is what its file says (its whole form, written
// as the group's JSON is), also where the file
// cannot hold it as it was (a price that is not a number is written as null, a text that is not
// UTF-8 has its bad bytes replaced, a start time that does not read is refused), in a folder
// others may write too and in one the process owns.
TEST(GroupForm, AGroupReadAfterItsSaveIsWhatItsFileSays) {
    // These cases use no fixture, so the test needs a folder of its own for the files it saves.
    solvane::testing::TempWorkdir workdir;
    OrderGroupState base;
    base.symbol = "XAUUSD";
    base.direction = "BUY";
    base.entry_price = 2650.3;
    base.sl = 2647.8;
    base.tp1 = 2657.8;
    base.tp2 = 2662.8;
    base.limit_ticket = 1001;
    base.lot_limit = base.lot_market = 0.01;
    base.opened_at = "2026-12-15T09:00:00";
    base.opened_at_utc = "2026-12-15T02:00:00+00:00";
    base.trailed_sl_r_tp2 = Number(1.5);
    base.signal_meta = core::json_parse(R"({"probability": 71.25, "reasons": ["Xu hướng H1 tăng 📈"]})");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each change is made to a fresh copy of the base, but the saves follow one another in one
    // folder. The unchanged group comes back after a bad one to show that nothing of the earlier
    // save is remembered.
    const std::pair<const char*, std::function<void(OrderGroupState&)>> cases[] = {
        {"as it is", [](OrderGroupState&) {}},
        {"a stop-loss that is not a number", [nan](OrderGroupState& g) { g.sl = nan; }},
        {"as it is again", [](OrderGroupState&) {}},
        {"an endless zone", [](OrderGroupState& g) { g.zone_high = std::numeric_limits<double>::infinity(); }},
        {"a lock that is not a number", [nan](OrderGroupState& g) { g.trailed_sl_r_tp1 = Number(nan); }},
        {"a symbol that is not UTF-8", [](OrderGroupState& g) { g.symbol = "XAU\xff"; }},
        {"a signal figure that is not a number", [nan](OrderGroupState& g) {
             // Takes a copy of the summary, changes it and assigns the whole back.
             auto meta = g.signal_meta.get();
             meta["probability"] = nan;
             g.signal_meta = meta;
         }},
        {"a signal key that is not UTF-8", [](OrderGroupState& g) {
             auto meta = g.signal_meta.get();
             // 0xC3 opens a two-byte character and nothing follows it, so the key is cut in the
             // middle of a letter.
             meta["bad\xc3"] = 1;
             g.signal_meta = meta;
         }},
        {"a start time that does not read", [](OrderGroupState& g) { g.opened_at = "soon"; }},
        {"a later lock", [](OrderGroupState& g) { g.trailed_sl_r_tp1 = Number(1); }},
        {"no signal summary", [](OrderGroupState& g) { g.signal_meta = SignalMeta(); }},
        {"a nested signal summary", [](OrderGroupState& g) {
             g.signal_meta = core::json_parse(R"({"hits": [{"module": "trend", "tf": "H1", "weight": 3}], "x": {}})");
         }},
    };
    for (const bool owned : {false, true}) {
        // Set before each pass, because it decides whether the saved group may be kept in memory.
        set_state_files_owned(owned);
        for (const auto& [name, change] : cases) {
            auto g = base;
            change(g);
            _save(g);
            flush_state_files();
            // Read past the module, straight from the disk; the flush before it makes sure that
            // the bytes are there in an owned folder too.
            const std::string text = *core::read_file(STATE_FILE);
            EXPECT_EQ(text, core::json_indented(to_json(g), 2)) << name;
            // Stays empty when the file's text is refused as a group, as with the start time
            // "soon". The module's answer is then expected to be a problem and not a state.
            std::optional<OrderGroupState> expected;
            try {
                expected = group_from_json(core::json_parse(text));
            } catch (const std::exception&) {
            }
            // The outer optional says whether the file could be looked at; inside it there is
            // either a state or a problem, and the checks below demand exactly one of them.
            const auto read = try_read_group();
            ASSERT_TRUE(read) << name;
            EXPECT_EQ(read->state.has_value(), expected.has_value()) << name << (owned ? ", owned" : "");
            EXPECT_EQ(read->problem.has_value(), !expected.has_value()) << name;
            if (read->state && expected) {
                EXPECT_TRUE(*read->state == *expected) << name;
            }
        }
    }
    // Ownership is global to the process and would otherwise carry over into later tests.
    set_state_files_owned(false);
}

// A group followed on a scripted terminal: tickets answer from the fake's order, position and
// deal tables; every request is accepted unless a test says otherwise. Every case runs twice: in a
// folder others may write too, and in one the process owns (its files then kept in memory).
class GroupTest : public solvane::testing::TerminalTest, public ::testing::WithParamInterface<bool> {
protected:
    // The script below gives these tickets to whatever is placed, so a test knows them before any
    // order exists.
    static constexpr std::uint64_t kLimit = 1001, kMarket = 1002;

    void SetUp() override {
        TerminalTest::SetUp();
        set_state_files_owned(GetParam());
        terminal->symbols["XAUUSD"] = FakeTerminal::gold("XAUUSD");
        terminal->account = mt5::AccountInfo{1, 10000, 10000, 0, 10000, 500, "USD"};
        // Answers requests but, apart from a removal, changes no table: an accepted order is
        // neither pending nor filled until the test says so with pending(), filled() or closed().
        terminal->send_script = [this](const mt5::TradeRequest& r) -> std::optional<mt5::OrderSendResult> {
            mt5::OrderSendResult res;
            res.retcode = refuse.count(r.action) ? mt5::TRADE_RETCODE_INVALID_STOPS : mt5::TRADE_RETCODE_DONE;
            res.comment = res.retcode == mt5::TRADE_RETCODE_DONE ? "Request executed" : "Invalid stops";
            // Removing an order that is no longer pending is invalid even when nothing is refused.
            // That is how the code under test finds out that a limit order has filled in the
            // meantime.
            if (r.action == mt5::TRADE_ACTION_REMOVE && !terminal->orders.count(r.order)) {
                res.retcode = mt5::TRADE_RETCODE_INVALID;
                res.comment = "Invalid request";
            }
            // Anything but a pending order answers with the market ticket, so only one limit and
            // one market order can be told apart in a test.
            res.order = r.action == mt5::TRADE_ACTION_PENDING ? kLimit : kMarket;
            res.price = r.price;
            res.volume = r.volume;
            // Erased only after the answer is known to be good: a refused removal leaves the order
            // where it was.
            if (res.retcode == mt5::TRADE_RETCODE_DONE && r.action == mt5::TRADE_ACTION_REMOVE) terminal->orders.erase(r.order);
            return res;
        };
        mt5_trading::AUTO_TRADE_ENABLED = true;
        mt5_trading::LIMIT_ONLY_MODE = false;
        PENDING_EXPIRY_MINUTES = 60;
        // Above the buy entry of 2650.0, so the buy limit starts as a waiting order and the zone
        // is not yet touched.
        quote(2652.0);
    }
    // Puts the globals back before the base class takes its part down; the expiry minutes are left
    // as set.
    void TearDown() override {
        set_state_files_owned(false);
        mt5_trading::AUTO_TRADE_ENABLED = false;
        mt5_trading::LIMIT_ONLY_MODE = false;
        TerminalTest::TearDown();
    }
    // A tick at the present time on a server clock two hours ahead of UTC.
    void quote(double bid, double spread = 0.2) {
        // The tick carries the clock's present time, so a test that moves the clock quotes again
        // afterwards. The ask is the bid plus the spread: 2649.7 gives 2649.9.
        terminal->tick = mt5::Tick{core::epoch_seconds(clock->now_utc()) + 7200, bid, bid + spread, 0, 0};
    }
    // Puts the order in the terminal's table, where a progress step looks for the ticket.
    void pending(std::uint64_t ticket, double price) {
        mt5::TradeOrder o;
        o.ticket = ticket;
        o.symbol = "XAUUSD";
        o.price_open = price;
        terminal->orders[ticket] = {o};
    }
    // A filled order goes on as a position with the same ticket, so the group's stored
    // limit_ticket still finds it.
    void filled(std::uint64_t ticket, double open) {
        terminal->orders.erase(ticket);
        mt5::TradePosition p;
        p.ticket = ticket;
        p.symbol = "XAUUSD";
        p.volume = 0.05;
        p.price_open = open;
        terminal->positions[ticket] = {p};
    }
    // Takes the ticket out of orders and positions and leaves only its deals. With no open price
    // there is no entry deal, as when the terminal's history lacks it.
    void closed(std::uint64_t ticket, std::optional<double> open, double close, int reason) {
        terminal->orders.erase(ticket);
        terminal->positions.erase(ticket);
        const auto deal = [&](int entry, int deal_reason, double price, std::int64_t time) {
            mt5::TradeDeal d;
            // Gives each deal its own ticket: the first closing gets 5000 for the entry and 5001
            // for the exit, the second 5002 and 5003.
            d.ticket = 5000 + terminal->deals.size() * 2 + static_cast<std::uint64_t>(entry);
            d.position_id = ticket;
            d.symbol = "XAUUSD";
            d.entry = entry;
            d.reason = deal_reason;
            d.volume = 0.05;
            d.price = price;
            d.time = time;
            return d;
        };
        std::vector<mt5::TradeDeal> deals;
        // The entry is stamped 100 and the exit 200, so sorting by time keeps the two in order.
        if (open) deals.push_back(deal(mt5::DEAL_ENTRY_IN, mt5::DEAL_REASON_EXPERT, *open, 100));
        deals.push_back(deal(mt5::DEAL_ENTRY_OUT, reason, close, 200));
        terminal->deals[ticket] = deals;
    }
    // A buy has entry 2650.0, stop-loss 2648.0, targets 2656.0 and 2660.0 and a zone of 2649.5 to
    // 2650.0. One R is therefore 2.0 in price, which the figures in the cases below build on.
    signal_builder::TradeSignal signal(const std::string& direction = "BUY") { return solvane::testing::group_signal(direction); }
    // Leaves a group whose limit order waits at the terminal and whose market leg has not been
    // entered, and gives back the stored state.
    OrderGroupState start(const std::string& direction = "BUY") {
        const auto started = start_new_signal(signal(direction));
        EXPECT_TRUE(started.ok) << started.comment.value_or(started.reason.value_or(""));
        // The script only accepted the order; without this entry the next step would find the
        // ticket neither pending, nor open, nor closed.
        pending(kLimit, 2650.0);
        return *_load();
    }
    // Read at each request, so a test can refuse an action for one step and allow it again for the
    // next.
    std::set<int> refuse;  // request actions the terminal refuses
};

INSTANTIATE_TEST_SUITE_P(Folder, GroupTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Owned" : "Shared"; });

TEST_P(GroupTest, StartStoresTheGroupFileInItsForm) {
    // 02:00 UTC is 09:00 in GMT+7, which gives the two start times in the text below.
    clock->set_utc(core::make_utc(2026, 12, 15, 2, 0, 0));
    quote(2652.0);
    const auto result = start_new_signal(signal());
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.limit_price, 2650.0);
    flush_state_files();  // in an owned folder, what is on disk once it is handed back
    const auto text = core::read_file(STATE_FILE);
    ASSERT_TRUE(text);
    // Compared byte for byte: the order of the fields, the decimal in 2650.0 and the missing
    // newline at the end all belong to the form. The market ticket is null because that leg enters
    // only when the price touches the zone.
    EXPECT_EQ(*text,
              "{\n"
              "  \"symbol\": \"XAUUSD\",\n"
              "  \"direction\": \"BUY\",\n"
              "  \"entry_price\": 2650.0,\n"
              "  \"sl\": 2648.0,\n"
              "  \"tp1\": 2656.0,\n"
              "  \"tp2\": 2660.0,\n"
              "  \"zone_low\": 2649.5,\n"
              "  \"zone_high\": 2650.0,\n"
              "  \"limit_ticket\": 1001,\n"
              "  \"market_ticket\": null,\n"
              "  \"lot_limit\": 0.05,\n"
              "  \"lot_market\": 0.05,\n"
              "  \"opened_at\": \"2026-12-15T09:00:00\",\n"
              "  \"opened_at_utc\": \"2026-12-15T02:00:00+00:00\",\n"
              "  \"limit_only\": false,\n"
              "  \"tp1_closed\": false,\n"
              "  \"tp2_closed\": false,\n"
              "  \"trailed_sl_r_tp1\": null,\n"
              "  \"trailed_sl_r_tp2\": null,\n"
              "  \"signal_meta\": {\n"
              "    \"probability\": 72.5,\n"
              "    \"confidence\": 80.0,\n"
              "    \"quality_tier\": \"A\",\n"
              "    \"reasons\": [\n"
              "      \"Xu hướng H1 tăng\"\n"
              "    ],\n"
              "    \"hits\": [\n"
              "      {\n"
              "        \"module\": \"trend\",\n"
              "        \"tf\": \"H1\",\n"
              "        \"direction\": \"BUY\",\n"
              "        \"weight\": 20\n"
              "      }\n"
              "    ]\n"
              "  }\n"
              "}");
    ASSERT_EQ(terminal->sent.size(), 1u);
    EXPECT_EQ(terminal->sent[0].action, mt5::TRADE_ACTION_PENDING);
}

// In limit-only mode the market leg counts as finished from the start, so the group ends with its
// limit leg alone. Its lot is stored all the same.
TEST_P(GroupTest, LimitOnlyAndAutoTradeOff) {
    mt5_trading::LIMIT_ONLY_MODE = true;
    ASSERT_TRUE(start_new_signal(signal()).ok);
    auto g = _load();
    EXPECT_TRUE(g->limit_only);
    EXPECT_TRUE(g->tp1_closed);
    EXPECT_FALSE(g->market_ticket);
    EXPECT_EQ(g->lot_market, 0.05);

    mt5_trading::AUTO_TRADE_ENABLED = false;
    // The file's bytes are kept to show that the refused start neither cancelled nor rewrote the
    // group.
    const auto before = core::read_file(STATE_FILE);
    const auto off = start_new_signal(signal("SELL"));
    EXPECT_FALSE(off.ok);
    EXPECT_EQ(off.reason, "auto_trade_off");
    EXPECT_EQ(core::read_file(STATE_FILE), before);  // the running group is untouched
    // Still the one limit order of the first start: no removal was sent for it either.
    EXPECT_EQ(terminal->sent.size(), 1u);
}

TEST_P(GroupTest, ANewSignalCancelsTheStoredGroupFirst) {
    start();
    quote(2648.0);  // below the sell limit's price
    ASSERT_TRUE(start_new_signal(signal("SELL")).ok);
    // The first limit order, its removal and the new limit order, in that order: the old group
    // must be gone before the new order is placed, so that two groups are never live together.
    ASSERT_EQ(terminal->sent.size(), 3u);
    EXPECT_EQ(terminal->sent[1].action, mt5::TRADE_ACTION_REMOVE);
    EXPECT_EQ(terminal->sent[1].order, kLimit);
    EXPECT_EQ(terminal->sent[2].action, mt5::TRADE_ACTION_PENDING);
    EXPECT_EQ(_load()->direction, "SELL");
}

// The broker's own words come back as the comment, and no group is kept for an order that does not
// exist.
TEST_P(GroupTest, RefusedLimitOrderStoresNothing) {
    refuse = {mt5::TRADE_ACTION_PENDING};
    const auto result = start_new_signal(signal());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, "place_failed");
    EXPECT_EQ(result.comment, "Invalid stops");
    EXPECT_FALSE(has_active_group());
}

TEST_P(GroupTest, TrailingMovesToTheFurthestStageOnlyWhenAccepted) {
    start();
    filled(kLimit, 2650.0);
    // The buy is measured at the bid: (2651.1 - 2650.0) / 2.0 = 0.55 R, past the first stage,
    // which moves the stop-loss to the entry.
    quote(2651.1);  // 0.55 R
    EXPECT_EQ(check_and_progress(),
              (std::vector<std::string>{"✅ *XAUUSD* — [TP2] Giá đã đạt lãi +0.5R, đã dời SL lên mức +0R (2650.0) để bảo toàn lợi nhuận."}));
    EXPECT_EQ(_load()->trailed_sl_r_tp2, Number(0));

    refuse = {mt5::TRADE_ACTION_SLTP};
    // (2653.6 - 2650.0) / 2.0 = 1.8 R, past the trigger at 1.75 R. The broker refuses the change,
    // so there must be neither a text nor a new stored lock.
    quote(2653.6);  // 1.8 R
    EXPECT_TRUE(check_and_progress().empty());
    EXPECT_EQ(_load()->trailed_sl_r_tp2, Number(0));  // refused: nothing stored, asked again next step
    // The quote stays as it was. The next step asks for the same stage again only because the
    // refused one was not stored.
    refuse.clear();
    EXPECT_EQ(check_and_progress(),
              (std::vector<std::string>{"✅ *XAUUSD* — [TP2] Giá đã đạt lãi +1.75R, đã dời SL lên mức +1.0R (2652.0) để bảo toàn lợi nhuận."}));
    // The lock of 1.0 R as a price: 2650.0 + 1.0 x 2.0.
    EXPECT_EQ(terminal->sent.back().sl, 2652.0);
    quote(2651.2);  // 0.6 R: never back
    // Counting the requests shows that no lower stop-loss was even asked for, not merely that none
    // was stored.
    const auto sent = terminal->sent.size();
    EXPECT_TRUE(check_and_progress().empty());
    EXPECT_EQ(terminal->sent.size(), sent);
}

TEST_P(GroupTest, InvalidationIsTestedBeforeTheZone) {
    start();
    // The wide spread makes both conditions true in one tick. Were the zone tested first, a market
    // order would be sent on a signal that is already over.
    quote(2648.0, 1.5);  // ask 2649.5 inside the zone, bid at the stop-loss
    EXPECT_EQ(check_and_progress(),
              (std::vector<std::string>{"⚠️ *XAUUSD* — Giá khả năng không chạm tới vùng tín hiệu buy nên lệnh hủy và chúng ta chờ lệnh mới."}));
    EXPECT_FALSE(has_active_group());
    EXPECT_EQ(terminal->sent.back().action, mt5::TRADE_ACTION_REMOVE);
}

TEST_P(GroupTest, InvalidationAfterTheLimitLegFilledFollowsThatLeg) {
    start();
    // The group file still takes the limit order for a waiting one. The step must find out from
    // the terminal that it filled and lost, instead of reporting a signal that was never reached.
    closed(kLimit, 2650.0, 2648.0, mt5::DEAL_REASON_SL);  // filled, then stopped before this step
    quote(2647.9);
    const auto texts = check_and_progress();
    EXPECT_EQ(texts, (std::vector<std::string>{
                         _SL_STREAK_SHORT_TEXT,
                         "ℹ️ *XAUUSD* — Lệnh Limit (TP2) đã xong, giá chưa chạm lại vùng vào lệnh cho chân Market (TP1) "
                         "nên bỏ qua, tiếp tục quét tín hiệu mới."}));
    const auto history = trade_history::load_history();
    ASSERT_EQ(history.size(), 1u);  // the real loss is in the history
    EXPECT_EQ(history[0].close_reason, "SL_HIT");
    // (2648.0 - 2650.0) / 0.1 = -20 pips, a pip of gold being 0.1 in price.
    EXPECT_EQ(history[0].pips, -20.0);
    EXPECT_FALSE(has_active_group());
    // The loss starts the cool-down even though the group was ended by the price passing the
    // stop-loss and its market leg never entered.
    EXPECT_TRUE(is_in_cooldown());
}

// A filled limit leg that is still open when the signal is invalidated (its stop-loss moved by
// hand, refused by the broker, or gapped through) is followed to its end, but the signal is dead:
// the market leg is given up at once, and a later touch of the zone enters nothing.
TEST_P(GroupTest, InvalidationWithAnOpenFilledLimitLegGivesUpTheMarketLeg) {
    start();
    filled(kLimit, 2650.0);
    quote(2647.9);  // bid below the stop-loss, the filled position still open
    EXPECT_EQ(check_and_progress(),
              (std::vector<std::string>{"⚠️ *XAUUSD* — Giá đã chạm SL (2648.0) của tín hiệu buy nên bỏ lệnh Market (TP1), "
                                        "không vào thêm lệnh; lệnh Limit (TP2) đã khớp vẫn được theo dõi đến khi đóng."}));
    // The group lives on for its open limit leg; dropping it here would leave a position that
    // nobody follows.
    ASSERT_TRUE(has_active_group());
    // Marked as closed without ever having had a ticket, which is what keeps later steps from
    // entering it.
    EXPECT_TRUE(_load()->tp1_closed);
    EXPECT_FALSE(_load()->market_ticket);

    // The ask is 2649.9, inside the zone. On a living signal this would send the market order, as
    // MarketLegOnTouchAndRetryWhenRefused shows.
    quote(2649.7);  // back inside the zone, inside a trading window
    // Only requests sent after this point are looked at; of these, none may be a market deal.
    const auto sent = terminal->sent.size();
    EXPECT_TRUE(check_and_progress().empty());
    for (std::size_t i = sent; i < terminal->sent.size(); ++i)
        EXPECT_NE(terminal->sent[i].action, mt5::TRADE_ACTION_DEAL) << "no market order on a dead signal";
    EXPECT_FALSE(_load()->market_ticket);

    closed(kLimit, 2650.0, 2660.0, mt5::DEAL_REASON_TP);  // the limit leg still ends as it should
    const auto texts = check_and_progress();
    // The result of the leg and the cheer that goes with a TP2 win. The market leg that was given
    // up adds nothing.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "🥈 *XAUUSD* — Lệnh đã chạm TP2 (+100.0 pip). Big Win ❤️❤️❤️.");
    EXPECT_FALSE(has_active_group());
}

// While the order is still at the broker the group must stay and nothing may be announced; the
// refusal only shows in the log. The next step tries again and then sends the one text.
TEST_P(GroupTest, RefusedRemovalKeepsTheGroupAndRetries) {
    start();
    refuse = {mt5::TRADE_ACTION_REMOVE};
    quote(2647.0);
    EXPECT_TRUE(check_and_progress().empty());
    EXPECT_TRUE(has_active_group());
    EXPECT_NE(lines().back().find("Chưa hủy được lệnh chờ #1001"), std::string::npos);
    refuse.clear();
    EXPECT_EQ(check_and_progress().size(), 1u);
    EXPECT_FALSE(has_active_group());
}

TEST_P(GroupTest, MarketLegOnTouchAndRetryWhenRefused) {
    start();
    // A buy touches the zone with its ask, which is what it would pay: 2650.1 is still above the
    // zone's upper edge of 2650.0.
    quote(2649.9);  // ask 2650.1: not yet
    EXPECT_TRUE(check_and_progress().empty());
    quote(2649.7);  // ask 2649.9 <= zone_high
    refuse = {mt5::TRADE_ACTION_DEAL};
    EXPECT_TRUE(check_and_progress().empty());
    EXPECT_EQ(lines().back(), "⚠️  Không đặt được lệnh Market (TP1): Invalid stops — sẽ thử lại chu kỳ sau.");
    // No ticket is stored for a refused order, so the next step at the same quote tries again
    // without any other mark.
    EXPECT_FALSE(_load()->market_ticket);
    refuse.clear();
    EXPECT_EQ(check_and_progress(),
              (std::vector<std::string>{"✅ *XAUUSD* — Giá hiện tại đã đến: Vùng vào lệnh (2649.5 - 2650.0). Mọi người vào "
                                        "lệnh theo kế hoạch như trong tín hiệu mình đã gửi ở trên nhé!"}));
    EXPECT_EQ(_load()->market_ticket, kMarket);
    // The market leg aims at the first target and the limit leg at the second; no request follows,
    // so the reference into the list stays valid.
    const auto& req = terminal->sent.back();
    EXPECT_EQ(req.tp, 2656.0);
    EXPECT_EQ(req.volume, 0.05);
}

// The limit is passed only when the age is greater than 60 minutes: 3600 seconds keep the order
// and 3601 cancel it.
TEST_P(GroupTest, PendingExpiryAtSixtyMinutesStaysAndOneSecondLaterGoes) {
    start();
    clock->advance(60 * 60);
    // Quoted again after the clock moved, at a price above both the stop-loss and the zone, so
    // that age alone can end the group.
    quote(2650.5);
    EXPECT_TRUE(check_and_progress().empty());
    clock->advance(1);
    quote(2650.5);
    EXPECT_EQ(check_and_progress(),
              (std::vector<std::string>{"⚠️ *XAUUSD* — Giá khả năng không chạm tới vùng tín hiệu buy nên lệnh hủy và chúng ta chờ lệnh mới."}));
    EXPECT_FALSE(has_active_group());
}

TEST_P(GroupTest, ExpiryWithTheMarketLegOpenKeepsFollowingIt) {
    start();
    auto g = *_load();
    // The ticket is written into the stored group by hand, which saves playing the touch of the
    // zone; the tests below do the same.
    g.market_ticket = kMarket;
    _save(g);
    filled(kMarket, 2649.8);
    // A waiting limit order is not kept outside the trading windows, while the open market leg
    // goes on being followed.
    clock->set_utc(core::make_utc(2026, 12, 15, 9, 30, 0));  // 16:30 GMT+7: outside every window
    quote(2650.5);
    EXPECT_EQ(check_and_progress(), (std::vector<std::string>{"⚠️ *XAUUSD* — Lệnh chờ (Limit) TP2 hủy nhé cả nhà."}));
    // The limit leg counts as closed though it never filled, so the group now ends with the market
    // leg.
    EXPECT_TRUE(_load()->tp2_closed);
    EXPECT_FALSE(_load()->tp1_closed);
}

// The limit leg has the lower ticket, yet texts and history begin with the market leg.
TEST_P(GroupTest, BothLegsClosedInOneStepMarketFirst) {
    start();
    auto g = *_load();
    g.market_ticket = kMarket;
    _save(g);
    // The pips come from the deals and not from the signal: 2656.0 - 2649.9 = 6.1, which is 61
    // pips, and 2660.0 - 2650.0 gives 100.
    closed(kMarket, 2649.9, 2656.0, mt5::DEAL_REASON_TP);
    closed(kLimit, 2650.0, 2660.0, mt5::DEAL_REASON_TP);
    quote(2660.5);
    EXPECT_EQ(check_and_progress(),
              (std::vector<std::string>{
                  "🥇 *XAUUSD* — Đã đạt TP1 (+61.0 pip).",
                  "Lệnh Big WIN nha cả nhà ơi ! Tiếc gì 1 tim ❤️, 1 like 👍 cho em các bác nhỉ 😘😘😘",
                  "🥈 *XAUUSD* — Lệnh đã chạm TP2 (+100.0 pip). Big Win ❤️❤️❤️.",
                  "WIN kèo TP2 quá đã luôn nha cả nhà ! Tiếc gì 1 tim ❤️, 1 like 👍 cho em các bác 😍😍😍"}));
    EXPECT_FALSE(has_active_group());
    const auto history = trade_history::load_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].leg, "tp1");
    // Half of 61.0: the two legs have equal lots, so each weighs one half in the group's result.
    EXPECT_EQ(history[0].weighted_pips, 30.5);
    EXPECT_EQ(history[1].leg, "tp2");
    // The shared start time is what ties the two lines to one group.
    EXPECT_EQ(history[0].opened_at, history[1].opened_at);
}

// The terminal's reason alone does not name the outcome. A stop-loss deal above the entry is a
// locked profit, one at the entry is break-even and one below it is a loss.
TEST_P(GroupTest, LegOutcomes) {
    struct Case {
        std::optional<double> open;
        double close;
        int reason;
        std::vector<std::string> texts;
        const char* close_reason;  // nullptr: no history line
        const char* result;
    };
    // A stop-out at a loss is recorded as CLOSED_OTHER but sends the losing text, while a winning
    // close by hand sends none. In the last row the pips are measured from the signal's entry:
    // 2651.5 - 2650.0 gives 15.
    const Case cases[] = {
        {2650.0, 2652.0, mt5::DEAL_REASON_SL, {"✅ *XAUUSD* — TP2 chạm mức SL đã dời lên (+20.0 pip, chốt lời an toàn)."},
         "LOCKED_PROFIT_HIT", "WIN"},
        {2650.0, 2650.0, mt5::DEAL_REASON_SL, {"🛑 *XAUUSD* — Đã chạm SL (Entry) (+0.0 pip)."}, "BREAKEVEN_HIT", "BREAKEVEN"},
        {2650.0, 2648.0, mt5::DEAL_REASON_SL, {_SL_STREAK_SHORT_TEXT}, "SL_HIT", "LOSS"},
        {2650.0, 2651.0, mt5::DEAL_REASON_CLIENT, {}, "CLOSED_OTHER", "WIN"},
        {2650.0, 2649.0, mt5::DEAL_REASON_SO, {_SL_STREAK_SHORT_TEXT}, "CLOSED_OTHER", "LOSS"},
        {std::nullopt, 2651.5, mt5::DEAL_REASON_TP, {"🥈 *XAUUSD* — Lệnh đã chạm TP2 (+15.0 pip). Big Win ❤️❤️❤️.",
                                                     "WIN kèo TP2 quá đã luôn nha cả nhà ! Tiếc gì 1 tim ❤️, 1 like 👍 cho em các bác 😍😍😍"},
         "TP2_HIT", "WIN"},  // no entry deal: pips from the signal's entry
    };
    // Cool-down, losing count and history outlive a group, so they are cleared before each row.
    for (const auto& c : cases) {
        clear_cooldown();
        trade_history::clear_all();
        // With one leg only, closing the limit order ends the group in a single step.
        mt5_trading::LIMIT_ONLY_MODE = true;
        start();
        closed(kLimit, c.open, c.close, c.reason);
        EXPECT_EQ(check_and_progress(), c.texts) << c.close;
        EXPECT_FALSE(has_active_group());
        const auto history = trade_history::load_history();
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].close_reason, c.close_reason);
        EXPECT_EQ(history[0].result, c.result);
        // The cool-down follows the result and not the close reason, so the stop-out row starts
        // one too.
        EXPECT_EQ(is_in_cooldown(), std::string(c.result) == "LOSS");
        // Each row uses the same ticket, so its old deals must not be there when the next group
        // starts.
        terminal->deals.clear();
    }
    // Belongs to the last row, the only one without an entry deal: the log says that the pips were
    // not taken from one.
    EXPECT_NE(lines().back().find("không có giao dịch vào lệnh"), std::string::npos);
}

// A process that dies after a closed leg's line is written but before the group file marks the
// leg closed finds the leg open again at its next step: the leg is recorded once, and the losing
// count and cool-down hold it once.
TEST_P(GroupTest, AProcessKilledAfterWritingALegRecordsItOnce) {
    // The parent reads what the dead child left on disk, which proves nothing where the files are
    // held in memory.
    if (GetParam()) GTEST_SKIP() << "an owned folder's files live in the dead process's memory";
#ifdef _WIN32
    GTEST_SKIP() << "the killed process must be a copy of this one, and Windows cannot fork: its death tests start "
                    "afresh in a folder of their own";
#endif
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "the thread sanitizer does not follow a forked copy of a process that has run threads";
#endif
    // This style forks the running test, so the child works in the same folder on the files
    // prepared here.
    GTEST_FLAG_SET(death_test_style, "fast");  // the child dies in this test's folder
    start();
    auto g = *_load();
    g.market_ticket = kMarket;
    _save(g);
    closed(kMarket, 2650.2, 2648.0, mt5::DEAL_REASON_SL);  // the market leg lost
    // The bid stays above the stop-loss of 2648.0, so the waiting limit leg is not invalidated and
    // the group outlives the step.
    quote(2648.1);
    // Starting from one makes both faults visible: a loss that is not counted would leave 1, one
    // counted twice would give 3.
    _save_sl_streak(1);  // one losing leg before this one

    // Killed the moment the line reached the file: no cool-down, no count, no group saved yet.
    EXPECT_EXIT(
        {
            trade_history::set_append_hook([](const trade_history::TradeLegRecord&) { std::_Exit(9); });
            check_and_progress();
        },
        ::testing::ExitedWithCode(9), "");
    // Read by the parent, from the file the child had written before it died: the line is there
    // while the group file still has the leg open.
    ASSERT_EQ(trade_history::load_history().size(), 1u);
    EXPECT_FALSE(_load()->tp1_closed);

    // The history already has the leg, but its consequences were never stored. The step must make
    // up the count, the cool-down and the text without a second line.
    const auto texts = check_and_progress();  // the next start
    EXPECT_EQ(texts, (std::vector<std::string>{_SL_STREAK_SHORT_TEXT}));
    EXPECT_EQ(trade_history::load_history().size(), 1u);
    EXPECT_EQ(_load_sl_streak(), 2);
    EXPECT_TRUE(is_in_cooldown());
    EXPECT_TRUE(_load()->tp1_closed);
    // No trace of the interrupted recording may be left once the step has been completed, or a
    // later start would take it up again.
    EXPECT_FALSE(fs::exists(LEG_RECORDING_FILE));
}

// The same step made again after everything but the group file was written (a kill just before
// that save) writes no second line and counts nothing twice.
TEST_P(GroupTest, AStepMadeAgainBeforeTheGroupWasSavedCountsNothingTwice) {
    start();
    auto g = *_load();
    g.market_ticket = kMarket;
    _save(g);
    closed(kMarket, 2650.2, 2648.0, mt5::DEAL_REASON_SL);
    quote(2648.1);
    EXPECT_EQ(check_and_progress(), (std::vector<std::string>{_SL_STREAK_SHORT_TEXT}));
    // Puts the disk in the state of a kill between the leg's recording and the group's save:
    // history, count and cool-down are new and the group is old.
    _save(g);  // the group as it was before the step
    // Unlike in the test above the loss was fully counted here, so the step made again only closes
    // the leg and logs that the line was already there.
    EXPECT_TRUE(check_and_progress().empty());
    EXPECT_EQ(trade_history::load_history().size(), 1u);
    EXPECT_EQ(_load_sl_streak(), 1);
    EXPECT_TRUE(_load()->tp1_closed);
    EXPECT_NE(lines().back().find("đã có trong trade_history.jsonl"), std::string::npos) << lines().back();
}

// Replacing a stored group, or resetting it, closes its live legs: whatever that composes (their
// results, the cool-down message of a loss) comes back in order to be announced.
TEST_P(GroupTest, CancellingAGroupReturnsTheTextsOfTheLegsItClosed) {
    // Kept because the lambda below wraps the script in force at each call; without putting it
    // back the wrappers would pile up.
    const auto accept_all = terminal->send_script;
    const auto open_losing_market_leg = [this] {
        quote(2652.0);
        start();
        auto g = *_load();
        g.market_ticket = kMarket;
        _save(g);
        filled(kMarket, 2650.2);
        auto accept = terminal->send_script;
        // Stands in for a broker that closes a position on request: a deal that names a position
        // leaves closing deals 12 pips below its entry, and anything else goes to the wrapped
        // script.
        terminal->send_script = [this, accept](const mt5::TradeRequest& r) -> std::optional<mt5::OrderSendResult> {
            if (r.action == mt5::TRADE_ACTION_DEAL && r.position) {
                closed(r.position, 2650.2, 2649.0, mt5::DEAL_REASON_EXPERT);  // closed at a loss
                mt5::OrderSendResult res;
                res.retcode = mt5::TRADE_RETCODE_DONE;
                return res;
            }
            return accept(r);
        };
    };
    open_losing_market_leg();
    quote(2649.0);
    const auto started = start_new_signal(signal("SELL"));
    ASSERT_TRUE(started.ok);
    // The text belongs to the buy that was replaced, not to the new sell: a caller that ignored it
    // would lose the message about the loss.
    EXPECT_EQ(started.texts, (std::vector<std::string>{_SL_STREAK_SHORT_TEXT}));
    // In an owned folder the stamp may still be in memory only, so the file is demanded just in
    // the shared one.
    EXPECT_TRUE(fs::exists(LAST_COOLDOWN_MSG_FILE) || GetParam());

    // Without this the second loss would come too soon after the first message and its text would
    // be held back.
    clear_cooldown();
    trade_history::clear_all();
    // Takes whatever comes from removing the sell group, which is not what this test is about.
    std::vector<std::string> unused;
    ASSERT_TRUE(cancel_active_group(unused));
    terminal->send_script = accept_all;
    open_losing_market_leg();
    std::vector<std::string> texts;
    ASSERT_TRUE(cancel_active_group(texts));
    EXPECT_EQ(texts, (std::vector<std::string>{_SL_STREAK_SHORT_TEXT}));
    EXPECT_EQ(trade_history::load_history().size(), 1u);
}

// State files that parse but cannot be true are damaged: set aside with one line, counted absent.
TEST_P(GroupTest, StateFilesBeyondTheirBoundsAreDamaged) {
    const std::string now = core::iso_seconds(clock->now_local());
    const std::string in_an_hour = core::iso_seconds(clock->now_local() + std::chrono::hours{1});
    // Each row parses as JSON but cannot have been written by the program: a count below 0 or
    // above 100000, a cool-down ending an hour from now though it lasts 10 minutes, one with an
    // impossible or missing length, and a message stamped in the future.
    const struct {
        const char* file;
        std::string content;
    } cases[] = {
        {SL_STREAK_FILE, "{\"count\": 2147483647}"},
        {SL_STREAK_FILE, "{\"count\": 18446744073709551615}"},
        {SL_STREAK_FILE, "{\"count\": -5}"},
        {SL_STREAK_FILE, "{\"count\": 100001}"},
        {COOLDOWN_FILE, "{\"cooldown_until\": \"2999-01-01T00:00:00\", \"duration_minutes\": 10}"},
        {COOLDOWN_FILE, "{\"cooldown_until\": \"" + in_an_hour + "\", \"duration_minutes\": 10}"},
        {COOLDOWN_FILE, "{\"cooldown_until\": \"" + in_an_hour + "\", \"duration_minutes\": 100000}"},
        {COOLDOWN_FILE, "{\"cooldown_until\": \"" + in_an_hour + "\"}"},
        {LAST_COOLDOWN_MSG_FILE, "{\"sent_at\": \"2999-01-01T00:00:00\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        output->clear();
        core::write_file_atomic(c.file, c.content);
        // The file was written behind the module's back. Setting the ownership again makes it
        // forget what it had kept and read the disk.
        set_state_files_owned(GetParam());
        // Each file has its own reader, and damage shows as that reader's answer for an absent
        // file. The names are compared as strings, since two char pointers would compare by
        // address.
        if (c.file == std::string(SL_STREAK_FILE)) {
            EXPECT_EQ(_load_sl_streak(), 0);
        } else if (c.file == std::string(COOLDOWN_FILE)) {
            EXPECT_FALSE(is_in_cooldown());
        } else {
            EXPECT_TRUE(_cooldown_message_if_not_recent());  // not held back by a stamp from the future
        }
        // Exactly one line: the first read sets the file aside, so nothing is left to complain
        // about again.
        ASSERT_EQ(lines().size(), 1u);
        EXPECT_EQ(lines()[0].rfind(std::string("⚠️  Tệp ") + c.file + " bị hỏng (", 0), 0u) << lines()[0];
        EXPECT_FALSE(damaged_copies(c.file).empty());
        // Several rows share a file name, so the copies are removed before the next row looks for
        // its own.
        for (const auto& copy : damaged_copies(c.file)) fs::remove(copy);
        clear_cooldown();
        flush_state_files();
    }
    // Within bounds: a cool-down of its length from now, the largest count.
    flush_state_files();
    // The end lies exactly 60 minutes ahead with a length of 60, the furthest that still fits.
    core::write_file_atomic(COOLDOWN_FILE, "{\"cooldown_until\": \"" + in_an_hour + "\", \"duration_minutes\": 60}");
    core::write_file_atomic(SL_STREAK_FILE, "{\"count\": 100000}");
    set_state_files_owned(GetParam());
    output->clear();
    EXPECT_TRUE(is_in_cooldown());
    EXPECT_EQ(_load_sl_streak(), 100000);
    OrderGroupState g;
    g.symbol = "XAUUSD";
    g.direction = "BUY";
    g.opened_at = now;
    // One more loss would make 100001, a count that the rows above treat as damage; holding it at
    // the bound keeps the file readable.
    _record_leg(g, "tp1", "SL_HIT", "LOSS", -20.0);
    EXPECT_EQ(_load_sl_streak(), 100000);  // stays at its largest, never past it
    EXPECT_TRUE(lines().empty());
}

TEST_P(GroupTest, GoneMarketLegFinishesWithoutRecordOrTextButTheLogSaysSo) {
    start();
    auto g = *_load();
    // The group names a ticket that the terminal has neither as a position nor in its deals.
    g.market_ticket = kMarket;
    _save(g);
    quote(2650.5);
    EXPECT_TRUE(check_and_progress().empty());
    // The leg is finished so that the group does not wait for it for ever. With no deal there is
    // no result, hence no history line and no text.
    EXPECT_TRUE(_load()->tp1_closed);
    EXPECT_TRUE(trade_history::load_history().empty());
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines().back().rfind("ℹ️  Lệnh #" + std::to_string(kMarket) + " (Market TP1) không còn trên MT5", 0), 0u);
}

TEST_P(GroupTest, CoolDownAndItsMessages) {
    // Two losing legs five minutes apart: one message, the cool-down runs from the second, count +2.
    OrderGroupState g;
    g.symbol = "XAUUSD";
    g.direction = "BUY";
    int groups = 0;  // every leg recorded below is a leg of a group of its own
    // A leg of the same group is recorded only once, so each call moves the start time on by a
    // minute, 09:10, 09:11 and so on, to make another group.
    const auto next = [&]() -> OrderGroupState& {
        g.opened_at = "2026-12-15T09:" + std::to_string(10 + groups++) + ":00";
        return g;
    };
    // The return value is the length of the cool-down in minutes.
    EXPECT_EQ(_record_leg(next(), "tp1", "SL_HIT", "LOSS", -20.0), 10);
    EXPECT_EQ(_cooldown_message_if_not_recent(), std::optional<std::string>(_SL_STREAK_SHORT_TEXT));
    clock->advance(5 * 60);
    _record_leg(next(), "tp2", "SL_HIT", "LOSS", -20.0);
    // Only five minutes have passed since the last message, so this loss is counted and moves the
    // cool-down on but stays silent.
    EXPECT_EQ(_cooldown_message_if_not_recent(), std::nullopt);
    EXPECT_EQ(_load_sl_streak(), 2);
    // The second loss came at minute 5, so the pause ends at minute 15. This is one second before
    // that, well past the end of the first loss's pause.
    clock->advance(10 * 60 - 1);
    EXPECT_TRUE(is_in_cooldown());
    clock->advance(1);  // exactly at the end: over, and the file is gone
    EXPECT_FALSE(is_in_cooldown());
    EXPECT_FALSE(fs::exists(COOLDOWN_FILE));
    // The third loss in a row, ten minutes after the last message, gets the long text.
    _record_leg(next(), "tp1", "SL_HIT", "LOSS", -20.0);
    EXPECT_EQ(_cooldown_message_if_not_recent(), std::optional<std::string>(_SL_STREAK_LONG_TEXT));
    // A win sets the count to zero, so the next loss is a first one again and gets the short text.
    _record_leg(next(), "tp1", "TP1_HIT", "WIN", 60.0);
    EXPECT_EQ(_load_sl_streak(), 0);
    // Exactly ten minutes after the long message, which is enough for a new one to be sent.
    clock->advance(10 * 60);
    _record_leg(next(), "tp1", "SL_HIT", "LOSS", -20.0);
    EXPECT_EQ(_cooldown_message_if_not_recent(), std::optional<std::string>(_SL_STREAK_SHORT_TEXT));
    flush_state_files();
    EXPECT_EQ(*core::read_file(SL_STREAK_FILE), "{\"count\": 1}");
    // Ends the pause and also drops the losing count and the stamp of the last message, so the
    // next loss starts afresh.
    clear_cooldown();
    EXPECT_FALSE(is_in_cooldown());
    flush_state_files();
    EXPECT_EQ(_load_sl_streak(), 0);
    EXPECT_FALSE(fs::exists(LAST_COOLDOWN_MSG_FILE));
}

TEST_P(GroupTest, DamagedSmallFilesAreSetAsideAndCountAsAbsent) {
    core::write_file_atomic(COOLDOWN_FILE, "{\"cooldown_until\": ");
    // Complete JSON, but the count is a text: a wrong type is treated like a broken file.
    core::write_file_atomic(SL_STREAK_FILE, "{\"count\": \"two\"}");
    EXPECT_FALSE(is_in_cooldown());
    EXPECT_EQ(_load_sl_streak(), 0);
    EXPECT_EQ(damaged_copies(COOLDOWN_FILE).size(), 1u);
    EXPECT_EQ(damaged_copies(SL_STREAK_FILE).size(), 1u);
    // The bytes are moved aside and not repaired, so the user can still look at what was there.
    EXPECT_EQ(*core::read_file(damaged_copies(COOLDOWN_FILE)[0]), "{\"cooldown_until\": ");  // kept as it was
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[0].rfind("⚠️  Tệp loss_cooldown.json bị hỏng (", 0), 0u);
}

TEST_P(GroupTest, ADamagedPauseIsNamedWithItsFaultInOneLine) {
    // The positions can be counted in the contents. The cut text has 19 characters, so the fault
    // is at column 20, and the bad byte is the 21st. In the nested row the object is level one and
    // begins with six characters, so the 64th bracket, at column 70, opens level 65.
    const struct {
        std::string content;
        std::string fault;
    } cases[] = {
        {"{\"cooldown_until\": \"soon\", \"duration_minutes\": 10}", "thiếu hoặc sai \"cooldown_until\""},
        {"{\"cooldown_until\": ", "invalid JSON: parse error at line 1, column 20: syntax error while parsing value - "
                                   "unexpected end of input; expected '[', '{', or a literal"},
        {"{\"cooldown_until\": \"\xFF\"}", "invalid JSON: byte 0xFF at line 1, column 21 is not UTF-8"},
        {"{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}",
         "invalid JSON: nested deeper than 64 levels at line 1, column 70"},
        {std::string(core::MAX_STATE_FILE_BYTES + 1, ' '), "it is larger than the limit of 1 MiB for this file"},
    };
    for (const auto& c : cases) {
        output->clear();
        core::write_file_atomic(COOLDOWN_FILE, c.content);
        set_state_files_owned(GetParam());  // written from outside the module: whatever it kept is forgotten
        EXPECT_FALSE(is_in_cooldown());
        ASSERT_EQ(lines().size(), 1u) << c.fault;
        // Only the beginning is compared, because the end of the copy's name differs from run to
        // run.
        EXPECT_EQ(lines()[0].rfind("⚠️  Tệp loss_cooldown.json bị hỏng (" + c.fault + ") — đã cất sang loss_cooldown.json.damaged-", 0), 0u)
            << lines()[0];
        EXPECT_FALSE(fs::exists(COOLDOWN_FILE));
        EXPECT_FALSE(is_in_cooldown());  // once: nothing is left to complain about
        EXPECT_EQ(lines().size(), 1u);
    }
}

// The group file is read at every ask: a change by anyone, even to bytes of the same length, is
// seen at once, and going back to earlier bytes gives the earlier group again. (In a folder the
// process owns, nobody else changes it.)
TEST_P(GroupTest, EveryReadSeesTheFileAsItIsNow) {
    if (GetParam()) GTEST_SKIP() << "only this process writes an owned folder";
    start();
    const auto text = core::read_file(STATE_FILE);
    ASSERT_TRUE(text);
    const auto first = get_active_group();
    ASSERT_TRUE(first);
    std::string edited = *text;
    const auto at = edited.find("\"sl\": 2648.0");
    ASSERT_NE(at, std::string::npos);
    // Both texts have 12 characters, so the file keeps its length; a check by size alone would
    // miss the change.
    edited.replace(at, 12, "\"sl\": 2647.5");
    core::write_file_atomic(STATE_FILE, edited);
    const auto changed = get_active_group();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->sl, 2647.5);
    // The bytes return to those read first, so an answer kept for the text in between must not be
    // given again.
    core::write_file_atomic(STATE_FILE, *text);
    ASSERT_TRUE(get_active_group());
    EXPECT_EQ(to_json(*get_active_group()), to_json(*first));
    // Cut in the middle, the file no longer gives a group, yet one counts as active: the orders
    // behind it may still be live.
    core::write_file_atomic(STATE_FILE, edited.substr(0, 40));
    EXPECT_FALSE(get_active_group());
    EXPECT_TRUE(group_file_problem());
    EXPECT_TRUE(has_active_group());
    // A missing file is the plain case of no group and not a problem to report.
    std::filesystem::remove(STATE_FILE);
    EXPECT_FALSE(has_active_group());
    EXPECT_FALSE(group_file_problem());
    core::write_file_atomic(STATE_FILE, *text);
    ASSERT_TRUE(get_active_group());
    EXPECT_EQ(get_active_group()->sl, 2648.0);
}

TEST_P(GroupTest, DamagedGroupFileBlocksTradingUntilReset) {
    // Valid JSON with a number where the direction's text belongs, so the fault shows only when it
    // is read as a group.
    core::write_file_atomic(STATE_FILE, "{\"symbol\": \"XAUUSD\", \"direction\": 5}");
    EXPECT_TRUE(has_active_group());
    EXPECT_FALSE(get_active_group());
    EXPECT_TRUE(group_file_problem());
    // The step can follow nothing without the tickets, so it sends no request and only writes the
    // log line.
    EXPECT_TRUE(check_and_progress().empty());
    EXPECT_EQ(lines().back().rfind("⚠️  Tệp real_order_group.json bị hỏng (", 0), 0u);
    const auto started = start_new_signal(signal());
    EXPECT_FALSE(started.ok);
    EXPECT_TRUE(terminal->sent.empty());  // no new order beside orders nobody can follow
    std::vector<std::string> texts;
    // The reset is the way out: it moves the file aside and answers with the copy's name in place
    // of the former group.
    const auto reset = cancel_active_group(texts);
    ASSERT_TRUE(reset);
    EXPECT_FALSE(has_active_group());
    const auto kept = damaged_copies(STATE_FILE);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ((*reset)["damaged_file"], kept[0]);
    // The copy holds the original bytes, so ticket numbers in such a file can still be looked up
    // by hand.
    EXPECT_EQ(*core::read_file(kept[0]), "{\"symbol\": \"XAUUSD\", \"direction\": 5}");
}

TEST_P(GroupTest, CancelClosesEveryLiveLegAndRecordsIt) {
    start();
    auto g = *_load();
    g.market_ticket = kMarket;
    _save(g);
    filled(kMarket, 2650.2);
    filled(kLimit, 2650.0);
    // Both legs are filled, so removing an order is invalid and each has to be closed by a deal on
    // its position, which at once leaves closing deals at 2651.0.
    terminal->send_script = [this](const mt5::TradeRequest& r) -> std::optional<mt5::OrderSendResult> {
        mt5::OrderSendResult res;
        res.retcode = r.action == mt5::TRADE_ACTION_REMOVE ? mt5::TRADE_RETCODE_INVALID : mt5::TRADE_RETCODE_DONE;
        // The open price is copied into the argument before closed() erases the position it is
        // read from.
        if (r.action == mt5::TRADE_ACTION_DEAL && r.position) closed(r.position, terminal->positions[r.position][0].price_open, 2651.0, mt5::DEAL_REASON_EXPERT);
        return res;
    };
    std::vector<std::string> texts;
    const auto former = cancel_active_group(texts);
    ASSERT_TRUE(former);
    EXPECT_TRUE(texts.empty());  // two winning legs closed by hand: no text of their own
    // The answer is the group as it stood, with its tickets, although nothing is stored any more.
    EXPECT_EQ((*former)["market_ticket"], kMarket);
    EXPECT_FALSE(has_active_group());
    const auto history = trade_history::load_history();
    ASSERT_EQ(history.size(), 2u);
    // Here the limit leg comes first, unlike in a progress step, where the market leg is recorded
    // first.
    EXPECT_EQ(history[0].leg, "tp2");
    EXPECT_EQ(history[0].close_reason, "CLOSED_OTHER");
    // From 2650.0 to 2651.0 is 10 pips; the market leg entered at 2650.2 and made 8.
    EXPECT_EQ(history[0].pips, 10.0);
    EXPECT_EQ(history[1].pips, 8.0);
}

TEST_P(GroupTest, CancelThatCannotCloseKeepsTheGroup) {
    start();
    refuse = {mt5::TRADE_ACTION_REMOVE};
    std::vector<std::string> texts;
    // An order that could not be removed may still fill, so the group stays and its leg is not
    // marked as closed.
    EXPECT_FALSE(cancel_active_group(texts));
    EXPECT_TRUE(has_active_group());
    EXPECT_FALSE(_load()->tp2_closed);
    // A new signal has to cancel the old group first, and while that is refused it must not place
    // an order.
    EXPECT_FALSE(start_new_signal(signal("SELL")).ok);  // no second group beside a live one
    refuse.clear();
    EXPECT_TRUE(cancel_active_group(texts));
}

TEST_P(GroupTest, ForceExpire) {
    start();
    auto g = *_load();
    g.market_ticket = kMarket;
    _save(g);
    // The market leg is open and the limit leg still waits, so only the waiting one can be
    // expired.
    filled(kMarket, 2650.0);
    const auto state = force_expire_pending();
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["tp2_closed"], true);
    EXPECT_TRUE(_load()->tp2_closed);  // the market leg still runs
    // The second press finds the limit leg already marked as closed and reports that it did
    // nothing.
    EXPECT_FALSE(force_expire_pending());  // nothing pending any more

    trade_history::clear_all();
    // Saving no group removes the stored one, so the second half starts without cancelling the
    // first.
    _save(std::nullopt);
    start();
    // The limit order has become a position, while the group file still reads as it did when the
    // order was waiting.
    filled(kLimit, 2650.0);
    const auto before = core::read_file(STATE_FILE);
    EXPECT_FALSE(force_expire_pending());  // already filled: nothing changes
    // Equal bytes show that the leg was not marked as closed: a filled leg must go on being
    // followed.
    EXPECT_EQ(core::read_file(STATE_FILE), before);
}

}  // namespace
}  // namespace solvane::real_order_manager
