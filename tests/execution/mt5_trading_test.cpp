/*
 * Checks lot sizing, order requests, answer handling, ticket lookup and server time of the trading
 * functions against a fake terminal. A test fills in the terminal's tick, account, orders,
 * positions or deals, scripts the answer to a send with answer(), calls the function, and then
 * compares the result with the requests left in terminal->sent and the text in lines(). The
 * auto-trade flag and the manual lots are globals, so the fixture sets them before a test and puts
 * them back after it. Numbers are compared with EXPECT_EQ and no tolerance, so lots, prices and
 * pips must come out as the same double as the literal.
 */
#include "execution/mt5_trading.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "support/environment.h"

namespace solvane::mt5_trading {
namespace {

using solvane::testing::FakeTerminal;

// The number must need more than 32 bits, so that the magic comparisons below would show a value
// cut down to 32 bits on its way into a request.
static_assert(MAGIC_NUMBER > std::numeric_limits<std::uint32_t>::max());

// A connected terminal with gold at bid 2651.2 / ask 2651.45, an account of 3000 and auto-trade on.
class Trading : public solvane::testing::TerminalTest {
protected:
    // The base class goes first: the lines after it already use its terminal and, through
    // server_now(), its clock.
    void SetUp() override {
        TerminalTest::SetUp();
        terminal->symbols["XAUUSD"] = FakeTerminal::gold("XAUUSD");
        terminal->tick = mt5::Tick{server_now(), 2651.2, 2651.45};
        mt5::AccountInfo account;
        account.balance = 3000.0;
        account.margin_free = 3000.0;
        terminal->account = account;
        AUTO_TRADE_ENABLED = true;
        // Zero means no manual lot, so each leg is sized from the balance unless a test sets one.
        MANUAL_LOT_TP1 = 0.0;
        MANUAL_LOT_TP2 = 0.0;
    }
    // Globals outlive the fixture object; without this, a test that ran later would start with
    // trading on or with a manual lot left over.
    void TearDown() override {
        AUTO_TRADE_ENABLED = false;
        MANUAL_LOT_TP1 = 0.0;
        MANUAL_LOT_TP2 = 0.0;
        TerminalTest::TearDown();
    }
    // The fixture's clock read on a trade server 3 hours ahead of UTC.
    std::int64_t server_now() const { return core::epoch_seconds(clock->now_utc()) + 3 * 3600; }

    // Scripts the same answer for each request sent from here on, until another call or a direct
    // change of send_script replaces it. With the defaults the answer carries no order number,
    // price or volume. A test that never calls this gets no result from the send.
    void answer(int retcode, std::uint64_t order = 0, double price = 0, double volume = 0,
                std::string comment = "Request executed") {
        // Captured by value because the script runs long after this call has returned and its
        // parameters are gone.
        terminal->send_script = [=](const mt5::TradeRequest&) {
            mt5::OrderSendResult r;
            r.retcode = retcode;
            r.order = order;
            r.price = price;
            r.volume = volume;
            r.comment = comment;
            return std::optional<mt5::OrderSendResult>(r);
        };
    }

