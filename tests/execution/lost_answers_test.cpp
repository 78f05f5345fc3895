// Trade requests whose answers were lost (a timeout, a dropped connection to the terminal): what
// they did is unknown, never failed. The terminal is looked at before anything more is sent for the
// group, so that no leg is ever placed twice and no placed order goes unfollowed.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/files.h"
#include "execution/mt5_trading.h"
#include "execution/real_order_manager.h"
#include "records/trade_history.h"
#include "support/environment.h"
#include "support/group_signal.h"

namespace solvane::real_order_manager {
namespace {

using solvane::testing::FakeTerminal;

const std::string kEntered =
    "✅ *XAUUSD* — Giá hiện tại đã đến: Vùng vào lệnh (2649.5 - 2650.0). Mọi người vào lệnh theo kế hoạch như trong tín "
    "hiệu mình đã gửi ở trên nhé!";

// A terminal that keeps the orders it is sent, as a trade server does (pending orders, positions,
// deals with their magic number, comment and time), and that can lose its answers.
class LostAnswers : public solvane::testing::TerminalTest {
protected:
    // To the program both lost kinds look the same, a send with no result; only what the terminal
    // then lists tells whether the order exists.
    enum class Answer { given, lost_after_executing, lost_before_executing };

    void SetUp() override {
        TerminalTest::SetUp();
        terminal->symbols["XAUUSD"] = FakeTerminal::gold("XAUUSD");
        terminal->account = mt5::AccountInfo{1, 10000, 10000, 0, 10000, 500, "USD"};
        terminal->answers_lost = true;  // a request answered with no result left and was lost
        // answer is read at each send, so a test can switch it between steps. The order matters:
        // lost_before_executing returns before execute and leaves the tables as they were, while
        // lost_after_executing changes them first and then drops the result.
        terminal->send_script = [this](const mt5::TradeRequest& r) -> std::optional<mt5::OrderSendResult> {
            if (answer == Answer::lost_before_executing) return lose();
            const auto result = execute(r);
            if (answer == Answer::lost_after_executing) return lose();
            return result;
        };
        mt5_trading::AUTO_TRADE_ENABLED = true;
        mt5_trading::LIMIT_ONLY_MODE = false;
        PENDING_EXPIRY_MINUTES = 60;
        // Above the entry zone, which ends at 2650.0, so starting a group places its limit order
        // alone.
        quote(2652.0);
    }
    void TearDown() override {
        mt5_trading::AUTO_TRADE_ENABLED = false;
        TerminalTest::TearDown();
    }

    std::optional<mt5::OrderSendResult> lose() {
        // Set at the moment of the loss, so a look-up made right after the send already fails, and
        // goes on failing until a test resets the flag.
        terminal->listings_fail = listings_fail_after_loss;  // the connection may be gone for the look-ups too
        return std::nullopt;
    }

    std::int64_t now() const { return terminal->tick->time; }

