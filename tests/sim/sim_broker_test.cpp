/*
 * Sends requests to a SimBroker over known prices and checks its answers, deals, positions,
 * waiting orders and account figures. A test builds bars, wraps them in a market, creates a broker
 * from gold_account settings and passes the server time with its calls. Those calls move the
 * simulation: the broker runs through the minutes up to the given time before it answers, so one
 * late look shows all that happened in between. Bars and expirations are in seconds but call times
 * in milliseconds, hence the factors of 1000. Separate tests cover the gold name check and the
 * spread and commission options.
 */
#include "sim/sim_broker.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "core/numfmt.h"
#include "scripted_market.h"
#include "sim/trading_costs.h"
#include "support/environment.h"

namespace solvane::sim {
namespace {

using namespace scripted;

// Both symbols share the same rules but differ in the flag: true for XAUUSD, which the tests
// trade, and false for EURUSD, where an order is answered with TRADE_RETCODE_PRICE_OFF. The stops
// level is in points, so 50 means 0.50 on gold, and filling is a bit mask of the modes the symbol
// accepts.
BrokerSettings gold_account(double balance = 10000, int stops_level = 0,
                            int filling = mt5::SYMBOL_FILLING_FOK | mt5::SYMBOL_FILLING_IOC) {
    BrokerSettings s;
    s.symbols.push_back({simulated_symbol("XAUUSD", stops_level, filling), true});
    s.symbols.push_back({simulated_symbol("EURUSD", stops_level, filling), false});
    s.opening_balance = balance;
    return s;
}

// Leaves position at its default, which makes the request open a new position; close() sets it to
// turn the same request into a closing one. A stop or target of 0 means none. The magic number
// also keeps its default, so the deals carry the reason "client".
mt5::TradeRequest market_order(int type, double lots, double sl = 0, double tp = 0) {
    mt5::TradeRequest r;
    r.action = mt5::TRADE_ACTION_DEAL;
    r.symbol = "XAUUSD";
    r.type = type;
    r.volume = lots;
    r.sl = sl;
    r.tp = tp;
    r.type_filling = mt5::ORDER_FILLING_IOC;
    return r;
}

// Uses RETURN filling, which the broker accepts for a waiting order even where the symbol allows
// IOC alone, but refuses for a market order. The price is the trigger level, met by the ask for
// the buy types and by the bid for the sell types.
mt5::TradeRequest pending_order(int type, double price, double lots, double sl = 0, double tp = 0) {
    mt5::TradeRequest r;
    r.action = mt5::TRADE_ACTION_PENDING;
    r.symbol = "XAUUSD";
    r.type = type;
    r.price = price;
    r.volume = lots;
    r.sl = sl;
    r.tp = tp;
    r.type_filling = mt5::ORDER_FILLING_RETURN;
    return r;
}

// Tells on which side of the order price the stops belong: for these two types the stop-loss goes
// below and the take-profit above. Market types give false, so a caller has to sort them out
// first.
bool buys_side(int type) { return type == mt5::ORDER_TYPE_BUY_LIMIT || type == mt5::ORDER_TYPE_BUY_STOP; }

// Any other reason becomes "?", so an unexpected one shows up as a mismatch in the text of the
// deal list.
const char* reason_name(int reason) {
    switch (reason) {
        case mt5::DEAL_REASON_CLIENT: return "client";
        case mt5::DEAL_REASON_EXPERT: return "expert";
        case mt5::DEAL_REASON_SL: return "sl";
        case mt5::DEAL_REASON_TP: return "tp";
        case mt5::DEAL_REASON_SO: return "so";
        default: return "?";
    }
}

// "in buy 2649.50 client", "out sell 2649.00 sl", ...
std::vector<std::string> history(SimBroker& broker, std::int64_t now) {
    std::vector<std::string> out;
    // A position of 0 asks for the deals of all positions. The call also carries the broker
    // forward to now, so the matching happens here if nothing has asked before.
    for (const auto& d : broker.history_deals_get(0, now))
        out.push_back(std::string(d.entry == mt5::DEAL_ENTRY_IN ? "in " : "out ") +
                      (d.type == mt5::DEAL_TYPE_BUY ? "buy " : "sell ") + core::format_fixed(d.price, 2) + " " +
                      reason_name(d.reason));
    return out;
}

// ---- Triggers, fills and closes along the minute paths --------------------------------------

// Every case starts at 10:00 on a flat minute (bid 2650.00, ask 2650.20), sends its requests at
// 10:00:30, then lives through its scripted minutes from 10:01 and is looked at once at 10:30.
struct MatchCase {
    const char* name;
    std::vector<Ohlc> minutes;
    std::vector<mt5::TradeRequest> requests;
    std::vector<std::string> deals;
    std::size_t positions = 0;
    std::size_t pending = 0;
    // Lowered to 300 in the cases where margin has to run short.
    double balance = 10000;
};

// Gold is any symbol whose name holds "XAU" in any case, wherever it stands.
TEST(SimBrokerSymbols, GoldIsANameHoldingXau) {
    // "XA" and the empty name are shorter than the text looked for, and "XAXU" starts a match that
    // breaks at its third letter.
    const std::pair<const char*, bool> cases[] = {{"XAUUSD", true}, {"xauusd.m", true}, {"#XaUEUR", true},
                                                  {"GOLD", false},  {"EURUSD", false},  {"XA", false},
                                                  {"XAXU", false},  {"", false}};
    for (const auto& [name, gold] : cases) EXPECT_EQ(carries_gold(name), gold) << name;
}

// The ask runs 0.20 above the bid, so a buy limit at 2649.50 fills once the bid is down to
// 2649.30, and a low of 2649.40 leaves it waiting. Longs open at the ask and close at the bid,
// shorts the other way round. Within a minute the price goes to the nearer extreme first: from
// 2650 with high 2651.2 and low 2648.5 the distances are 1.2 and 1.5, so a take-profit at 2651 is
// met before a stop-loss at 2649.
TEST(SimBrokerMatching, TriggersFillsAndClosesFollowTheMinutePath) {
    using namespace mt5;
    // In the stop-out case the two longs hold 53.00 + 212.02 = 265.02 of margin and lose 50 for
    // each 1.00 the bid falls. At 2646.85 they are down 167.50, leaving equity of 132.50 and a
    // level of 49.996 %; a point higher it is still 50.2 %. The 0.4 lot position has lost most and
    // goes, and the 0.1 lot then has margin to spare down to the low of 2645.
    const MatchCase cases[] = {
        {"buy limit fills when the ask comes down to it, at its price",
         {{2650, 2650.5, 2649.0, 2649.5}},
         {pending_order(ORDER_TYPE_BUY_LIMIT, 2649.50, 0.1)},
         {"in buy 2649.50 client"}, 1, 0},
        {"buy limit waits while only the bid reaches it",
         {{2650, 2650.5, 2649.4, 2649.5}},
         {pending_order(ORDER_TYPE_BUY_LIMIT, 2649.50, 0.1)},
         {}, 0, 1},
        {"sell limit fills when the bid rises to it",
         {{2650, 2651.0, 2649.8, 2650.5}},
         {pending_order(ORDER_TYPE_SELL_LIMIT, 2651.00, 0.1)},
         {"in sell 2651.00 client"}, 1, 0},
        {"buy stop fills when the ask rises to it",
         {{2650, 2650.8, 2649.9, 2650.5}},
         {pending_order(ORDER_TYPE_BUY_STOP, 2651.00, 0.1)},
         {"in buy 2651.00 client"}, 1, 0},
        {"sell stop fills when the bid falls to it",
         {{2650, 2650.1, 2649.0, 2649.5}},
         {pending_order(ORDER_TYPE_SELL_STOP, 2649.00, 0.1)},
         {"in sell 2649.00 client"}, 1, 0},
        {"a limit gapped past fills at the better open",
         {{2648.0, 2648.5, 2647.5, 2648.0}},
         {pending_order(ORDER_TYPE_BUY_LIMIT, 2649.50, 0.1)},
         {"in buy 2648.20 client"}, 1, 0},
        {"a limit gapped past its own stop-loss fills and is stopped at the same open",
         {{2648.0, 2648.5, 2647.5, 2648.0}},
         {pending_order(ORDER_TYPE_BUY_LIMIT, 2649.50, 0.1, 2649.00)},
         {"in buy 2648.20 client", "out sell 2648.00 sl"}, 0, 0},
        {"two orders at one level fill at the same step",
         {{2650, 2650.5, 2649.0, 2649.5}},
         {pending_order(ORDER_TYPE_BUY_LIMIT, 2649.50, 0.1), pending_order(ORDER_TYPE_BUY_LIMIT, 2649.50, 0.2)},
         {"in buy 2649.50 client", "in buy 2649.50 client"}, 2, 0},
        {"a stop-loss gapped past closes at the worse open",
         {{2648.0, 2648.5, 2647.5, 2648.0}},
         {market_order(ORDER_TYPE_BUY, 0.1, 2649.00, 2660.00)},
         {"in buy 2650.20 client", "out sell 2648.00 sl"}, 0, 0},
        {"stop-loss and take-profit in one minute: the nearer extreme comes first (high)",
         {{2650, 2651.2, 2648.5, 2650}},
         {market_order(ORDER_TYPE_BUY, 0.1, 2649.00, 2651.00)},
         {"in buy 2650.20 client", "out sell 2651.00 tp"}, 0, 0},
        {"stop-loss and take-profit in one minute: the nearer extreme comes first (low)",
         {{2650, 2651.5, 2648.8, 2650}},
         {market_order(ORDER_TYPE_BUY, 0.1, 2649.00, 2651.00)},
         {"in buy 2650.20 client", "out sell 2649.00 sl"}, 0, 0},
        {"a short's stop-loss is hit by the ask",
         {{2650, 2650.8, 2649.9, 2650.5}},
         {market_order(ORDER_TYPE_SELL, 0.1, 2651.00)},
         {"in sell 2650.00 client", "out buy 2651.00 sl"}, 0, 0},
        {"a long's take-profit waits while only the ask reaches it",
         {{2650, 2650.9, 2649.9, 2650.5}},
         {market_order(ORDER_TYPE_BUY, 0.1, 0, 2651.00)},
         {"in buy 2650.20 client"}, 1, 0},
        {"a short's take-profit is hit by the ask",
         {{2650, 2650.1, 2648.7, 2649}},
         {market_order(ORDER_TYPE_SELL, 0.1, 0, 2649.00)},
         {"in sell 2650.00 client", "out buy 2649.00 tp"}, 0, 0},
        {"a limit filled on the way down is stopped out further down in the same minute",
         {{2650, 2651.5, 2648.9, 2651}},
         {pending_order(ORDER_TYPE_BUY_LIMIT, 2649.50, 0.1, 2649.00)},
         {"in buy 2649.50 client", "out sell 2649.00 sl"}, 0, 0},
        {"a limit filled at the low takes profit on the way up in the same minute",
         {{2650, 2651.5, 2648.9, 2651}},
         {pending_order(ORDER_TYPE_BUY_LIMIT, 2649.50, 0.1, 2648.00, 2651.20)},
         {"in buy 2649.50 client", "out sell 2651.20 tp"}, 0, 0},
        {"a limit reached only after the high fills on the way down",
         {{2650, 2650.6, 2649.0, 2649.2}},
         {pending_order(ORDER_TYPE_BUY_LIMIT, 2649.50, 0.1, 0, 2650.50)},
         {"in buy 2649.50 client"}, 1, 0},
        {"the stop-out closes the most losing position where the margin level crosses 50 %",
         {{2650, 2650, 2645, 2645.5}},
         {market_order(ORDER_TYPE_BUY, 0.1), market_order(ORDER_TYPE_BUY, 0.4)},
         {"in buy 2650.20 client", "in buy 2650.20 client", "out sell 2646.85 so"}, 1, 0, 300},
        {"a pending order that triggers without the free margin is removed without a deal",
         {{2650, 2650.1, 2648.0, 2648.5}},
         {pending_order(ORDER_TYPE_BUY_LIMIT, 2649.50, 0.5), market_order(ORDER_TYPE_BUY, 0.5)},
         {"in buy 2650.20 client"}, 1, 0, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bars = flat(kTen, 1, 2650.00);
        const auto later = minutes(kTen + 60, c.minutes);
        bars.insert(bars.end(), later.begin(), later.end());
        SimBroker broker(market(bars), gold_account(c.balance));
        // The requests go out in the listed order at the same millisecond, which matters in the
        // last case: the limit order is accepted while 300 is still free, and then the market
        // order takes 265.02. The other way round, about 25 would be free and the limit order
        // would be refused instead of reaching its trigger.
        for (const auto& r : c.requests) ASSERT_EQ(broker.order_send(r, kTenMs + 30'000).retcode, TRADE_RETCODE_DONE);
        const std::int64_t look = kTenMs + 30 * 60'000;
        // This one look makes the broker run all the scripted minutes; the two queries after it
        // ask for the same moment and find nothing left to match.
        EXPECT_EQ(history(broker, look), c.deals);
        EXPECT_EQ(broker.positions_get(0, look).size(), c.positions);
        EXPECT_EQ(broker.orders_get(0, look).size(), c.pending);
    }
}

// ---- Refusals --------------------------------------------------------------------------------

// A flat market at bid 2650.00 / ask 2650.20 from 10:00 to 10:59 with three minutes missing at
// 10:30, closed from 11:00, trading again from 12:00. An open long (sl 2640, tp 2660) and a buy
// limit at 2645.00 (sl 2640, tp 2660) are there when each case sends its request.
struct Refusal {
    const char* name;
    // A function rather than a finished request, because the tickets exist only after the case's
    // own broker has opened the position and placed the order.
    std::function<mt5::TradeRequest(std::uint64_t position, std::uint64_t order)> request;
    int retcode;
    // The cases fill these fields by position, so one that changes the filling mask has to write
    // out the time and the stops level before it.
    std::int64_t at = kTen + 5 * 60;  // server seconds
    int stops_level = 0;
    int filling = mt5::SYMBOL_FILLING_FOK | mt5::SYMBOL_FILLING_IOC;
};

// Both stops are sent together and 0 stands for none, so keeping one of them means repeating its
// present value. Repeating both is answered with TRADE_RETCODE_NO_CHANGES.
mt5::TradeRequest sltp(std::uint64_t position, double sl, double tp) {
    mt5::TradeRequest r;
    r.action = mt5::TRADE_ACTION_SLTP;
    r.symbol = "XAUUSD";
    r.position = position;
    r.sl = sl;
    r.tp = tp;
    return r;
}

// Carries no symbol, as the order's ticket is enough to find it. Price and stops are checked like
// those of a new order: moving the buy limit to 2651, above the ask, is refused.
mt5::TradeRequest modify(std::uint64_t order, double price, double sl, double tp) {
    mt5::TradeRequest r;
    r.action = mt5::TRADE_ACTION_MODIFY;
    r.order = order;
    r.price = price;
    r.sl = sl;
    r.tp = tp;
    return r;
}

// Takes the ticket of a waiting order; a position's ticket is refused, even though both kinds are
// read from the order field of an answer.
mt5::TradeRequest remove(std::uint64_t order) {
    mt5::TradeRequest r;
    r.action = mt5::TRADE_ACTION_REMOVE;
    r.order = order;
    return r;
}

// Sells, so it fits the long positions of these tests; a buy against a long is refused. Fewer lots
// than the position holds close a part of it, and more are refused. The position's ticket is the
// number of the order that opened it.
mt5::TradeRequest close(std::uint64_t position, double lots) {
    auto r = market_order(mt5::ORDER_TYPE_SELL, lots);
    r.position = position;
    return r;
}

// Takes the request by value, so the change is made to a copy and a case can vary one field of a
// helper's request within a single expression.
template <typename F>
mt5::TradeRequest with(mt5::TradeRequest r, F change) {
    change(r);
    return r;
}

TEST(SimBrokerRequests, RefusalsAndAcceptances) {
    using namespace mt5;
    using R = mt5::TradeRequest;
    const auto buy = [](double lots, double sl = 0, double tp = 0) { return market_order(ORDER_TYPE_BUY, lots, sl, tp); };
    const auto limit = [](int type, double price, double sl = 0, double tp = 0) {
        return pending_order(type, price, 0.1, sl, tp);
    };
    // Limits are tried on both sides of their edge. A long's stop-loss on the bid, 2650.00, is
    // refused, but 2649.99 is accepted. With a stops level of 50 points the nearest stop-loss is
    // 2649.50, and a buy limit at 2649.71 is too near, being 0.49 from the ask. A market buy of 20
    // lots needs 20 x 100 x 2650.20 / 500 = 10600.80 of margin, more than the balance of 10000.
    // 200.01 lots would fail there too, so its INVALID_VOLUME shows that the volume is checked
    // first.
    const Refusal cases[] = {
        {"market buy", [&](auto, auto) { return buy(0.1, 2649.99, 2650.01); }, TRADE_RETCODE_DONE},
        {"volume below the minimum", [&](auto, auto) { return buy(0.001); }, TRADE_RETCODE_INVALID_VOLUME},
        {"volume above the maximum", [&](auto, auto) { return buy(200.01); }, TRADE_RETCODE_INVALID_VOLUME},
        {"volume off the step", [&](auto, auto) { return buy(0.015); }, TRADE_RETCODE_INVALID_VOLUME},
        {"pending volume off the step", [&](auto, auto) { return with(limit(ORDER_TYPE_BUY_LIMIT, 2649), [](R& r) { r.volume = 0.105; }); },
         TRADE_RETCODE_INVALID_VOLUME},
        {"long stop-loss at the bid", [&](auto, auto) { return buy(0.1, 2650.00); }, TRADE_RETCODE_INVALID_STOPS},
        {"long take-profit at the bid", [&](auto, auto) { return buy(0.1, 0, 2650.00); }, TRADE_RETCODE_INVALID_STOPS},
        {"short stop-loss at the ask", [&](auto, auto) { return market_order(ORDER_TYPE_SELL, 0.1, 2650.20); },
         TRADE_RETCODE_INVALID_STOPS},
        {"short take-profit above the ask", [&](auto, auto) { return market_order(ORDER_TYPE_SELL, 0.1, 0, 2650.30); },
         TRADE_RETCODE_INVALID_STOPS},
        {"stop-loss inside the stops level", [&](auto, auto) { return buy(0.1, 2649.51); }, TRADE_RETCODE_INVALID_STOPS,
         kTen + 300, 50},
        {"stop-loss at the stops level", [&](auto, auto) { return buy(0.1, 2649.50); }, TRADE_RETCODE_DONE, kTen + 300, 50},
        {"stop-loss off the price grid", [&](auto, auto) { return buy(0.1, 2640.005); }, TRADE_RETCODE_INVALID_STOPS},
        {"buy limit at the ask", [&](auto, auto) { return limit(ORDER_TYPE_BUY_LIMIT, 2650.20); }, TRADE_RETCODE_INVALID_PRICE},
        {"buy limit a point below the ask", [&](auto, auto) { return limit(ORDER_TYPE_BUY_LIMIT, 2650.19); }, TRADE_RETCODE_DONE},
        {"sell limit at the bid", [&](auto, auto) { return limit(ORDER_TYPE_SELL_LIMIT, 2650.00); }, TRADE_RETCODE_INVALID_PRICE},
        {"buy stop at the ask", [&](auto, auto) { return limit(ORDER_TYPE_BUY_STOP, 2650.20); }, TRADE_RETCODE_INVALID_PRICE},
        {"sell stop at the bid", [&](auto, auto) { return limit(ORDER_TYPE_SELL_STOP, 2650.00); }, TRADE_RETCODE_INVALID_PRICE},
        {"sell stop below the bid", [&](auto, auto) { return limit(ORDER_TYPE_SELL_STOP, 2649.99); }, TRADE_RETCODE_DONE},
        {"buy limit inside the stops level", [&](auto, auto) { return limit(ORDER_TYPE_BUY_LIMIT, 2649.71); },
         TRADE_RETCODE_INVALID_PRICE, kTen + 300, 50},
        {"buy limit with its stop-loss above its price", [&](auto, auto) { return limit(ORDER_TYPE_BUY_LIMIT, 2649, 2649.5); },
         TRADE_RETCODE_INVALID_STOPS},
        {"sell stop with its take-profit above its price", [&](auto, auto) { return limit(ORDER_TYPE_SELL_STOP, 2649, 2655, 2649.5); },
         TRADE_RETCODE_INVALID_STOPS},
        {"not enough free margin for a market order", [&](auto, auto) { return buy(20); }, TRADE_RETCODE_NO_MONEY},
        {"not enough free margin for a pending order",
         [&](auto, auto) { return with(limit(ORDER_TYPE_BUY_LIMIT, 2649), [](R& r) { r.volume = 20; }); }, TRADE_RETCODE_NO_MONEY},
        {"market closed: market order", [&](auto, auto) { return buy(0.1); }, TRADE_RETCODE_MARKET_CLOSED, kTen + 5400},
        {"market closed: pending order", [&](auto, auto) { return limit(ORDER_TYPE_BUY_LIMIT, 2649); },
         TRADE_RETCODE_MARKET_CLOSED, kTen + 5400},
        {"market closed: stops of a position", [&](auto p, auto) { return sltp(p, 2641, 2660); },
         TRADE_RETCODE_MARKET_CLOSED, kTen + 5400},
        {"market closed: modify", [&](auto, auto o) { return modify(o, 2644, 2640, 2660); }, TRADE_RETCODE_MARKET_CLOSED,
         kTen + 5400},
        {"market closed: remove", [&](auto, auto o) { return remove(o); }, TRADE_RETCODE_MARKET_CLOSED, kTen + 5400},
        {"market closed: close", [&](auto p, auto) { return close(p, 0.1); }, TRADE_RETCODE_MARKET_CLOSED, kTen + 5400},
        {"a few minutes missing inside the session count as open", [&](auto, auto) { return buy(0.1); }, TRADE_RETCODE_DONE,
         kTen + 31 * 60},
        {"FOK where the symbol allows only IOC",
         [&](auto, auto) { return with(buy(0.1), [](R& r) { r.type_filling = ORDER_FILLING_FOK; }); },
         TRADE_RETCODE_INVALID_FILL, kTen + 300, 0, SYMBOL_FILLING_IOC},
        {"IOC where the symbol allows only FOK", [&](auto, auto) { return buy(0.1); }, TRADE_RETCODE_INVALID_FILL, kTen + 300,
         0, SYMBOL_FILLING_FOK},
        {"RETURN for a market order",
         [&](auto, auto) { return with(buy(0.1), [](R& r) { r.type_filling = ORDER_FILLING_RETURN; }); },
         TRADE_RETCODE_INVALID_FILL},
        {"RETURN for a pending order where the symbol allows only IOC",
         [&](auto, auto) { return limit(ORDER_TYPE_BUY_LIMIT, 2649); }, TRADE_RETCODE_DONE, kTen + 300, 0, SYMBOL_FILLING_IOC},
        {"stops of a position unchanged", [&](auto p, auto) { return sltp(p, 2640, 2660); }, TRADE_RETCODE_NO_CHANGES},
        {"stops of a position moved", [&](auto p, auto) { return sltp(p, 2645, 0); }, TRADE_RETCODE_DONE},
        {"stops of a position on the wrong side", [&](auto p, auto) { return sltp(p, 2651, 2660); }, TRADE_RETCODE_INVALID_STOPS},
        {"pending order unchanged", [&](auto, auto o) { return modify(o, 2645, 2640, 2660); }, TRADE_RETCODE_NO_CHANGES},
        {"pending order moved", [&](auto, auto o) { return modify(o, 2646, 2640, 2660); }, TRADE_RETCODE_DONE},
        {"pending order moved above the ask", [&](auto, auto o) { return modify(o, 2651, 2640, 2660); },
         TRADE_RETCODE_INVALID_PRICE},
        {"pending order removed", [&](auto, auto o) { return remove(o); }, TRADE_RETCODE_DONE},
        {"unknown position closed", [&](auto, auto) { return close(999, 0.1); }, TRADE_RETCODE_INVALID},
        {"unknown position's stops", [&](auto, auto) { return sltp(999, 2641, 2660); }, TRADE_RETCODE_INVALID},
        {"unknown order modified", [&](auto, auto) { return modify(999, 2644, 2640, 2660); }, TRADE_RETCODE_INVALID},
        {"unknown order removed", [&](auto, auto) { return remove(999); }, TRADE_RETCODE_INVALID},
        {"a position's ticket is no pending order", [&](auto p, auto) { return remove(p); }, TRADE_RETCODE_INVALID},
        {"closing more than the position", [&](auto p, auto) { return close(p, 0.11); }, TRADE_RETCODE_INVALID_CLOSE_VOLUME},
        {"closing a long with a buy", [&](auto p, auto) { return with(close(p, 0.1), [](R& r) { r.type = ORDER_TYPE_BUY; }); },
         TRADE_RETCODE_INVALID},
        {"a symbol without prices", [&](auto, auto) { return with(buy(0.1), [](R& r) { r.symbol = "EURUSD"; }); },
         TRADE_RETCODE_PRICE_OFF},
        {"a symbol the server does not offer", [&](auto, auto) { return with(buy(0.1), [](R& r) { r.symbol = "XAUEUR"; }); },
         TRADE_RETCODE_INVALID},
        {"a market type sent as a pending order", [&](auto, auto) { return limit(ORDER_TYPE_BUY, 2649); }, TRADE_RETCODE_INVALID},
        {"expiration not in the future",
         [&](auto, auto) {
             return with(limit(ORDER_TYPE_BUY_LIMIT, 2649), [](R& r) {
                 r.type_time = ORDER_TIME_SPECIFIED;
                 // The request goes out at 10:05:00, which is kTen + 300, so this expiration
                 // equals the present moment and is refused; one second more is accepted.
                 r.expiration = kTen + 300;
             });
         },
         TRADE_RETCODE_INVALID_EXPIRATION},
        {"expiration a second ahead",
         [&](auto, auto) {
             return with(limit(ORDER_TYPE_BUY_LIMIT, 2649), [](R& r) {
                 r.type_time = ORDER_TIME_SPECIFIED;
                 r.expiration = kTen + 301;
             });
         },
         TRADE_RETCODE_DONE},
        {"unknown time policy", [&](auto, auto) { return with(limit(ORDER_TYPE_BUY_LIMIT, 2649), [](R& r) { r.type_time = 9; }); },
         TRADE_RETCODE_INVALID_EXPIRATION},
        {"unknown action", [&](auto, auto) { return with(buy(0.1), [](R& r) { r.action = TRADE_ACTION_CLOSE_BY; }); },
         TRADE_RETCODE_INVALID},
    };
    // The minutes 10:30 to 10:32 are left out as a hole short enough to count as open, the hour
    // from 11:00 as one long enough to count as closed. The bars from 12:00 make that hour a break
    // inside the history, so a request at 11:30 falls between bars and not after the last one.
    auto bars = flat(kTen, 30, 2650.00);
    for (auto part : {flat(kTen + 33 * 60, 27, 2650.00), flat(kTen + 2 * 3600, 10, 2650.00)})
        bars.insert(bars.end(), part.begin(), part.end());
    const auto prices = market(bars);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new broker for each case keeps positions, orders and tickets from carrying over; the
        // prices are shared.
        SimBroker broker(prices, gold_account(10000, c.stops_level, c.filling));
        auto first = market_order(ORDER_TYPE_BUY, 0.1, 2640, 2660);
        // The helper asks for IOC, which a symbol that allows FOK alone would refuse, and the
        // setup would fail before the case's own request is sent.
        if (!(c.filling & SYMBOL_FILLING_IOC)) first.type_filling = ORDER_FILLING_FOK;
        const auto position = broker.order_send(first, kTenMs + 60'000);
        ASSERT_EQ(position.retcode, TRADE_RETCODE_DONE);
        // At 2645 it cannot fill while the market stays flat at 2650, so it is still waiting when
        // the case's request arrives.
        const auto order = broker.order_send(pending_order(ORDER_TYPE_BUY_LIMIT, 2645, 0.1, 2640, 2660), kTenMs + 60'000);
        ASSERT_EQ(order.retcode, TRADE_RETCODE_DONE);
        const std::int64_t now = c.at * 1000;
        const auto result = broker.order_send(c.request(position.order, order.order), now);
        EXPECT_EQ(result.retcode, c.retcode) << result.comment;
        EXPECT_FALSE(result.comment.empty());
        if (result.retcode != TRADE_RETCODE_DONE) {
            // A refusal changes nothing.
            EXPECT_EQ(broker.positions_get(0, now).size(), 1u);
            EXPECT_EQ(broker.orders_get(0, now).size(), 1u);
            EXPECT_EQ(broker.history_deals_get(0, now).size(), 1u);
        }
    }
}

// ---- A round trip: tickets, deal fields, balance and margin -----------------------------------

TEST(SimBrokerRequests, MarketRoundTripRecordsEveryField) {
    using namespace mt5;
    auto bars = flat(kTen, 5, 2650.00);
    // The bid rises by 2.50, but a long opened at the ask of 2650.20 gains 2.30. The wider spread
    // of 30 points does not touch the result, because a long closes at the bid.
    const auto up = flat(kTen + 300, 5, 2652.50, 30);
    bars.insert(bars.end(), up.begin(), up.end());
    SimBroker broker(market(bars), gold_account());
    // A quarter of a second past 10:01, to show that time_msc keeps the milliseconds while time
    // drops them and reads kTen + 60.
    const std::int64_t t1 = kTenMs + 60'250;
    auto open = market_order(ORDER_TYPE_BUY, 0.30, 2640, 2660);
    // Fills all 64 bits, so a magic number that passed through a double would come back changed.
    // Being other than 0, it also gives the opening deal the reason "expert".
    open.magic = 0xF00DFACECAFEBEEFULL;
    open.comment = "leg 1";
    const auto opened = broker.order_send(open, t1);
    EXPECT_EQ(opened.retcode, TRADE_RETCODE_DONE);
    EXPECT_EQ(opened.comment, "Request executed");
    // Orders and deals are numbered separately, and an executed market request takes one number of
    // each: the partial close below gets 1000002 and 5000002.
    EXPECT_EQ(opened.order, 1000001u);
    EXPECT_EQ(opened.deal, 5000001u);
    EXPECT_EQ(opened.price, 2650.20);
    EXPECT_EQ(opened.volume, 0.30);
    EXPECT_EQ(opened.bid, 2650.00);
    EXPECT_EQ(opened.ask, 2650.20);

    // Margin at the open price: 0.3 x 100 x 2650.20 / 500 = 159.01; the spread is the only loss.
    auto account = broker.account_info(t1);
    EXPECT_EQ(account.margin, 159.01);
    EXPECT_EQ(account.profit, -6.0);
    EXPECT_EQ(account.equity, 9994.0);
    EXPECT_EQ(account.margin_free, 9834.99);
    EXPECT_NEAR(account.margin_level, 9994.0 / 159.01 * 100, 1e-9);
    EXPECT_EQ(account.margin_mode, ACCOUNT_MARGIN_MODE_RETAIL_HEDGING);
    EXPECT_EQ(account.margin_so_so, 50.0);
    EXPECT_EQ(account.leverage, 500);
    EXPECT_EQ(*broker.order_calc_margin(ORDER_TYPE_BUY, "XAUUSD", 0.30, 2650.20), 159.01);

    const std::int64_t t2 = kTenMs + 6 * 60'000;
    const auto position = broker.positions_get(opened.order, t2);
    ASSERT_EQ(position.size(), 1u);
    EXPECT_EQ(position[0].price_current, 2652.50);
    EXPECT_EQ(position[0].profit, 69.0);  // (2652.50 - 2650.20) x 0.3 x 100
    EXPECT_EQ(position[0].time, kTen + 60);

    // Close a third of it by hand (magic 0: the client), then the rest.
    auto part = close(opened.order, 0.10);
    part.comment = "part";
    const auto partial = broker.order_send(part, t2);
    EXPECT_EQ(partial.retcode, TRADE_RETCODE_DONE);
    EXPECT_EQ(partial.order, 1000002u);
    EXPECT_EQ(partial.deal, 5000002u);
    // In doubles 0.30 - 0.10 comes out slightly under 0.20, so this exact comparison needs the
    // remaining volume to be rounded to the lot step.
    EXPECT_EQ(broker.positions_get(0, t2)[0].volume, 0.20);
    EXPECT_EQ(broker.order_send(close(opened.order, 0.20), t2 + 1).retcode, TRADE_RETCODE_DONE);
    EXPECT_TRUE(broker.positions_get(0, t2 + 1).empty());

    const auto deals = broker.history_deals_get(opened.order, t2 + 1);
    ASSERT_EQ(deals.size(), 3u);
    const auto& in = deals[0];
    EXPECT_EQ(in.ticket, 5000001u);
    EXPECT_EQ(in.order, 1000001u);
    EXPECT_EQ(in.position_id, opened.order);
    EXPECT_EQ(in.entry, DEAL_ENTRY_IN);
    EXPECT_EQ(in.type, DEAL_TYPE_BUY);
    EXPECT_EQ(in.reason, DEAL_REASON_EXPERT);
    EXPECT_EQ(in.magic, 0xF00DFACECAFEBEEFULL);
    EXPECT_EQ(in.comment, "leg 1");
    EXPECT_EQ(in.time, kTen + 60);
    EXPECT_EQ(in.time_msc, t1);
    EXPECT_EQ(in.sl, 2640.0);
    EXPECT_EQ(in.tp, 2660.0);
    EXPECT_EQ(in.profit, 0.0);
    EXPECT_EQ(in.symbol, "XAUUSD");
    const auto& out = deals[1];
    EXPECT_EQ(out.entry, DEAL_ENTRY_OUT);
    EXPECT_EQ(out.type, DEAL_TYPE_SELL);
    EXPECT_EQ(out.reason, DEAL_REASON_CLIENT);
    EXPECT_EQ(out.order, 1000002u);
    EXPECT_EQ(out.volume, 0.10);
    EXPECT_EQ(out.price, 2652.50);
    EXPECT_EQ(out.profit, 23.0);
    EXPECT_EQ(out.comment, "part");
    // The closing request set no stops; the deal shows the stop-loss the position had.
    EXPECT_EQ(out.sl, 2640.0);
    // 2.30 x 0.2 x 100, which with the 23.0 of the first part makes up the 69.0 seen before the
    // closes.
    EXPECT_EQ(deals[2].profit, 46.0);
    EXPECT_EQ(broker.account_info(t2 + 1).balance, 10069.0);
    // With no position open there is no margin to divide by, and the level is given as 0.
    EXPECT_EQ(broker.account_info(t2 + 1).margin_level, 0.0);
}

TEST(SimBrokerRequests, CommissionIsChargedPerLotOnEveryDealAndKeptWithTheAccount) {
    using namespace mt5;
    auto bars = flat(kTen, 5, 2650.00);
    const auto up = flat(kTen + 300, 5, 2652.50, 30);
    bars.insert(bars.end(), up.begin(), up.end());
    testing::TempWorkdir workdir;
    BrokerSettings settings = gold_account();
    settings.commission_per_lot = 3.5;
    const std::int64_t t1 = kTenMs + 60'250, t2 = kTenMs + 6 * 60'000;
    {
        // Lives in a block of its own so that it is destroyed before a second broker opens the
        // same folder.
        SimBroker broker(market(bars), settings, workdir.path());
        const auto opened = broker.order_send(market_order(ORDER_TYPE_BUY, 0.30), t1);
        ASSERT_EQ(opened.retcode, TRADE_RETCODE_DONE);
        EXPECT_EQ(broker.account_info(t1).balance, 9998.95);  // 0.3 lot x 3.50 on the way in
        EXPECT_EQ(broker.account_info(t1).equity, 9992.95);   // and the spread
        ASSERT_EQ(broker.order_send(close(opened.order, 0.10), t2).retcode, TRADE_RETCODE_DONE);
        ASSERT_EQ(broker.order_send(close(opened.order, 0.20), t2 + 1).retcode, TRADE_RETCODE_DONE);
    }
    // Read back from its folder: every deal keeps its commission, the balance every charge.
    SimBroker kept(market(bars), settings, workdir.path());
    // The second broker was sent no orders, so these deals can have come from the folder alone.
    const auto deals = kept.history_deals_get(0, t2 + 1);
    ASSERT_EQ(deals.size(), 3u);
    EXPECT_EQ(deals[0].commission, -1.05);
    EXPECT_EQ(deals[1].commission, -0.35);
    EXPECT_EQ(deals[2].commission, -0.70);
    EXPECT_EQ(deals[1].profit + deals[2].profit, 69.0);  // the price's profit alone
    EXPECT_EQ(kept.account_info(t2 + 1).balance, 10069.0 - 2.10);
}

TEST(TradingCosts, TheSpreadOptionFillsBarsWithoutOneOrEveryBar) {
    const auto bars_with = [](std::vector<int> spreads) {
        std::vector<mt5::Rate> bars;
        for (int s : spreads) bars.push_back(mt5::Rate{.spread = s});
        return bars;
    };
    // A spread of 0 in a bar stands for none given. The option's value fills such bars, and
    // spread_always puts it on the others too, which is how a value of 0 turns {0, 30, 0} into {0,
    // 0, 0}.
    const struct {
        const char* name;
        TradingCosts costs;
        std::vector<int> expected;
        bool without_spread;
    } cases[] = {
        {"none given: as the history is", {}, {0, 30, 0}, false},
        {"for the bars that give none", {.spread_points = 25}, {25, 30, 25}, false},
        {"for every bar", {.spread_points = 25, .spread_always = true}, {25, 25, 25}, false},
        {"0 for every bar: ask = bid", {.spread_points = 0, .spread_always = true}, {0, 0, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bars = bars_with({0, 30, 0});
        apply_spread(bars, c.costs);
        std::vector<int> got;
        for (const auto& bar : bars) got.push_back(bar.spread);
        EXPECT_EQ(got, c.expected);
        // One bar with a spread is enough for false, so {0, 30, 0} does not count even though two
        // of its bars have none.
        EXPECT_EQ(without_spread(bars), c.without_spread);
    }
    EXPECT_TRUE(without_spread(bars_with({0, 0})));

    TradingCosts costs;
    // The flag says where the spread value goes, so it means nothing until a value is set, and
    // check_costs throws.
    costs.spread_always = true;
    EXPECT_THROW(check_costs(costs), std::invalid_argument);  // without --spread
    costs = {};
    // Refused are values below 0, a fraction of a point, a spread that is too large and text that
    // is no number. A spread of 0 is a valid choice and is accepted further down.
    for (const auto& [flag, value] : std::vector<std::pair<std::string, std::string>>{
             {"--spread", "-1"}, {"--spread", "2.5"}, {"--spread", "100001"}, {"--commission", "-0.5"}, {"--commission", "x"}}) {
        SCOPED_TRACE(flag + " " + value);
        EXPECT_THROW(read_cost_option(costs, flag, value), std::invalid_argument);
    }
    read_cost_option(costs, "--commission", "3.5");
    read_cost_option(costs, "--spread", "0");
    EXPECT_EQ(costs.commission_per_lot, 3.5);
    EXPECT_EQ(costs.spread_points, 0);
}

TEST(SimBrokerRequests, ExpiredOrdersGoWithoutDeals) {
    using namespace mt5;
    auto bars = flat(kTen, 10, 2650.00);
    const auto dip = flat(kTen + 600, 5, 2648.00);
    bars.insert(bars.end(), dip.begin(), dip.end());
    SimBroker broker(market(bars), gold_account());
    // Both orders could fill at 10:10, when the ask opens at 2648.20, but their expirations lie a
    // second before and a second after that moment.
    auto early = pending_order(ORDER_TYPE_BUY_LIMIT, 2649.00, 0.1);
    early.type_time = ORDER_TIME_SPECIFIED;
    early.expiration = kTen + 9 * 60 + 59;  // a second before the dip
    auto late = early;
    late.expiration = kTen + 10 * 60 + 1;  // a second into it
    const auto expiring = broker.order_send(early, kTenMs);
    const auto filling = broker.order_send(late, kTenMs);
    ASSERT_EQ(expiring.retcode, TRADE_RETCODE_DONE);
    EXPECT_EQ(broker.orders_get(expiring.order, kTenMs)[0].time_expiration, kTen + 599);
    EXPECT_EQ(broker.orders_get(0, kTenMs + 598'999).size(), 2u);
    // At 10:10:00.000 both are gone for different reasons: one expired a second earlier, the other
    // filled on the first price of the dip.
    EXPECT_EQ(broker.orders_get(0, kTenMs + 600'000).size(), 0u);
    const auto deals = broker.history_deals_get(0, kTenMs + 900'000);
    ASSERT_EQ(deals.size(), 1u);
    EXPECT_EQ(deals[0].order, filling.order);
    EXPECT_EQ(deals[0].price, 2648.20);  // the dip's open ask
}

// ---- Catch-up --------------------------------------------------------------------------------

// The same requests at the same moments on two servers: one looked at every few seconds, the
// other only when a request is sent. Their histories are the same deal for deal.
TEST(SimBrokerMatching, TheOutcomeDoesNotDependOnWhenOneLooks) {
    using namespace mt5;
    auto prices = std::make_shared<SyntheticMarket>();
    // Both brokers read the same prices and start from the same settings, so a difference between
    // them can come only from when they were asked.
    SimBroker watched(prices, gold_account()), unwatched(prices, gold_account());
    // The seed is fixed, the C++ standard defines this generator's output, and plain remainders
    // stand in for library distributions, so the same numbers are drawn on each run and platform.
    std::mt19937_64 random(7);
    const std::int64_t start = (kTuesday + 2 * 3600) * 1000;
    std::int64_t now = start;
    int sent = 0;
    for (int i = 0; i < 120; ++i) {
        const std::int64_t next = now + 60'000 + static_cast<std::int64_t>(random() % 600'000);
        // The odd step makes the looks fall on shifting places within the minutes: eight steps are
        // 56.008 s and nine are 63.009 s.
        for (std::int64_t t = now; t < next; t += 7'001) watched.positions_get(0, t);
        now = next;
        const auto quote = quote_at(*prices, now, kGoldPoint);
        const double bid = from_points(quote->bid, kGoldPoint);
        const double offset = static_cast<double>(random() % 300 + 20) / 100.0;
        // The order types are numbered 0 to 5, market buy and sell first and then the four waiting
        // kinds, which the comparisons with 2 below rely on.
        const int type = static_cast<int>(random() % 6);
        // A short's stop-loss gets an extra 1.00 because it has to clear the ask, which lies above
        // the bid; the smallest offset, 0.20, might not be enough alone. Sell limits and buy stops
        // get the same addition below.
        TradeRequest r = type < 2 ? market_order(type, 0.05, type == 0 ? bid - offset : bid + offset + 1,
                                                 type == 0 ? bid + offset : bid - offset)
                                  : pending_order(type, 0, 0.05);
        const bool below = type == ORDER_TYPE_BUY_LIMIT || type == ORDER_TYPE_SELL_STOP;
        if (type >= 2) {
            // Rounded to two decimals because levels off the 0.01 grid are refused. The stops are
            // measured from the order's own price, 2 away for the loss and 3 for the gain, and not
            // from the market.
            r.price = core::round_to(below ? bid - offset : bid + offset + 1, 2);
            r.sl = core::round_to(buys_side(type) ? r.price - 2 : r.price + 2, 2);
            r.tp = core::round_to(buys_side(type) ? r.price + 3 : r.price - 3, 2);
        } else {
            r.sl = core::round_to(r.sl, 2);
            r.tp = core::round_to(r.tp, 2);
        }
        const auto a = watched.order_send(r, now);
        const auto b = unwatched.order_send(r, now);
        // The broker nobody looked at has to catch up inside order_send before it judges the
        // request, or its free margin could lead to another answer.
        ASSERT_EQ(a.retcode, b.retcode);
        sent += a.retcode == TRADE_RETCODE_DONE;
    }
    // Four more hours without requests give waiting orders and open positions time to trigger and
    // close.
    now += 4 * 3600'000;
    EXPECT_GT(sent, 100);
    const auto seen = watched.history_deals_get(0, now);
    const auto caught_up = unwatched.history_deals_get(0, now);
    ASSERT_EQ(seen.size(), caught_up.size());
    // At most 120 requests were accepted and each can open one position, so more than 150 deals
    // means that closes are compared as well as openings.
    EXPECT_GT(seen.size(), 150u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].ticket, caught_up[i].ticket);
        EXPECT_EQ(seen[i].time_msc, caught_up[i].time_msc);
        EXPECT_EQ(seen[i].price, caught_up[i].price);
        EXPECT_EQ(seen[i].reason, caught_up[i].reason);
    }
    EXPECT_EQ(watched.account_info(now).balance, unwatched.account_info(now).balance);
}

TEST(SimBrokerMatching, AClockGoneBackMatchesNothing) {
    using namespace mt5;
    auto bars = flat(kTen, 5, 2650.00);
    for (const auto& part : {flat(kTen + 300, 5, 2648.00), flat(kTen + 600, 5, 2650.00)})
        bars.insert(bars.end(), part.begin(), part.end());
    // The order placed at 10:04 can fill from 10:05, when the bid drops to 2648.00 and the ask of
    // 2648.20 is below its price of 2649.00.
    SimBroker broker(market(bars), gold_account());
    const auto minute = [](int m) { return kTenMs + m * 60'000; };
    ASSERT_EQ(broker.order_send(pending_order(ORDER_TYPE_BUY_LIMIT, 2649.00, 0.1), minute(4)).retcode, TRADE_RETCODE_DONE);
    EXPECT_EQ(broker.orders_get(0, minute(0)).size(), 1u);  // back four minutes: the order waits
    EXPECT_EQ(broker.positions_get(0, minute(0)).size(), 0u);
    EXPECT_EQ(broker.positions_get(0, minute(6)).size(), 1u);
    // Asked at 10:02, the history still holds the deal made at 10:05: a time that goes back does
    // not take out what has already been matched.
    EXPECT_EQ(broker.history_deals_get(0, minute(2)).size(), 1u);  // back again: nothing undone
    EXPECT_EQ(broker.history_deals_get(0, minute(12)).size(), 1u);  // nor done twice
    // Had the step back rewound the matching, the dip would be run through again on the way to
    // 10:12; a single position shows that it left no second fill.
    EXPECT_EQ(broker.positions_get(0, minute(12)).size(), 1u);
}

}  // namespace
}  // namespace solvane::sim