    // The stop is 4.5 from the entry, the first target 13.5 and the second 22.5. The buy entry of
    // 2650.0 lies under the ask of 2651.45 and the sell entry of 2652.0 over the bid of 2651.2, so
    // both pass as limit prices at the fixture's tick.
    static OrderSignal buy_signal() { return OrderSignal{"XAUUSD", "BUY", 2650.0, 2645.5, 2663.5, 2672.5}; }
    static OrderSignal sell_signal() { return OrderSignal{"XAUUSD", "SELL", 2652.0, 2656.5, 2638.5, 2629.5}; }
};

mt5::TradeOrder pending(std::uint64_t ticket, int type, double price, double sl, double tp,
                        int type_time = mt5::ORDER_TIME_GTC, int type_filling = mt5::ORDER_FILLING_IOC) {
    mt5::TradeOrder o;
    o.ticket = ticket;
    o.symbol = "XAUUSD";
    o.type = type;
    // Equal initial and current volume describes an order of which nothing has filled yet.
    o.volume_initial = o.volume_current = 0.02;
    o.price_open = price;
    o.sl = sl;
    o.tp = tp;
    o.type_time = type_time;
    o.type_filling = type_filling;
    return o;
}

// A stop-loss or take-profit left at 0 stands for a position without one.
mt5::TradePosition position(std::uint64_t ticket, int type, double volume, double price, double sl = 0,
                            double tp = 0) {
    mt5::TradePosition p;
    p.ticket = ticket;
    p.symbol = "XAUUSD";
    p.type = type;
    p.volume = volume;
    p.price_open = price;
    p.sl = sl;
    p.tp = tp;
    return p;
}

// ---- Lot sizing ----

TEST_F(Trading, LotsPerLegFromBalanceOrManualLots) {
    // The first two columns after the balance are inputs by target, the last two are results by
    // leg. The balance rows work out as balance / 100000 lots for both legs together: 10000 gives
    // 0.10, so 0.05 each, and 3000 gives 0.03, whose half of 0.015 becomes 0.02.
    const struct {
        double balance, manual_tp1, manual_tp2;
        double limit_lot, market_lot;
        const char* why;
    } cases[] = {
        {1000.0, 0, 0, 0.01, 0.01, "half of 0.01 is half a step: ties to even give 0, clamped up to volume_min"},
        {3000.0, 0, 0, 0.02, 0.02, "half of 0.03 is 1.5 steps, rounds to 2: 0.04 together"},
        {10000.0, 0, 0, 0.05, 0.05, "plain halves"},
        {3000.0, 0.013, 0, 0.02, 0.01, "manual 0.013 snaps to 0.01; the other leg is sized from the balance"},
        {3000.0, 0, 0.013, 0.01, 0.02, "the same for the limit leg"},
        {3000.0, 250.0, 7.0, 5.0, 5.0, "manual lots above volume_max are clamped"},
        {50.0, 0, 0, 0.01, 0.01, "a tiny balance is clamped up to volume_min"},
    };
    auto gold = FakeTerminal::gold("XAUUSD");
    // Lowered so that the manual lots of 250 and 7 both end on the upper limit.
    gold.volume_max = 5.0;
    terminal->symbols["XAUUSD"] = gold;
    for (const auto& c : cases) {
        terminal->account->balance = c.balance;
        MANUAL_LOT_TP1 = c.manual_tp1;
        MANUAL_LOT_TP2 = c.manual_tp2;
        // The limit leg comes first in the pair although it belongs to the second target:
        // MANUAL_LOT_TP2 steers it, and MANUAL_LOT_TP1 steers the market leg. Swapping the two
        // names would still compile, since both are doubles.
        const auto [limit, market] = resolve_order_lots();
        EXPECT_EQ(limit, c.limit_lot) << c.why;
        EXPECT_EQ(market, c.market_lot) << c.why;
    }
}

TEST_F(Trading, LotsCannotBeSizedWithoutSymbolOrAccount) {
    terminal->account.reset();
    // Caught by hand instead of with EXPECT_THROW, because the message itself is part of what is
    // checked.
    try {
        resolve_order_lots();
        FAIL() << "no account information must not give lots";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Không lấy được thông tin tài khoản từ MT5 — không tính được khối lượng lệnh, không đặt lệnh.");
    }
    // The account is still missing here, yet the expected message names the symbol. That fixes the
    // order of the checks: symbol first, account second.
    terminal->symbols.clear();
    try {
        resolve_order_lots();
        FAIL() << "no symbol information must not give lots";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Không lấy được thông tin symbol XAUUSD từ MT5 — không tính được khối lượng lệnh, không đặt lệnh.");
    }
    EXPECT_TRUE(terminal->sent.empty());
}

// The value is turned into a count of steps, rounded to a whole number with ties going to the even
// one, multiplied back and cut to 8 decimals. For 1.26 with a step of 0.05 that is 25.2 steps,
// then 25, then 1.25.
TEST_F(Trading, RoundToStep) {
    EXPECT_EQ(_round_to_step(0.013, 0.0), 0.013);  // no step: unchanged
    EXPECT_EQ(_round_to_step(0.3, 0.1), 0.3);      // 3 x 0.1 is 0.30000000000000004 before the 8 decimals
    EXPECT_EQ(_round_to_step(0.025, 0.01), 0.02);  // 2.5 steps: ties to even
    // About 3.5 steps, where the even neighbour is 4; together with the line above it shows that
    // ties go both down and up.
    EXPECT_EQ(_round_to_step(0.035, 0.01), 0.04);
    EXPECT_EQ(_round_to_step(1.26, 0.05), 1.25);
}

// ---- Requests ----

void expect_request(const mt5::TradeRequest& got, const mt5::TradeRequest& want, const std::string& kind) {
    // The same comparisons serve each request kind, so a failure would not tell which one it came
    // from without this trace.
    SCOPED_TRACE(kind);
    EXPECT_EQ(got.action, want.action);
    EXPECT_EQ(got.symbol, want.symbol);
    EXPECT_EQ(got.volume, want.volume);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.price, want.price);
    EXPECT_EQ(got.sl, want.sl);
    EXPECT_EQ(got.tp, want.tp);
    // request() leaves deviation and expiration alone, so these two are compared with the defaults
    // of TradeRequest.
    EXPECT_EQ(got.deviation, want.deviation);
    EXPECT_EQ(got.magic, want.magic);
    EXPECT_EQ(got.comment, want.comment);
    EXPECT_EQ(got.type_time, want.type_time);
    EXPECT_EQ(got.type_filling, want.type_filling);
    EXPECT_EQ(got.expiration, want.expiration);
    EXPECT_EQ(got.order, want.order);
    EXPECT_EQ(got.position, want.position);
}

// Builds an expected request. A caller passes 0 or an empty string for a field that its kind of
// request must leave unset, so a stray value in the sent request fails the comparison as well.
mt5::TradeRequest request(int action, std::string symbol, double volume, int type, double price, double sl, double tp,
                          std::uint64_t magic, std::string comment, int type_time, int type_filling,
                          std::uint64_t order, std::uint64_t position) {
    mt5::TradeRequest r;
    r.action = action;
    r.symbol = std::move(symbol);
    r.volume = volume;
    r.type = type;
    r.price = price;
    r.sl = sl;
    r.tp = tp;
    r.magic = magic;
    r.comment = std::move(comment);
    r.type_time = type_time;
    r.type_filling = type_filling;
    r.order = order;
    r.position = position;
    return r;
}

TEST_F(Trading, EveryRequestKindCarriesExactlyItsFields) {
    using namespace mt5;
    answer(TRADE_RETCODE_DONE, 77);
    // Time and filling differ from the defaults of pending() on purpose: the stop-loss case below
    // can then tell values copied from the order from fixed ones.
    terminal->orders[501] = {
        pending(501, ORDER_TYPE_SELL_LIMIT, 2652.0, 2656.5, 2629.5, ORDER_TIME_SPECIFIED, ORDER_FILLING_RETURN)};
    terminal->positions[601] = {position(601, POSITION_TYPE_BUY, 0.03, 2650.0, 2645.5, 2663.5)};
    terminal->positions[602] = {position(602, POSITION_TYPE_SELL, 0.05, 2652.0, 2656.5, 2638.5)};

    // Limit orders aim at the second target and market orders at the first. Opening a buy pays the
    // ask and opening a sell gets the bid, while closing takes the other side: the long of ticket
    // 601 is closed by a sell at 2651.2. A stop-loss change sends the unchanged values along with
    // the new stop.
    const struct {
        const char* kind;
        // The lambdas need no capture, since the signals come from static functions and the
        // tickets are literals.
        std::function<void()> send;
        TradeRequest expected;
    } cases[] = {
        {"buy limit", [] { place_limit_order(buy_signal(), 0.02); },
         request(TRADE_ACTION_PENDING, "XAUUSD", 0.02, ORDER_TYPE_BUY_LIMIT, 2650.0, 2645.5, 2672.5, MAGIC_NUMBER,
                 "ZQ Veri VAD TP2", ORDER_TIME_GTC, ORDER_FILLING_IOC, 0, 0)},
        {"sell limit", [] { place_limit_order(sell_signal(), 0.03); },
         request(TRADE_ACTION_PENDING, "XAUUSD", 0.03, ORDER_TYPE_SELL_LIMIT, 2652.0, 2656.5, 2629.5, MAGIC_NUMBER,
                 "ZQ Veri VAD TP2", ORDER_TIME_GTC, ORDER_FILLING_IOC, 0, 0)},
        {"buy market at the ask", [] { place_market_order(buy_signal(), 0.01); },
         request(TRADE_ACTION_DEAL, "XAUUSD", 0.01, ORDER_TYPE_BUY, 2651.45, 2645.5, 2663.5, MAGIC_NUMBER,
                 "ZQ Veri VAD TP1", ORDER_TIME_GTC, ORDER_FILLING_IOC, 0, 0)},
        {"sell market at the bid", [] { place_market_order(sell_signal(), 0.04); },
         request(TRADE_ACTION_DEAL, "XAUUSD", 0.04, ORDER_TYPE_SELL, 2651.2, 2656.5, 2638.5, MAGIC_NUMBER,
                 "ZQ Veri VAD TP1", ORDER_TIME_GTC, ORDER_FILLING_IOC, 0, 0)},
        {"remove", [] { cancel_order(501); },
         request(TRADE_ACTION_REMOVE, "", 0, 0, 0, 0, 0, 0, "", 0, 0, 501, 0)},
        {"close a long at the bid", [] { close_position(601); },
         request(TRADE_ACTION_DEAL, "XAUUSD", 0.03, ORDER_TYPE_SELL, 2651.2, 0, 0, MAGIC_NUMBER,
                 "ZQ Veri VAD đóng thủ công", ORDER_TIME_GTC, ORDER_FILLING_IOC, 0, 601)},
        {"close a short at the ask", [] { close_position(602); },
         request(TRADE_ACTION_DEAL, "XAUUSD", 0.05, ORDER_TYPE_BUY, 2651.45, 0, 0, MAGIC_NUMBER,
                 "ZQ Veri VAD đóng thủ công", ORDER_TIME_GTC, ORDER_FILLING_IOC, 0, 602)},
        {"stop-loss of a pending order keeps its price, tp, time and filling",
         [] { modify_sl(501, 2654.0); },
         request(TRADE_ACTION_MODIFY, "", 0, 0, 2652.0, 2654.0, 2629.5, 0, "", ORDER_TIME_SPECIFIED,
                 ORDER_FILLING_RETURN, 501, 0)},
        {"stop-loss of a position keeps its tp", [] { modify_sl(601, 2650.0); },
         request(TRADE_ACTION_SLTP, "XAUUSD", 0, 0, 0, 2650.0, 2663.5, 0, "", 0, 0, 0, 601)},
    };
    for (const auto& c : cases) {
        terminal->sent.clear();
        c.send();
        // Has to be an ASSERT: front() on an empty list is undefined. It also rules out a second
        // request sent on the side.
        ASSERT_EQ(terminal->sent.size(), 1u) << c.kind;
        expect_request(terminal->sent.front(), c.expected, c.kind);
    }
}

TEST_F(Trading, AcceptedAnswersPerRequestKind) {
    using namespace mt5;
    // A limit order counts as accepted when it is done or placed, a market order when it is filled
    // in full or in part. Each list leaves out the other's special code: a market order that was
    // merely placed is a refusal.
    const struct {
        bool market;
        int retcode;
        bool ok;
    } cases[] = {
        {false, TRADE_RETCODE_DONE, true},           {false, TRADE_RETCODE_PLACED, true},
        {false, TRADE_RETCODE_DONE_PARTIAL, false},  {false, TRADE_RETCODE_INVALID_STOPS, false},
        {true, TRADE_RETCODE_DONE, true},            {true, TRADE_RETCODE_DONE_PARTIAL, true},
        {true, TRADE_RETCODE_PLACED, false},         {true, TRADE_RETCODE_NO_MONEY, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.market ? "market " : "limit ") + std::to_string(c.retcode));
        // The order number, price and volume are filled in for refusals too, so the checks below
        // prove that the result drops them when the retcode is not accepted.
        answer(c.retcode, 9001, 2651.5, 0.01, "answer");
        const OrderResult r = c.market ? place_market_order(buy_signal(), 0.02) : place_limit_order(buy_signal(), 0.02);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.retcode, c.retcode);
        EXPECT_EQ(r.comment, "answer");
        EXPECT_EQ(r.ticket, c.ok ? std::optional<std::uint64_t>(9001) : std::nullopt);
        if (c.market && c.ok) {
            EXPECT_EQ(r.fill_price, 2651.5);
            EXPECT_EQ(r.volume, 0.01);  // what the terminal filled, not the 0.02 asked for
        } else {
            // This branch also covers accepted limit orders: they have a ticket but nothing has
            // been filled, so price and volume stay empty.
            EXPECT_FALSE(r.fill_price);
            EXPECT_FALSE(r.volume);
        }
    }
    // A fill reported without price or volume stands for the request's own.
    answer(TRADE_RETCODE_DONE, 9002);
    // The answer's price and volume are 0 here, so the bid of 2651.2 and the 0.03 asked for take
    // their place.
    const OrderResult r = place_market_order(sell_signal(), 0.03);
    EXPECT_EQ(r.fill_price, 2651.2);
    EXPECT_EQ(r.volume, 0.03);
}