    // Applies a request to the terminal's tables as a trade server would, since the program later
    // searches them for what a lost request did. A deal without a position opens one and a deal
    // with a position closes it, so the test for position 0 has to come first. Changes to a ticket
    // that does not exist are answered as invalid.
    mt5::OrderSendResult execute(const mt5::TradeRequest& r) {
        mt5::OrderSendResult res;
        res.retcode = mt5::TRADE_RETCODE_DONE;
        if (r.action == mt5::TRADE_ACTION_PENDING) {
            mt5::TradeOrder o;
            // Orders, positions and deals draw from one counter, so no two share a number unless a
            // test moves it back: the first limit order is 7001, a market position after it 7002
            // and its entry deal 7003.
            o.ticket = next_ticket++;
            o.symbol = r.symbol;
            o.type = r.type;
            o.price_open = r.price;
            o.sl = r.sl;
            o.tp = r.tp;
            o.magic = r.magic;
            o.comment = r.comment;
            o.time_setup = now();
            terminal->orders[o.ticket] = {o};
            res.order = o.ticket;
        } else if (r.action == mt5::TRADE_ACTION_DEAL && r.position == 0) {
            mt5::TradePosition p;
            p.ticket = next_ticket++;
            p.symbol = r.symbol;
            p.type = r.type == mt5::ORDER_TYPE_BUY ? mt5::POSITION_TYPE_BUY : mt5::POSITION_TYPE_SELL;
            p.volume = r.volume;
            p.price_open = r.price;
            p.sl = r.sl;
            p.tp = r.tp;
            p.magic = r.magic;
            p.comment = r.comment;
            p.time = now();
            terminal->positions[p.ticket] = {p};
            // The entry deal is filed under the position's ticket with the request's comment, so
            // the order can still be traced in the history after the position has closed.
            terminal->deals[p.ticket] = {deal(p.ticket, mt5::DEAL_ENTRY_IN, mt5::DEAL_REASON_EXPERT, r.price, r.comment)};
            res.order = p.ticket;
            res.price = r.price;
            res.volume = r.volume;
        } else if (r.action == mt5::TRADE_ACTION_DEAL) {
            close(r.position, mt5::DEAL_REASON_EXPERT, r.price);
        } else if (r.action == mt5::TRADE_ACTION_SLTP && terminal->positions.count(r.position)) {
            // Only the stop is taken over, here and for a pending order; a take profit in the
            // request has no effect.
            terminal->positions[r.position].front().sl = r.sl;
        } else if (r.action == mt5::TRADE_ACTION_MODIFY && terminal->orders.count(r.order)) {
            terminal->orders[r.order].front().sl = r.sl;
        } else if (r.action == mt5::TRADE_ACTION_REMOVE && terminal->orders.count(r.order)) {
            terminal->orders.erase(r.order);
        } else {
            res.retcode = mt5::TRADE_RETCODE_INVALID;
        }
        return res;
    }

    mt5::TradeDeal deal(std::uint64_t position, int entry, int reason, double price, const std::string& comment) {
        mt5::TradeDeal d;
        d.ticket = next_ticket++;
        d.position_id = position;
        d.order = position;
        d.symbol = "XAUUSD";
        d.entry = entry;
        d.reason = reason;
        d.price = price;
        d.time = now();
        d.magic = mt5_trading::MAGIC_NUMBER;
        d.comment = comment;
        return d;
    }
    // Also called straight from a test to play a close by the server, with no request sent. The
    // position leaves the open list but its deals stay, now an entry and an exit. The comment is
    // "[tp]" whatever the reason.
    void close(std::uint64_t position, int reason, double price) {
        terminal->positions.erase(position);
        terminal->deals[position].push_back(deal(position, mt5::DEAL_ENTRY_OUT, reason, price, "[tp]"));
    }
    void fill(std::uint64_t order) {
        // Copied, not referenced, because the next line erases the entry it comes from. at()
        // throws for a ticket that is not a pending order.
        const auto o = terminal->orders.at(order).front();
        terminal->orders.erase(order);
        mt5::TradePosition p;
        // The position keeps the order's ticket, so a ticket saved as the group's limit order
        // still finds it once filled.
        p.ticket = order;
        p.symbol = o.symbol;
        p.type = o.type == mt5::ORDER_TYPE_BUY_LIMIT ? mt5::POSITION_TYPE_BUY : mt5::POSITION_TYPE_SELL;
        p.price_open = o.price_open;
        p.sl = o.sl;
        p.tp = o.tp;
        p.magic = o.magic;
        p.comment = o.comment;
        p.time = now();
        terminal->positions[order] = {p};
        terminal->deals[order] = {deal(order, mt5::DEAL_ENTRY_IN, mt5::DEAL_REASON_EXPERT, o.price_open, o.comment)};
    }

