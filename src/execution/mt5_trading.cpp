/*
 * Builds trade requests from signals and tickets, sends them to the terminal, and reads back what
 * became of them. A placement checks the auto-trade switch and the market price, fills a request,
 * runs the before_send hook, sends, and turns the answer into an OrderResult. Closing a position
 * or moving a stop-loss sends first and, without a "done", looks at the terminal again before
 * reporting failure. Look-ups go through ask, so a thrown library error and a missing answer look
 * the same, and each caller decides what that means. The settings are atomics in the header, and
 * loading the program also installs the server time as the core clock's source.
 */
#include "execution/mt5_trading.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "core/market_time.h"
#include "core/numfmt.h"
#include "core/print.h"
#include "planning/signal_builder.h"
#include "terminal/config.h"
#include "terminal/mt5.h"

namespace solvane::mt5_trading {
namespace {

constexpr const char* CLOSE_COMMENT = "ZQ Veri VAD đóng thủ công";
// The four texts from here on fill OrderResult::comment where the terminal supplied no comment of
// its own.
constexpr const char* AUTO_TRADE_OFF = "Auto-trade đang tắt";
constexpr const char* ENTRY_CROSSED = "Giá đã chạy qua vùng entry trước khi đặt lệnh";
constexpr const char* NO_TICK = "Không lấy được tick";
constexpr const char* NO_RESULT = "order_send trả về None";


// Empty when the terminal gives no tick or the call throws. Callers differ on that: the entry
// check passes, a market order is not sent, a close fails.
std::optional<mt5::Tick> tick_of(const std::string& symbol) {
    return ask([&] { return mt5::symbol_info_tick(symbol); });
}

// A thrown library error is no result, as a refusal without one.
mt5::SendOutcome send(const mt5::TradeRequest& request) {
    try {
        return mt5::order_send_outcome(request);
    } catch (...) {
        return mt5::SendOutcome{};
    }
}

// Exact, case-sensitive match; callers take the sell side for everything else.
bool is_buy(std::string_view direction) { return direction == "BUY"; }

// Stricter than the placement checks: "placed" and "done partially" do not count here, so a partly
// filled close goes on to the second look in close_position.
bool done(const mt5::SendOutcome& outcome) {
    return outcome.result && outcome.result->retcode == mt5::TRADE_RETCODE_DONE;
}

// Whether a price the terminal holds is the one asked for (it keeps prices to its digits).
bool same_price(double held, double asked) { return std::fabs(held - asked) <= 1e-9 * std::max(1.0, std::fabs(asked)); }

// The detail line printed when the terminal refuses an order, gives no result or its answer is lost.
void print_refusal(const mt5::TradeRequest& request, std::string_view leg, const mt5::SendOutcome& outcome) {
    const auto& result = outcome.result;
    // Read anew after the refusal, so the prices printed can differ from the ones the request was
    // built on.
    const auto tick = tick_of(request.symbol);
    const std::string market = tick ? "bid=" + core::format_real(tick->bid) + " ask=" + core::format_real(tick->ask)
                                    : std::string("không lấy được tick");
    const std::string retcode = result ? std::to_string(result->retcode) : std::string("None");
    const std::string comment = result ? result->comment : std::string(outcome.answer_lost ? ANSWER_LOST : NO_RESULT);
    core::print("   ↳ Chi tiết: yêu cầu " + order_type_label(request.type) + " (" + std::string(leg) +
                ") SL=" + core::format_real(request.sl) + " TP=" + core::format_real(request.tp) +
                " | giá thị trường hiện tại: " + market + " | retcode=" + retcode + " (" + comment + ")");
}

// Keeps two failures apart: a result with a retcode is a definite refusal, while a lost answer
// sets unknown, so the caller has to search for the order before concluding that it does not
// exist.
OrderResult refused(const mt5::SendOutcome& outcome) {
    OrderResult out;
    if (outcome.result) {
        out.retcode = outcome.result->retcode;
        out.comment = outcome.result->comment;
    } else {
        out.unknown = outcome.answer_lost;
        out.comment = outcome.answer_lost ? ANSWER_LOST : NO_RESULT;
    }
    return out;
}

// Leaves retcode empty and unknown false, which tells the caller that no request left and there is
// nothing to look for.
OrderResult not_sent(std::string comment) {
    OrderResult out;
    out.comment = std::move(comment);
    return out;
}

// For states that carry no figures; volume, prices and profit stay empty.
OrderState state_only(const char* state) {
    OrderState out;
    out.state = state;
    return out;
}

// The exit deal that closed the position: the latest, the first listed among equal times.
const mt5::TradeDeal* closing_deal(const std::vector<const mt5::TradeDeal*>& exits) {
    const mt5::TradeDeal* latest = nullptr;
    for (const auto* deal : exits) {
        // Seconds are compared first and milliseconds break ties: with equal times, a time_msc of
        // 100700 beats 100200. The strict comparisons keep the first listed of full equals. An
        // empty list gives null, which get_order_state rules out by returning GONE beforehand.
        if (!latest || deal->time > latest->time ||
            (deal->time == latest->time && deal->time_msc > latest->time_msc))
            latest = deal;
    }
    return latest;
}

}  // namespace

// Initialised by position, so the order must match the fields of OrderSignal; the four prices are
// all doubles, and a swap would still compile.
OrderSignal order_signal(const signal_builder::TradeSignal& signal) {
    return OrderSignal{signal.symbol, signal.direction, signal.entry_price, signal.sl, signal.tp1, signal.tp2};
}

std::optional<core::UtcTime> get_server_time_utc() {
    const auto tick = tick_of(config::SYMBOL);
    if (!tick) return std::nullopt;
    const std::int64_t server = tick->time;
    // Measured against now_utc and not now_gmt7, because this function is itself the time source
    // installed for the GMT+7 clock.
    const std::int64_t local = core::epoch_seconds(core::now_utc());
    // Whole hours between the server clock and UTC, rounded with ties to even.
    const double hours = std::nearbyint(static_cast<double>(server - local) / 3600.0);
    // Only whole hours are removed, so a small difference between the clocks survives: a server
    // 10805 s ahead gives 3.001 hours, rounded to 3, and 10800 s come off, leaving the result 5 s
    // ahead of the local clock.
    const auto offset = static_cast<std::int64_t>(hours) * 3600;
    return core::UtcTime{std::chrono::seconds{server - offset}};
}

core::LocalTime now_gmt7() { return core::now_gmt7(); }

namespace {

// GMT+7 "now" everywhere in the engine (the trade history's close times included) follows the
// server's clock from the moment this program holds the order placement.
[[maybe_unused]] const bool server_time_installed = (core::set_server_time_source(&get_server_time_utc), true);

}  // namespace

bool has_min_margin() {
    const std::string symbol = config::SYMBOL;
    const auto info = ask([&] { return mt5::symbol_info(symbol); });
    const auto account = ask([] { return mt5::account_info(); });
    const auto tick = tick_of(symbol);
    // A missing look-up must not block trading here; the terminal makes its own margin check when
    // an order arrives.
    if (!info || !account || !tick) return true;
    // Priced at the ask because that is where a buy opens.
    const auto margin =
        ask([&] { return mt5::order_calc_margin(mt5::ORDER_TYPE_BUY, symbol, info->volume_min, tick->ask); });
    if (!margin) return true;
    return account->margin_free >= *margin;
}

double _round_to_step(double value, double step) {
    // Guards the division below.
    if (step == 0.0) return value;
    // With a step of 0.01, 0.037 becomes 3.7 steps, then 4, then 0.04. The second rounding strips
    // the binary residue of the multiplication, as in 3 * 0.1 = 0.30000000000000004.
    return core::round_to(std::nearbyint(value / step) * step, 8);
}

std::pair<double, double> resolve_order_lots() {
    const std::string symbol = config::SYMBOL;
    const auto info = ask([&] { return mt5::symbol_info(symbol); });
    if (!info)
        throw std::runtime_error("Không lấy được thông tin symbol " + symbol +
                                 " từ MT5 — không tính được khối lượng lệnh, không đặt lệnh.");
    const auto account = ask([] { return mt5::account_info(); });
    if (!account)
        throw std::runtime_error("Không lấy được thông tin tài khoản từ MT5 — không tính được khối lượng lệnh, "
                                 "không đặt lệnh.");
    const double step = info->volume_step;
    // A balance of 8000 gives 8000 / 1000 * 0.01 = 0.08 lots for both legs together, so 0.04 each
    // at the ratios of 0.5.
    const double total = _round_to_step(account->balance / CAPITAL_PER_UNIT * LOT_PER_UNIT, step);
    // A manual lot above 0 replaces the computed share for its own leg only; 0 or less means
    // automatic sizing.
    auto leg_lot = [&](double manual, double ratio) {
        const double lot = manual > 0 ? _round_to_step(manual, step) : _round_to_step(total * ratio, step);
        // The clamp comes after the snapping, since a small share can snap to nothing: a balance
        // of 600 with step 0.01 gives a total of 0.01, a share of 0.005 that ties down to 0, and
        // is then raised to volume_min.
        return std::max(info->volume_min, std::min(lot, info->volume_max));
    };
    const double market = leg_lot(MANUAL_LOT_TP1.load(), TP1_LOT_RATIO);
    const double limit = leg_lot(MANUAL_LOT_TP2.load(), TP2_LOT_RATIO);
    // The limit lot comes first although it is computed last; both are doubles, so a caller that
    // unpacks them the other way round gets no compile error.
    return {limit, market};
}

std::pair<bool, std::optional<mt5::Tick>> entry_price_valid(const OrderSignal& signal) {
    const auto tick = tick_of(signal.symbol);
    if (!tick) return {true, std::nullopt};
    // A price equal to the market is already invalid: a buy limit has to lie strictly below the
    // ask, a sell limit strictly above the bid.
    const bool invalid = is_buy(signal.direction) ? signal.entry_price >= tick->ask : signal.entry_price <= tick->bid;
    return {!invalid, tick};
}

OrderResult place_limit_order(const OrderSignal& signal, double lot, const BeforeSend& before_send) {
    // Tested before any terminal call, so nothing is asked or sent while the switch is off.
    if (!AUTO_TRADE_ENABLED.load()) return not_sent(AUTO_TRADE_OFF);
    const bool buy = is_buy(signal.direction);
    const auto [valid, tick] = entry_price_valid(signal);
    // An invalid entry implies that a tick was read, so this block may dereference it. Past the
    // block the tick can still be empty.
    if (!valid) {
        core::print(std::string("⚠️  Bỏ qua đặt lệnh thật — giá đã chạy qua vùng entry (") +
                    (buy ? "Buy Limit phải THẤP HƠN giá Ask" : "Sell Limit phải CAO HƠN giá Bid") +
                    "). Entry=" + core::format_real(signal.entry_price) + ", Bid=" + core::format_real(tick->bid) +
                    ", Ask=" + core::format_real(tick->ask) + ".");
        return not_sent(ENTRY_CROSSED);
    }
    mt5::TradeRequest request;
    request.action = mt5::TRADE_ACTION_PENDING;
    request.symbol = signal.symbol;
    request.volume = lot;
    request.type = buy ? mt5::ORDER_TYPE_BUY_LIMIT : mt5::ORDER_TYPE_SELL_LIMIT;
    request.price = signal.entry_price;
    request.sl = signal.sl;
    // The limit leg aims at tp2; the market leg takes tp1.
    request.tp = signal.tp2;
    request.type_time = mt5::ORDER_TIME_GTC;
    request.type_filling = mt5::ORDER_FILLING_IOC;
    request.magic = MAGIC_NUMBER;
    request.comment = LIMIT_COMMENT;
    // Must run before the send, so that the caller has noted a possible order even if the answer
    // is lost. Without a tick it passes 0, which as not_before in find_placed_order excludes no
    // order with a normal timestamp.
    if (before_send) before_send(tick ? tick->time : 0);
    const auto outcome = send(request);
    const auto& result = outcome.result;
    // A pending order answered "placed" stands on the server as surely as one answered "done".
    if (result && (result->retcode == mt5::TRADE_RETCODE_DONE || result->retcode == mt5::TRADE_RETCODE_PLACED)) {
        OrderResult out;
        out.ok = true;
        out.ticket = result->order;
        out.retcode = result->retcode;
        out.comment = result->comment;
        return out;
    }
    print_refusal(request, "TP2", outcome);
    return refused(outcome);
}

OrderResult place_market_order(const OrderSignal& signal, double lot, const BeforeSend& before_send) {
    if (!AUTO_TRADE_ENABLED.load()) return not_sent(AUTO_TRADE_OFF);
    const auto tick = tick_of(signal.symbol);
    // Unlike the limit leg, this one takes its price from the tick and cannot go on without it.
    if (!tick) return not_sent(NO_TICK);
    const bool buy = is_buy(signal.direction);
    mt5::TradeRequest request;
    request.action = mt5::TRADE_ACTION_DEAL;
    request.symbol = signal.symbol;
    request.volume = lot;
    request.type = buy ? mt5::ORDER_TYPE_BUY : mt5::ORDER_TYPE_SELL;
    // A buy opens at the ask and a sell at the bid.
    request.price = buy ? tick->ask : tick->bid;
    request.sl = signal.sl;
    request.tp = signal.tp1;
    request.type_filling = mt5::ORDER_FILLING_IOC;
    request.magic = MAGIC_NUMBER;
    request.comment = MARKET_COMMENT;
    if (before_send) before_send(tick->time);
    const auto outcome = send(request);
    const auto& result = outcome.result;
    // A partial fill opened a position all the same: it is a success carrying the volume filled.
    if (result &&
        (result->retcode == mt5::TRADE_RETCODE_DONE || result->retcode == mt5::TRADE_RETCODE_DONE_PARTIAL)) {
        OrderResult out;
        out.ok = true;
        // This is the order's ticket, not the deal's. A position normally carries the ticket of
        // the order that opened it, so the same number later serves close_position, modify_sl and
        // get_order_state.
        out.ticket = result->order;
        out.retcode = result->retcode;
        out.comment = result->comment;
        // A result without a deal price or volume stands for the request's own.
        out.fill_price = result->price > 0 ? result->price : request.price;
        // With 0.03 asked for and 0.02 filled, the result reports 0.02.
        out.volume = result->volume > 0 ? result->volume : lot;
        return out;
    }
    print_refusal(request, "TP1", outcome);
    return refused(outcome);
}

// Takes no second look, unlike the close and the stop-loss change: false can also mean that the
// order has already filled or that the answer was lost.
bool cancel_order(std::uint64_t ticket) {
    mt5::TradeRequest request;
    request.action = mt5::TRADE_ACTION_REMOVE;
    request.order = ticket;
    return done(send(request));
}

// Does not consult AUTO_TRADE_ENABLED, so a position can be closed while automatic trading is off.
bool close_position(std::uint64_t ticket) {
    const auto positions = ask([&] { return mt5::positions_get(ticket); });
    if (!positions || positions->empty()) return false;
    const auto& position = positions->front();
    const auto tick = tick_of(position.symbol);
    if (!tick) return false;
    const bool long_position = position.type == mt5::POSITION_TYPE_BUY;
    mt5::TradeRequest request;
    request.action = mt5::TRADE_ACTION_DEAL;
    request.symbol = position.symbol;
    request.volume = position.volume;
    request.type = long_position ? mt5::ORDER_TYPE_SELL : mt5::ORDER_TYPE_BUY;
    // Ties the deal to this position; on a hedging account an opposite deal without it would open
    // a second position instead.
    request.position = ticket;
    request.price = long_position ? tick->bid : tick->ask;
    // The filling mode of the order that opened the position: a broker that allows only IOC
    // refuses the default (FOK), and the position could then never be closed.
    request.type_filling = mt5::ORDER_FILLING_IOC;
    request.magic = MAGIC_NUMBER;
    request.comment = CLOSE_COMMENT;
    if (done(send(request))) return true;
    // Refused, or its answer lost: closed all the same when the terminal no longer holds it open.
    const auto after = ask([&] { return mt5::positions_get(ticket); });
    // An unanswered look-up proves nothing and returns false; only an answered, empty list counts
    // as closed.
    return after && after->empty();
}

bool modify_sl(std::uint64_t ticket, double new_sl) {
    const auto orders = ask([&] { return mt5::orders_get(ticket); });
    mt5::TradeRequest request;
    // A ticket may name a pending order or an open position, and each needs a different action.
    // Orders are tried first; an empty or unanswered look-up falls through to positions.
    if (orders && !orders->empty()) {
        const auto& order = orders->front();
        request.action = mt5::TRADE_ACTION_MODIFY;
        request.order = ticket;
        // A modification states the order's settings anew, so price, take-profit, lifetime and
        // filling are copied from the order and only the stop-loss changes.
        request.price = order.price_open;
        request.sl = new_sl;
        request.tp = order.tp;
        request.type_time = order.type_time;
        request.type_filling = order.type_filling;
    } else {
        const auto positions = ask([&] { return mt5::positions_get(ticket); });
        if (!positions || positions->empty()) return false;
        const auto& position = positions->front();
        request.action = mt5::TRADE_ACTION_SLTP;
        request.symbol = position.symbol;
        request.position = ticket;
        request.sl = new_sl;
        // The action sets both levels at once; leaving this out would clear the take-profit.
        request.tp = position.tp;
    }
    if (done(send(request))) return true;
    // Refused ("no changes" included), or its answer lost: changed all the same when the order or
    // position holds the new stop-loss now.
    if (const auto after = ask([&] { return mt5::orders_get(ticket); }); after && !after->empty())
        return same_price(after->front().sl, new_sl);
    // Reached when no pending order is found, which includes one that filled in the meantime.
    // same_price allows a relative 1e-9, about 0.0000027 at a price of 2650.
    const auto after = ask([&] { return mt5::positions_get(ticket); });
    return after && !after->empty() && same_price(after->front().sl, new_sl);
}

// Asks in the order a ticket lives through: pending order, open position, history. One that fills
// or closes between two calls is then met at a later step. Any unanswered call ends in UNKNOWN at
// once, so silence is not mistaken for absence.
OrderState get_order_state(std::uint64_t ticket) {
    const auto orders = ask([&] { return mt5::orders_get(ticket); });
    if (!orders) return state_only(ORDER_STATE_UNKNOWN);
    if (!orders->empty()) return state_only(ORDER_STATE_PENDING);

    const auto positions = ask([&] { return mt5::positions_get(ticket); });
    if (!positions) return state_only(ORDER_STATE_UNKNOWN);
    if (!positions->empty()) {
        OrderState state = state_only(ORDER_STATE_FILLED);
        state.volume = positions->front().volume;
        state.open_price = positions->front().price_open;
        return state;
    }

    const auto deals = ask([&] { return mt5::history_deals_get(ticket); });
    if (!deals) return state_only(ORDER_STATE_UNKNOWN);
    const mt5::TradeDeal* first_entry = nullptr;
    std::vector<const mt5::TradeDeal*> exits;
    for (const auto& deal : *deals) {
        if (deal.entry == mt5::DEAL_ENTRY_IN && !first_entry) first_entry = &deal;
        // A position closed in parts has several exit deals, so all are collected.
        if (deal.entry == mt5::DEAL_ENTRY_OUT || deal.entry == mt5::DEAL_ENTRY_OUT_BY) exits.push_back(&deal);
    }
    // No exit deal, as for a pending order that was cancelled before filling.
    if (exits.empty()) return state_only(ORDER_STATE_GONE);

    const auto* closing = closing_deal(exits);
    OrderState state;
    // The last exit alone decides the state, even if earlier parts closed for other reasons.
    state.state = closing->reason == mt5::DEAL_REASON_TP   ? ORDER_STATE_CLOSED_TP
                  : closing->reason == mt5::DEAL_REASON_SL ? ORDER_STATE_CLOSED_SL
                                                           : ORDER_STATE_CLOSED_OTHER;
    double profit = 0.0;
    // Summed over all parts: exits of 12.50 and -4.25 give 8.25.
    for (const auto* deal : exits) profit += deal->profit;
    state.profit = core::round_to(profit, 2);
    if (first_entry) state.open_price = first_entry->price;
    state.close_price = closing->price;
    return state;
}

// The magic number, symbol, comment and time must all match. Matches gathered before an unanswered
// look-up are still returned, but with answered false, so a missing ticket is then no proof that
// no order exists.
PlacedLookup find_placed_order(const std::string& symbol, std::string_view comment, std::int64_t not_before,
                               const std::vector<std::uint64_t>& known) {
    PlacedLookup out;
    const auto ours = [&](std::uint64_t magic, const std::string& of_symbol, const std::string& of_comment,
                          std::int64_t time) {
        return magic == MAGIC_NUMBER && of_symbol == symbol && of_comment == comment && time >= not_before;
    };
    // (time, ticket) of every match, each ticket once.
    std::vector<std::pair<std::int64_t, std::uint64_t>> found;
    // The same placement can show up as an order, a position and a deal. It is kept once under its
    // ticket with its earliest time, written through the reference into the list. Zero and known
    // tickets are dropped.
    const auto add = [&](std::int64_t time, std::uint64_t ticket) {
        if (ticket == 0 || std::find(known.begin(), known.end(), ticket) != known.end()) return;
        for (auto& [t, k] : found)
            if (k == ticket) {
                t = std::min(t, time);
                return;
            }
        found.emplace_back(time, ticket);
    };
    // A look-up left unanswered ends the search: a terminal still busy with the lost request (or
    // gone) would make each further one wait its whole timeout too.
    const auto orders = ask([] { return mt5::orders_get(0); });
    // Each look-up runs only if the one before was answered; otherwise it stays empty and the
    // chain stops.
    const auto positions = orders ? ask([] { return mt5::positions_get(0); }) : std::nullopt;
    const auto deals = positions ? ask([] { return mt5::history_deals_get(0); }) : std::nullopt;
    if (orders)
        for (const auto& o : *orders)
            if (ours(o.magic, o.symbol, o.comment, o.time_setup)) add(o.time_setup, o.ticket);
    if (positions)
        for (const auto& p : *positions)
            if (ours(p.magic, p.symbol, p.comment, p.time)) add(p.time, p.ticket);
    // Only entry deals count. Each is filed under its position id, so it merges with the open
    // position found above; the order number stands in when there is no id.
    if (deals)
        for (const auto& d : *deals)
            if (d.entry == mt5::DEAL_ENTRY_IN && ours(d.magic, d.symbol, d.comment, d.time))
                add(d.time, d.position_id != 0 ? d.position_id : d.order);
    out.answered = orders && positions && deals;
    // Sorts by time, then ticket: (100, 7), (100, 5) and (90, 9) give ticket 9 with 5 and 7 in
    // others.
    std::sort(found.begin(), found.end());
    for (const auto& [time, ticket] : found) {
        if (!out.ticket) out.ticket = ticket;
        else out.others.push_back(ticket);
    }
    return out;
}

double calc_pips(std::string_view direction, double open_price, double close_price) {
    // Positive means profit on either side: a buy from 2650.0 to 2653.5 gains 3.5 / 0.1 = 35.0
    // pips, and a sell over the same prices gives -35.0.
    const double gain = is_buy(direction) ? close_price - open_price : open_price - close_price;
    return core::round_to(gain / PIP_SIZE, 1);
}

std::string order_type_label(int order_type) {
    switch (order_type) {
        case mt5::ORDER_TYPE_BUY_LIMIT: return "BUY LIMIT";
        case mt5::ORDER_TYPE_SELL_LIMIT: return "SELL LIMIT";
        case mt5::ORDER_TYPE_BUY: return "BUY MARKET";
        case mt5::ORDER_TYPE_SELL: return "SELL MARKET";
        // Types without a label, stop orders among them, appear as their number.
        default: return std::to_string(order_type);
    }
}

}  // namespace solvane::mt5_trading