TEST_F(Trading, RefusedOrderPrintsOneDetailLine) {
    answer(mt5::TRADE_RETCODE_INVALID_STOPS, 0, 0, 0, "Invalid stops");
    const OrderResult r = place_limit_order(buy_signal(), 0.02);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.ticket);
    // Written as a number because the same 10016 has to show up in the printed line.
    EXPECT_EQ(r.retcode, 10016);
    EXPECT_EQ(r.comment, "Invalid stops");
    // The whole output is compared, so a second line would fail too. The target shown is the limit
    // leg's own, 2672.5.
    EXPECT_EQ(lines(), std::vector<std::string>{"   ↳ Chi tiết: yêu cầu BUY LIMIT (TP2) SL=2645.5 TP=2672.5 | giá thị "
                                                "trường hiện tại: bid=2651.2 ask=2651.45 | retcode=10016 (Invalid stops)"});
}

TEST_F(Trading, NoResultOrALibraryErrorIsARefusalWithoutRetcode) {
    // No answer at all (the fake's default).
    OrderResult r = place_market_order(sell_signal(), 0.01);
    EXPECT_FALSE(r.ok);
    // An empty retcode separates a send that gave no answer from one the server refused with a
    // code.
    EXPECT_FALSE(r.retcode);
    EXPECT_EQ(r.comment, "order_send trả về None");
    EXPECT_FALSE(r.fill_price);
    // The library throws while sending.
    terminal->send_script = [](const mt5::TradeRequest&) -> std::optional<mt5::OrderSendResult> {
        // The exception must be caught inside the trading functions. If it got out, it would end
        // this test here.
        throw std::runtime_error("pipe broken");
    };
    r = place_market_order(buy_signal(), 0.01);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.retcode);
    EXPECT_EQ(r.comment, "order_send trả về None");
    // Runs under the throwing script as well. It returns false and adds no line, which is why the
    // output below holds two entries for three refusals.
    EXPECT_FALSE(cancel_order(1));
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "   ↳ Chi tiết: yêu cầu SELL MARKET (TP1) SL=2656.5 TP=2638.5 | giá thị trường hiện tại: "
                           "bid=2651.2 ask=2651.45 | retcode=None (order_send trả về None)",
                           "   ↳ Chi tiết: yêu cầu BUY MARKET (TP1) SL=2645.5 TP=2663.5 | giá thị trường hiện tại: "
                           "bid=2651.2 ask=2651.45 | retcode=None (order_send trả về None)",
                       }));
}