    // A tick at the present time on a server clock two hours ahead of UTC.
    void quote(double bid, double spread = 0.2) {
        terminal->tick = mt5::Tick{core::epoch_seconds(clock->now_utc()) + 7200, bid, bid + spread, 0, 0};
    }
    void next_minute(double bid) {
        // The clock moves first, as quote stamps the tick from it; the other way round the tick
        // would be a minute old.
        clock->advance(60);
        quote(bid);
    }
    std::size_t sent(int action) const {
        return static_cast<std::size_t>(std::count_if(terminal->sent.begin(), terminal->sent.end(),
                                                      [&](const mt5::TradeRequest& r) { return r.action == action; }));
    }
    bool printed(const std::string& text) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    OrderGroupState start() {
        const auto started = start_new_signal(solvane::testing::group_signal("BUY"));
        EXPECT_TRUE(started.ok) << started.comment.value_or(started.reason.value_or(""));
        return *_load();
    }

    Answer answer = Answer::given;
    bool listings_fail_after_loss = false;
    std::uint64_t next_ticket = 7001;
};

TEST_F(LostAnswers, AMarketOrderWhoseAnswerWasLostIsFoundFollowedToItsCloseAndRecordedOnce) {
    const auto limit = start().limit_ticket;
    quote(2649.7);  // ask 2649.9: inside the zone
    answer = Answer::lost_after_executing;
    EXPECT_EQ(check_and_progress(), std::vector<std::string>{kEntered});  // found at once, announced as placed
    const auto market = _load()->market_ticket;
    ASSERT_TRUE(market);
    EXPECT_TRUE(terminal->positions.count(*market));
    EXPECT_FALSE(_load()->unconfirmed);
    EXPECT_TRUE(printed("✅ Đã tìm thấy trên MT5 lệnh Market (TP1) #" + std::to_string(*market) +
                        " của yêu cầu chưa nhận được trả lời — lệnh đã được đặt, tiếp tục theo dõi."));

    answer = Answer::given;
    for (int minute = 0; minute < 3; ++minute) {  // the zone stays touched: no second market order
        next_minute(2649.7);
        EXPECT_TRUE(check_and_progress().empty());
    }
    EXPECT_EQ(sent(mt5::TRADE_ACTION_DEAL), 1u);

    next_minute(2656.0);
    // The server closes the position by itself, so the next step must learn this from the
    // terminal. The gain is 2656.0 - 2649.9 = 6.1, announced as 61.0 pips at 0.1 a pip.
    close(*market, mt5::DEAL_REASON_TP, 2656.0);
    const auto texts = check_and_progress();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "🥇 *XAUUSD* — Đã đạt TP1 (+61.0 pip)."), texts.end());
    next_minute(2656.0);
    // A further step over the same closed position must not record it again; the history still has
    // one entry.
    check_and_progress();
    const auto history = trade_history::load_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().leg, "tp1");
    EXPECT_EQ(_load()->limit_ticket, limit);
}

TEST_F(LostAnswers, WhileTheTerminalCannotBeAskedNothingMoreIsSentForTheGroupAndTheOrderIsFoundLater) {
    const auto limit = start().limit_ticket;
    quote(2649.7);
    answer = Answer::lost_after_executing;
    listings_fail_after_loss = true;
    EXPECT_TRUE(check_and_progress().empty());
    const std::string unknown =
        "⚠️  Chưa rõ lệnh Market (TP1) đã được đặt trên MT5 hay chưa (MT5 không trả lời việc tra cứu) — không gửi thêm "
        "yêu cầu nào cho nhóm lệnh này, sẽ tra lại ở chu kỳ sau.";
    EXPECT_TRUE(printed(unknown));
    // What the program knows is in the group file, for the next step or the next start.
    const auto stored = core::json_parse(*core::read_file(STATE_FILE));
    ASSERT_TRUE(stored.contains("unconfirmed_order"));
    EXPECT_EQ(stored["unconfirmed_order"]["leg"], "tp1");
    // The announcement is stored with the order, so it can still go out once the order is found,
    // even by a program started since.
    EXPECT_EQ(stored["unconfirmed_order"]["texts"], core::Json::array({kEntered}));

    answer = Answer::given;
    const auto requests = terminal->sent.size();
    for (int minute = 0; minute < 3; ++minute) {
        next_minute(minute == 1 ? 2651.2 : 2649.7);  // the zone, then a price that would trail the stop
        EXPECT_TRUE(check_and_progress().empty());
    }
    EXPECT_EQ(terminal->sent.size(), requests) << "nothing sent while the order is unknown";
    EXPECT_TRUE(_load()->unconfirmed);

    terminal->listings_fail = false;
    next_minute(2649.7);
    // The first step with working look-ups finds the position made by the lost request and
    // releases the stored text. The count of deal requests stays at one, so the order was not
    // placed anew.
    EXPECT_EQ(check_and_progress(), std::vector<std::string>{kEntered});
    ASSERT_TRUE(_load()->market_ticket);
    EXPECT_EQ(terminal->positions.size(), 1u);
    EXPECT_EQ(sent(mt5::TRADE_ACTION_DEAL), 1u);
    EXPECT_EQ(_load()->limit_ticket, limit);
    EXPECT_FALSE(_load()->unconfirmed);
}

