// The only place that sends trading requests to the terminal: the order settings the window
// changes, lot sizing, the five kinds of request, what became of a ticket, pips, and the system's
// GMT+7 time base. Apart from its settings it keeps no state between calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "terminal/mt5.h"

namespace solvane::signal_builder {
struct TradeSignal;
}

namespace solvane::mt5_trading {

inline constexpr std::uint64_t MAGIC_NUMBER = 194920250722ULL;
inline constexpr double PIP_SIZE = 0.1;
inline constexpr double CAPITAL_PER_UNIT = 1000.0;
inline constexpr double LOT_PER_UNIT = 0.01;
inline constexpr double TP1_LOT_RATIO = 0.5;
inline constexpr double TP2_LOT_RATIO = 0.5;

// Written by the window's thread, read by the scan thread at each use.
inline std::atomic<bool> AUTO_TRADE_ENABLED{false};
inline std::atomic<double> MANUAL_LOT_TP1{0.0};
inline std::atomic<double> MANUAL_LOT_TP2{0.0};
inline std::atomic<bool> LIMIT_ONLY_MODE{false};

inline constexpr const char* ORDER_STATE_PENDING = "PENDING";
inline constexpr const char* ORDER_STATE_FILLED = "FILLED";
inline constexpr const char* ORDER_STATE_CLOSED_TP = "CLOSED_TP";
inline constexpr const char* ORDER_STATE_CLOSED_SL = "CLOSED_SL";
inline constexpr const char* ORDER_STATE_CLOSED_OTHER = "CLOSED_OTHER";
inline constexpr const char* ORDER_STATE_GONE = "GONE";
// The terminal gave no answer to one of the lookups (not reachable, a library error): what became
// of the ticket cannot be told in this step. Nothing about the leg may change on it; ask again later.
inline constexpr const char* ORDER_STATE_UNKNOWN = "UNKNOWN";

// The keys of a signal that the requests read. A TradeSignal converts to it; the market leg of
// an order group builds one from the group (symbol, direction, sl, tp1).
struct OrderSignal {
    std::string symbol;
    std::string direction;  // "BUY"; any other value is handled as SELL
    double entry_price = 0.0;
    double sl = 0.0;
    double tp1 = 0.0;
    double tp2 = 0.0;
};
OrderSignal order_signal(const signal_builder::TradeSignal& signal);

// What placing an order gave. ok: the terminal answered "done"; for a pending order also "placed"
// (10008), for a market order also "done partially" (10010), whose `volume` is what was filled.
struct OrderResult {
    bool ok = false;
    std::optional<std::uint64_t> ticket;  // the new order's ticket when ok
    std::optional<int> retcode;           // nothing when nothing was sent or no result came back
    std::string comment;
    std::optional<double> fill_price;  // market orders only: the deal price when ok (the request's price
                                       // when the result carries none)
    std::optional<double> volume;      // market orders only: the volume filled when ok (less on a partial
                                       // fill; the lot asked for when the result carries none)
    // The request left and its answer was lost: the order may stand on the terminal all the same.
    // Never ok; only find_placed_order can tell what it did.
    bool unknown = false;
};

// The comments that tell the two legs' orders apart on the terminal.
inline constexpr const char* LIMIT_COMMENT = "ZQ Veri VAD TP2";
inline constexpr const char* MARKET_COMMENT = "ZQ Veri VAD TP1";
// The comment of an OrderResult whose answer was lost.
inline constexpr const char* ANSWER_LOST = "không nhận được trả lời của MT5 — chưa rõ lệnh đã được đặt hay chưa";

// Called just before a placement goes to the terminal, with the trade server's time (seconds, its
// own clock) that the order will not be older than: the moment to note that an order may exist.
using BeforeSend = std::function<void(std::int64_t not_before)>;

// What became of one ticket.
struct OrderState {
    std::string state;  // one of ORDER_STATE_*
    std::optional<double> volume;       // FILLED
    std::optional<double> open_price;   // FILLED; closed states (nothing without an entry deal)
    std::optional<double> profit;       // closed states: all exit deals, 2 decimals
    std::optional<double> close_price;  // closed states: the closing deal's price
};

// Runs one terminal call; a thrown library error reads as no answer.
template <typename F>
auto ask(F&& call) -> decltype(call()) {
    try {
        return call();
    } catch (...) {
        return std::nullopt;
    }
}

// The latest tick's server time with the broker's whole-hour offset taken off; nothing when no
// tick can be read.
std::optional<core::UtcTime> get_server_time_utc();
// Current GMT+7 wall time (from the terminal's time, else the system clock in UTC): the core's
// GMT+7 clock, whose server time this file installs as get_server_time_utc.
core::LocalTime now_gmt7();
// True when the free margin covers a buy of the minimum volume, and when that cannot be told.
bool has_min_margin();

// Snaps to a multiple of `step` (ties to even), then to 8 decimals; unchanged for a step of 0.
double _round_to_step(double value, double step);
// (limit/TP2 lot, market/TP1 lot). Throws std::runtime_error when the terminal gives no symbol
// or account information: no order may be sized then.
std::pair<double, double> resolve_order_lots();

// (valid, the tick read). Without a tick the entry counts as valid.
std::pair<bool, std::optional<mt5::Tick>> entry_price_valid(const OrderSignal& signal);
OrderResult place_limit_order(const OrderSignal& signal, double lot, const BeforeSend& before_send = {});
OrderResult place_market_order(const OrderSignal& signal, double lot, const BeforeSend& before_send = {});
// The three changes succeed on "done". Without it (a refusal, no result, an answer lost, a thrown
// library error) the terminal is looked at before concluding: a close succeeded when the position is
// no longer open, a stop-loss change when the order or position holds the new stop-loss already.
// A removal's outcome is for the caller to look up (get_order_state).
bool cancel_order(std::uint64_t ticket);
// Closes the whole position at the market, filling mode IOC like the order that opened it.
bool close_position(std::uint64_t ticket);
bool modify_sl(std::uint64_t ticket, double new_sl);

// What a placement whose answer was lost left on the terminal.
struct PlacedLookup {
    bool answered = false;                // every look-up was answered: `ticket` is the whole truth
    std::optional<std::uint64_t> ticket;  // the order found (pending, filled or already closed)
    std::vector<std::uint64_t> others;    // further matches, oldest first (none normally)
};
// Looks for an order of this program (its magic number) on `symbol` carrying `comment`, placed at
// or after `not_before` (server time) and not among `known`: pending orders, open positions and the
// entry deals of the account's history. The ticket of a filled or closed one is its position's.
PlacedLookup find_placed_order(const std::string& symbol, std::string_view comment, std::int64_t not_before,
                               const std::vector<std::uint64_t>& known);
// PENDING, FILLED, a closed state or GONE as the terminal tells; UNKNOWN when one of the lookups
// gets no answer (never GONE for a ticket the terminal could not be asked about).
OrderState get_order_state(std::uint64_t ticket);

double calc_pips(std::string_view direction, double open_price, double close_price);
std::string order_type_label(int order_type);

}  // namespace solvane::mt5_trading