TEST_F(Trading, WithoutATickTheLimitOrderStillGoesAndTheMarketOrderDoesNot) {
    terminal->tick.reset();
    answer(mt5::TRADE_RETCODE_DONE, 42);
    // With no tick there is nothing to compare the entry with, and the check lets the order pass;
    // the empty second member tells the caller that no price was seen.
    const auto [valid, tick] = entry_price_valid(buy_signal());
    EXPECT_TRUE(valid);
    EXPECT_FALSE(tick);
    EXPECT_TRUE(place_limit_order(buy_signal(), 0.01).ok);
    EXPECT_EQ(terminal->sent.size(), 1u);

    // A market order takes its price from the tick, so it stops before sending and the count stays
    // at 1 although the script would accept it.
    const OrderResult market = place_market_order(buy_signal(), 0.01);
    EXPECT_FALSE(market.ok);
    EXPECT_FALSE(market.retcode);
    EXPECT_EQ(market.comment, "Không lấy được tick");
    EXPECT_EQ(terminal->sent.size(), 1u);

    // A refusal without a tick says so in its detail line.
    terminal->send_script = nullptr;
    place_limit_order(sell_signal(), 0.01);
    EXPECT_EQ(lines().back(), "   ↳ Chi tiết: yêu cầu SELL LIMIT (TP2) SL=2656.5 TP=2629.5 | giá thị trường hiện tại: "
                              "không lấy được tick | retcode=None (order_send trả về None)");
}