TEST_F(LostAnswers, AnAnswerLostBeforeTheOrderWasMadeIsNotPlacedAndTriedAgain) {
    start();
    // An earlier group's market order, also this program's, with the same comment: not this leg's.
    next_ticket = 500;
    terminal->deals[500] = {deal(500, mt5::DEAL_ENTRY_IN, mt5::DEAL_REASON_EXPERT, 2640.0, mt5_trading::MARKET_COMMENT)};
    // The deal has the same magic number and comment as the leg being looked for, so its age has
    // to tell them apart: it is ten minutes older. Taken for the leg, it would have the group
    // follow a position that is not its own.
    terminal->deals[500].front().time -= 600;
    // The lost request takes no ticket, as execute is not reached, so the retry gets 7100, which
    // the last check expects.
    next_ticket = 7100;
    quote(2649.7);
    answer = Answer::lost_before_executing;
    EXPECT_TRUE(check_and_progress().empty());
    EXPECT_TRUE(printed("ℹ️  MT5 không có lệnh Market (TP1) nào của yêu cầu chưa nhận được trả lời — coi như lệnh chưa "
                        "được đặt."));
    // A look-up that works and finds nothing is an answer: the order is reported as not placed and
    // left for the next step to retry, not kept as unknown.
    EXPECT_EQ(lines().back(), std::string("⚠️  Không đặt được lệnh Market (TP1): ") + mt5_trading::ANSWER_LOST +
                                  " — sẽ thử lại chu kỳ sau.");
    EXPECT_FALSE(_load()->market_ticket);
    EXPECT_FALSE(_load()->unconfirmed);

    answer = Answer::given;
    next_minute(2649.7);
    EXPECT_EQ(check_and_progress(), std::vector<std::string>{kEntered});
    EXPECT_EQ(_load()->market_ticket, 7100u);
}

// The limit order that starts a group: found at once, not there, or looked for at the next step.
TEST_F(LostAnswers, ALimitOrderWhoseAnswerWasLost) {
    const auto signal = solvane::testing::group_signal("BUY");
    // What starting a group announces. While the order is unknown these texts are held back until
    // a later step finds it.
    const std::vector<std::string> announced = {
        signal_builder::format_signal_message(signal), "✅ *XAUUSD* — Lệnh Limit đã được đặt tại giá 2650.0."};
    struct Case {
        Answer answer;
        bool listings_fail;
        const char* start_reason;  // nullptr: started
        bool group_after_next_step;
    };
    // If the look-up works, the start is settled at once, as started or place_failed. If it does
    // not, both rows give place_unknown, and the next step either finds the order or drops the
    // group.
    const Case cases[] = {
        {Answer::lost_after_executing, false, nullptr, true},
        {Answer::lost_before_executing, false, "place_failed", false},
        {Answer::lost_after_executing, true, "place_unknown", true},
        {Answer::lost_before_executing, true, "place_unknown", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.answer) << " " << c.listings_fail);
        _save(std::nullopt);
        terminal->orders.clear();
        terminal->listings_fail = false;
        answer = c.answer;
        listings_fail_after_loss = c.listings_fail;
        quote(2650.5);  // the limit is valid; nothing to trail, no zone touched
        const auto started = start_new_signal(signal);
        EXPECT_EQ(started.reason, c.start_reason ? std::optional<std::string>(c.start_reason) : std::nullopt);
        EXPECT_EQ(started.ok, c.start_reason == nullptr);
        // An unknown order already counts as an active group, since it may be live on the
        // terminal.
        EXPECT_EQ(has_active_group(), c.start_reason == nullptr || std::string(c.start_reason) == "place_unknown");
        if (c.start_reason && std::string(c.start_reason) == "place_unknown") {
            EXPECT_FALSE(_load()->limit_ticket);
            EXPECT_EQ(_load()->unconfirmed->leg, "tp2");
            answer = Answer::given;
            terminal->listings_fail = false;
            const auto texts = check_and_progress();
            EXPECT_EQ(texts, c.group_after_next_step ? announced : std::vector<std::string>{});
        }
        EXPECT_EQ(has_active_group(), c.group_after_next_step);
        if (c.group_after_next_step) {
            ASSERT_TRUE(_load()->limit_ticket);
            EXPECT_TRUE(terminal->orders.count(*_load()->limit_ticket));
            EXPECT_FALSE(_load()->unconfirmed);
        }
        EXPECT_EQ(terminal->orders.size(), c.group_after_next_step ? 1u : 0u) << "one limit order at most";
        // One request in every row, whether the order is found or not: neither the look-up nor the
        // step after it sends the limit order again.
        EXPECT_EQ(sent(mt5::TRADE_ACTION_PENDING), 1u);
        terminal->sent.clear();
    }
}