TEST_F(Trading, AutoTradeOffSendsNothing) {
    AUTO_TRADE_ENABLED = false;
    // An accepting answer is scripted so that a request slipping past the switch would come back
    // as ok and fail the checks.
    answer(mt5::TRADE_RETCODE_DONE, 42);
    for (const OrderResult& r : {place_limit_order(buy_signal(), 0.01), place_market_order(buy_signal(), 0.01)}) {
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.retcode);
        EXPECT_EQ(r.comment, "Auto-trade đang tắt");
        EXPECT_FALSE(r.fill_price);
    }
    EXPECT_TRUE(terminal->sent.empty());
    // Being switched off is a normal state, so no detail line is printed, unlike for a refusal by
    // the terminal.
    EXPECT_TRUE(lines().empty());
}

TEST_F(Trading, ALimitPriceTheMarketHasReachedIsNotPlaced) {
    answer(mt5::TRADE_RETCODE_DONE, 42);
    OrderSignal buy = buy_signal();
    buy.entry_price = 2651.45;  // equal to the ask
    OrderSignal sell = sell_signal();
    sell.entry_price = 2651.2;  // equal to the bid
    // Equality already fails: a buy limit must be strictly under the ask and a sell limit strictly
    // over the bid. These two calls print nothing, as the output below holds just the warnings of
    // the two placing calls.
    EXPECT_FALSE(entry_price_valid(buy).first);
    EXPECT_FALSE(entry_price_valid(sell).first);
    for (const auto& signal : {buy, sell}) {
        const OrderResult r = place_limit_order(signal, 0.01);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.retcode);
        EXPECT_EQ(r.comment, "Giá đã chạy qua vùng entry trước khi đặt lệnh");
    }
    EXPECT_TRUE(terminal->sent.empty());
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "⚠️  Bỏ qua đặt lệnh thật — giá đã chạy qua vùng entry (Buy Limit phải THẤP HƠN giá Ask). "
                           "Entry=2651.45, Bid=2651.2, Ask=2651.45.",
                           "⚠️  Bỏ qua đặt lệnh thật — giá đã chạy qua vùng entry (Sell Limit phải CAO HƠN giá Bid). "
                           "Entry=2651.2, Bid=2651.2, Ask=2651.45.",
                       }));
    // One cent on the right side is placed.
    buy.entry_price = 2651.44;
    // The sell now sits at 2651.21 over a bid of 2651.2, and the buy at 2651.44 under an ask of
    // 2651.45.
    sell.entry_price = 2651.21;
    EXPECT_TRUE(place_limit_order(buy, 0.01).ok);
    EXPECT_TRUE(place_limit_order(sell, 0.01).ok);
}

TEST_F(Trading, ChangesReportOnlyDoneAsSuccess) {
    using namespace mt5;
    terminal->positions[601] = {position(601, POSITION_TYPE_BUY, 0.03, 2650.0, 2645.5, 2663.5)};
    terminal->orders[501] = {pending(501, ORDER_TYPE_BUY_LIMIT, 2650.0, 2645.5, 2672.5)};

    answer(TRADE_RETCODE_DONE);
    EXPECT_TRUE(cancel_order(501));
    EXPECT_TRUE(close_position(601));
    // One function serves both kinds of ticket: 501 is found among the orders and 601 among the
    // positions.
    EXPECT_TRUE(modify_sl(501, 2648.0));
    EXPECT_TRUE(modify_sl(601, 2650.0));

    answer(TRADE_RETCODE_DONE_PARTIAL);  // part of the position is still open
    EXPECT_FALSE(close_position(601));
    // "No changes": the position holds that stop-loss already, which is what was asked.
    answer(TRADE_RETCODE_NO_CHANGES);
    EXPECT_TRUE(modify_sl(601, 2645.5));
    answer(TRADE_RETCODE_INVALID_STOPS);
    EXPECT_FALSE(modify_sl(601, 2647.0));
    answer(TRADE_RETCODE_INVALID);
    EXPECT_FALSE(cancel_order(999));

    // Nothing to act on: no request at all.
    answer(TRADE_RETCODE_DONE);
    // Drops the requests of the calls above, so that the empty list at the end speaks for the
    // following calls alone.
    terminal->sent.clear();
    EXPECT_FALSE(close_position(999));
    EXPECT_FALSE(modify_sl(999, 2600.0));
    terminal->tick.reset();
    // Position 601 does exist; what is missing is the tick that gives the closing price.
    EXPECT_FALSE(close_position(601));
    EXPECT_TRUE(terminal->sent.empty());
    EXPECT_TRUE(lines().empty());
}

// ---- What became of a ticket ----

mt5::TradeDeal deal(int entry, int reason, double price, double profit, std::int64_t time) {
    mt5::TradeDeal d;
    // The tests look up ticket 700, which is in neither the orders nor the positions, so its state
    // can come from the deals alone.
    d.position_id = 700;
    d.entry = entry;
    d.reason = reason;
    d.price = price;
    d.profit = profit;
    d.time = time;
    return d;
}