TEST_F(LostAnswers, AStopChangeOrACloseWhoseAnswerWasLostIsLookedAtBeforeConcluding) {
    start();
    const auto limit = *_load()->limit_ticket;
    fill(limit);
    struct Case {
        Answer answer;
        bool done;
    };
    const Case cases[] = {{Answer::given, true}, {Answer::lost_after_executing, true}, {Answer::lost_before_executing, false}};
    double sl = 2648.0;
    for (const auto& c : cases) {
        answer = c.answer;
        // Each row asks for a new stop: 2648.5, 2649.0, then 2649.5. In the last row the terminal
        // still holds 2649.0, and that mismatch shows that the change did not happen; a repeated
        // value would look done.
        sl += 0.5;
        EXPECT_EQ(mt5_trading::modify_sl(limit, sl), c.done) << static_cast<int>(c.answer);
    }
    answer = Answer::lost_before_executing;
    EXPECT_FALSE(mt5_trading::close_position(limit));
    EXPECT_TRUE(terminal->positions.count(limit));
    answer = Answer::lost_after_executing;
    EXPECT_TRUE(mt5_trading::close_position(limit));
    EXPECT_FALSE(terminal->positions.count(limit));
}

// A reset (cancelling the group) with an order still unknown leaves the group as it is.
TEST_F(LostAnswers, CancellingAGroupWithAnUnknownOrderWaitsForTheTerminal) {
    start();
    quote(2649.7);
    answer = Answer::lost_after_executing;
    listings_fail_after_loss = true;
    check_and_progress();
    std::vector<std::string> texts;
    // Cancelling now could lose track of a live position, so both calls refuse, and the limit
    // order and the position stay as they are.
    EXPECT_FALSE(cancel_active_group(texts));
    EXPECT_FALSE(force_expire_pending());
    EXPECT_TRUE(_load()->unconfirmed);
    EXPECT_EQ(terminal->orders.size(), 1u);
    EXPECT_EQ(terminal->positions.size(), 1u);

    answer = Answer::given;
    terminal->listings_fail = false;
    EXPECT_TRUE(cancel_active_group(texts));  // the position found, then closed and recorded
    EXPECT_TRUE(terminal->orders.empty());
    EXPECT_TRUE(terminal->positions.empty());
    // The entry announcement comes before anything about the close. The same list was passed to
    // the refused cancel, so that call put nothing ahead of it.
    EXPECT_EQ(texts.front(), kEntered);
    // The closed market position is the one record; the limit order, removed without being filled,
    // leaves none.
    EXPECT_EQ(trade_history::load_history().size(), 1u);
}

}  // namespace
}  // namespace solvane::real_order_manager