TEST_F(Trading, OrderStateFromOrdersPositionsAndDeals) {
    using namespace mt5;
    const std::int64_t t = 1'800'000'000;
    terminal->orders[500] = {pending(500, ORDER_TYPE_BUY_LIMIT, 2650.0, 2645.5, 2672.5)};
    terminal->positions[600] = {position(600, POSITION_TYPE_BUY, 0.03, 2650.25)};
    // The latest exit deal gives the state and the closing price, the entry deal gives the opening
    // price, and the profits are summed and rounded to cents. In the partial case 6.004 + 22.503 +
    // 10.0 = 38.507 becomes 38.51, and the exit at t + 900 decides although another is listed
    // after it. Without an exit deal the ticket is gone and carries no numbers.
    const struct {
        const char* what;
        std::vector<TradeDeal> deals;
        const char* state;
        std::optional<double> profit, open_price, close_price;
    } cases[] = {
        {"closed at its take-profit",
         {deal(DEAL_ENTRY_IN, DEAL_REASON_EXPERT, 2650.0, 0, t), deal(DEAL_ENTRY_OUT, DEAL_REASON_TP, 2672.5, 67.5, t + 60)},
         ORDER_STATE_CLOSED_TP, 67.5, 2650.0, 2672.5},
        {"partial closes: the latest deal decides, the profits add up",
         {deal(DEAL_ENTRY_IN, DEAL_REASON_EXPERT, 2650.0, 0, t), deal(DEAL_ENTRY_OUT, DEAL_REASON_SL, 2656.0, 6.004, t + 300),
          deal(DEAL_ENTRY_OUT, DEAL_REASON_TP, 2672.5, 22.503, t + 900), deal(DEAL_ENTRY_OUT, DEAL_REASON_CLIENT, 2660.0, 10.0, t + 120)},
         ORDER_STATE_CLOSED_TP, 38.51, 2650.0, 2672.5},
        {"stop-loss", {deal(DEAL_ENTRY_IN, 0, 2650.0, 0, t), deal(DEAL_ENTRY_OUT, DEAL_REASON_SL, 2645.5, -13.5, t + 60)},
         ORDER_STATE_CLOSED_SL, -13.5, 2650.0, 2645.5},
        {"stop-out", {deal(DEAL_ENTRY_IN, 0, 2650.0, 0, t), deal(DEAL_ENTRY_OUT, DEAL_REASON_SO, 2600.0, -150.0, t + 60)},
         ORDER_STATE_CLOSED_OTHER, -150.0, 2650.0, 2600.0},
        {"closed by an opposite position",
         {deal(DEAL_ENTRY_IN, 0, 2650.0, 0, t), deal(DEAL_ENTRY_OUT_BY, DEAL_REASON_CLIENT, 2655.0, 15.0, t + 60)},
         ORDER_STATE_CLOSED_OTHER, 15.0, 2650.0, 2655.0},
        {"equal times: the first listed closes",
         {deal(DEAL_ENTRY_OUT, DEAL_REASON_SL, 2645.5, -5.0, t), deal(DEAL_ENTRY_OUT, DEAL_REASON_TP, 2672.5, 5.0, t)},
         ORDER_STATE_CLOSED_SL, 0.0, std::nullopt, 2645.5},
        {"an entry without an exit", {deal(DEAL_ENTRY_IN, 0, 2650.0, 0, t)}, ORDER_STATE_GONE, {}, {}, {}},
        {"removed before it filled: no deals", {}, ORDER_STATE_GONE, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        terminal->deals[700] = c.deals;
        const OrderState s = get_order_state(700);
        EXPECT_EQ(s.state, c.state);
        EXPECT_EQ(s.profit, c.profit);
        EXPECT_EQ(s.open_price, c.open_price);
        EXPECT_EQ(s.close_price, c.close_price);
        // A volume is reported for an open position, as for ticket 600 below, and not for a closed
        // one.
        EXPECT_FALSE(s.volume);
    }

    const OrderState pending = get_order_state(500);
    EXPECT_EQ(pending.state, ORDER_STATE_PENDING);
    EXPECT_FALSE(pending.open_price);
    const OrderState filled = get_order_state(600);
    EXPECT_EQ(filled.state, ORDER_STATE_FILLED);
    EXPECT_EQ(filled.volume, 0.03);
    EXPECT_EQ(filled.open_price, 2650.25);
    EXPECT_EQ(get_order_state(123456).state, ORDER_STATE_GONE);  // a ticket the terminal never saw
}

TEST_F(Trading, SameSecondExitsAreOrderedByMilliseconds) {
    using namespace mt5;
    // Both exits fall in the same second, the stop at 400 ms and the target at 900 ms, so the
    // target is the later one and names the state.
    auto sl = deal(DEAL_ENTRY_OUT, DEAL_REASON_SL, 2656.0, 6.0, 1'800'000'000);
    sl.time_msc = 1'800'000'000'400;
    auto tp = deal(DEAL_ENTRY_OUT, DEAL_REASON_TP, 2672.5, 22.5, 1'800'000'000);
    tp.time_msc = 1'800'000'000'900;
    terminal->deals[700] = {tp, sl};  // listed out of order
    EXPECT_EQ(get_order_state(700).state, ORDER_STATE_CLOSED_TP);
}

TEST_F(Trading, ATerminalThatCannotAnswerNeverMakesATicketGone) {
    terminal->positions[600] = {position(600, mt5::POSITION_TYPE_BUY, 0.03, 2650.25)};
    // A failed listing proves nothing about a ticket, so a position that exists and a ticket never
    // seen both come back as unknown. Reporting either as gone would make a live trade look
    // finished.
    terminal->listings_fail = true;
    EXPECT_EQ(get_order_state(600).state, ORDER_STATE_UNKNOWN);
    EXPECT_EQ(get_order_state(123456).state, ORDER_STATE_UNKNOWN);
    // Closing and moving a stop need the position from the listing first, so no request goes out.
    EXPECT_FALSE(close_position(600));
    EXPECT_FALSE(modify_sl(600, 2650.0));
    EXPECT_TRUE(terminal->sent.empty());
}

// ---- Pips, labels, time base, margin ----

TEST_F(Trading, Pips) {
    // One unit of price is 10 pips: a buy from 2650.0 to 2672.5 gives 22.5 * 10 = 225.
    const struct {
        const char* direction;
        double open, close, pips;
    } cases[] = {
        {"SELL", 100.0, 97.65, 23.5}, {"BUY", 100.0, 100.0, 0.0},      {"BUY", 2650.0, 2648.77, -12.3},
        {"BUY", 2650.0, 2672.5, 225.0}, {"WAIT", 2650.0, 2651.0, -10.0},  // anything but BUY is a SELL
    };
    // Exact comparison works because the result is rounded: 2648.77 - 2650.0 is not precisely
    // -1.23 in doubles, yet -12.3 is expected.
    for (const auto& c : cases) EXPECT_EQ(calc_pips(c.direction, c.open, c.close), c.pips) << c.direction << c.close;
}

TEST_F(Trading, OrderTypeLabels) {
    EXPECT_EQ(order_type_label(mt5::ORDER_TYPE_BUY_LIMIT), "BUY LIMIT");
    EXPECT_EQ(order_type_label(mt5::ORDER_TYPE_SELL_LIMIT), "SELL LIMIT");
    EXPECT_EQ(order_type_label(mt5::ORDER_TYPE_BUY), "BUY MARKET");
    EXPECT_EQ(order_type_label(mt5::ORDER_TYPE_SELL), "SELL MARKET");
    // A type without a label of its own is shown as its number.
    EXPECT_EQ(order_type_label(mt5::ORDER_TYPE_BUY_STOP), "4");
}

TEST_F(Trading, ServerTimeTakesOffTheBrokersWholeHourOffset) {
    // Read before the clock is moved below, so the expected values keep to the true time.
    const core::UtcTime utc = clock->now_utc();
    const auto seconds = [](core::UtcTime t) { return core::epoch_seconds(t); };
    // A fresh tick 4 s old on a server 3 hours ahead of UTC.
    terminal->tick->time = seconds(utc) + 3 * 3600 - 4;
    EXPECT_EQ(seconds(*get_server_time_utc()), seconds(utc) - 4);
    // The machine's clock 20 minutes fast: the offset still rounds to 3 hours.
    clock->advance(20 * 60);
    // The tick is now 10800 - 4 - 1200 = 9596 s ahead of the clock, about 2.67 hours, which still
    // rounds to 3. The error in the machine's clock therefore does not reach the result.
    EXPECT_EQ(seconds(*get_server_time_utc()), seconds(utc) - 4);
    EXPECT_EQ(core::iso_seconds(now_gmt7()), core::iso_seconds(core::LocalTime{utc.time_since_epoch()} +
                                                                std::chrono::hours{7} - std::chrono::seconds{4}));
    // No tick: no server time, and GMT+7 comes from the system clock.
    terminal->tick.reset();
    EXPECT_FALSE(get_server_time_utc());
    // Read from the clock again rather than from utc, since the fallback includes the 20 minutes
    // it was moved ahead.
    EXPECT_EQ(now_gmt7(), core::LocalTime{clock->now_utc().time_since_epoch()} + std::chrono::hours{7});
}

TEST_F(Trading, MinimumMarginCheck) {
    terminal->margin = 2999.99;
    EXPECT_TRUE(has_min_margin());
    terminal->margin = 3000.01;
    EXPECT_FALSE(has_min_margin());
    terminal->margin.reset();  // the terminal cannot price it
    EXPECT_TRUE(has_min_margin());
    // The margin is set too high again, so that the missing account alone explains the passing
    // result: whatever cannot be determined does not block a trade.
    terminal->margin = 3000.01;
    terminal->account.reset();
    EXPECT_TRUE(has_min_margin());
}

}  // namespace
}  // namespace solvane::mt5_trading
