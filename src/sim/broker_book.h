// The trade server's book: one hedging account's orders, positions and deals, the rules that
// accept or refuse a request, and the matching of the minutes that pass. No files, no locks:
// SimBroker keeps a book and says when it is read and saved.
//
// Inside, prices are whole points, volumes whole volume steps and money whole cents, so that
// matching, profits and the balance are exact.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/json_form.h"
#include "sim/market.h"
#include "sim/sim_broker.h"
#include "terminal/mt5.h"

namespace solvane::sim::broker {

// A symbol with what the book needs to count in its units.
struct Spec {
    mt5::SymbolInfo info;
    bool priced = false;
    std::int64_t min_units = 1, max_units = 1;  // volume limits in steps
    double cents_per_point_unit = 0;            // money of one point on one volume step, in cents
};

struct Order {
    std::uint64_t ticket = 0;
    std::string symbol;
    const Spec* spec = nullptr;  // resolved from the symbol; not kept in the file
    int type = 0;
    std::int64_t volume_initial = 0;  // steps
    std::int64_t volume = 0;          // steps
    std::int64_t price = 0;           // points
    std::int64_t sl = 0, tp = 0;      // points, 0 = none
    int type_time = mt5::ORDER_TIME_GTC;
    int type_filling = mt5::ORDER_FILLING_RETURN;
    std::int64_t time_setup_msc = 0;
    std::int64_t expiration = 0;  // server seconds, 0 = none; the order lives while time < expiration
    std::uint64_t magic = 0;
    std::string comment;
};

struct Position {
    std::uint64_t ticket = 0;
    std::string symbol;
    const Spec* spec = nullptr;
    int type = 0;             // POSITION_TYPE_*
    std::int64_t volume = 0;  // steps
    std::int64_t price_open = 0;
    std::int64_t sl = 0, tp = 0;
    std::int64_t time_msc = 0;
    std::uint64_t magic = 0;
    std::string comment;
};

struct Deal {
    std::uint64_t ticket = 0;
    std::uint64_t order = 0;
    std::int64_t time_msc = 0;
    int type = 0;
    int entry = 0;
    int reason = 0;
    std::uint64_t position_id = 0;
    std::string symbol;
    const Spec* spec = nullptr;
    std::int64_t volume = 0;
    std::int64_t price = 0;
    std::int64_t profit = 0;  // cents
    std::int64_t commission = 0;  // cents, 0 or below
    std::uint64_t magic = 0;
    std::string comment;
    std::int64_t sl = 0, tp = 0;
};

struct Account {
    std::int64_t login = 0;
    std::string currency;
    std::int64_t balance = 0;          // cents
    std::int64_t matched_until = 0;    // server milliseconds
    std::uint64_t next_order = 1000001;
    std::uint64_t next_deal = 5000001;
    std::vector<Order> orders;
    std::vector<Position> positions;
    std::vector<Deal> deals;
};

class Book {
public:
    Book(M1Source& market, const BrokerSettings& settings);

    Account fresh_account() const;
    Account& account() { return account_; }
    const Account& account() const { return account_; }

    // Matches every minute from the account's matched-up-to time to `now`; true when anything
    // changed other than that time (which is then set to `now`; a clock gone back matches nothing).
    bool match_to(std::int64_t now);

    struct Answer {
        mt5::OrderSendResult result;
        bool changed = false;
    };
    Answer send(const mt5::TradeRequest& request, std::int64_t now);

    mt5::AccountInfo account_info(std::int64_t now) const;
    std::vector<mt5::TradeOrder> orders(std::uint64_t ticket) const;
    std::vector<mt5::TradePosition> positions(std::uint64_t ticket, std::int64_t now) const;
    std::vector<mt5::TradeDeal> deals(std::uint64_t position) const;
    std::optional<double> calc_margin(const std::string& symbol, double volume, double price) const;

    // The spec of a symbol: the offered ones, else one made from the name (records of symbols no
    // longer offered keep their units; they are not matched).
    const Spec& spec(const std::string& symbol) const;
    const Spec* offered(const std::string& symbol) const;

    // The file form, and back (throws std::runtime_error saying what is wrong).
    std::string to_text(const Account& account) const;
    Account from_text(std::string_view text) const;

private:
    struct Trigger {
        std::int64_t level = 0;
        bool below = true;  // fires at bid <= level, else at bid >= level
    };
    struct Event;
    // The open positions as a whole: equity is linear in the bid inside a minute.
    struct Exposure {
        std::int64_t margin = 0;    // cents
        double slope = 0;           // cents per point of the bid
        double base = 0;            // cents at a bid of 0 and no spread
        double short_volume = 0;    // cents per point of spread
        int priced = 0;             // positions that follow the market
    };
    Exposure exposure() const;
    bool has_live() const;
    bool match_bar(const mt5::Rate& bar, std::int64_t from, std::int64_t now);
    std::int64_t stop_out_step(const MinutePath& path, std::int64_t spread, std::int64_t from, std::int64_t to,
                               const Exposure& exposure) const;
    bool expire(std::int64_t now);

    std::int64_t profit(const Position& p, std::int64_t bid, std::int64_t spread) const;
    std::int64_t floating(std::int64_t bid, std::int64_t spread) const;
    std::int64_t margin_of(const Spec& spec, std::int64_t volume, std::int64_t price) const;
    std::int64_t margin() const;
    bool below_stop_out(std::int64_t equity, std::int64_t margin) const;

    // Requests.
    Answer deal(const mt5::TradeRequest& request, std::int64_t now);
    Answer close(const mt5::TradeRequest& request, std::int64_t now);
    Answer pending(const mt5::TradeRequest& request, std::int64_t now);
    Answer sltp(const mt5::TradeRequest& request, std::int64_t now);
    Answer modify(const mt5::TradeRequest& request, std::int64_t now);
    Answer remove(const mt5::TradeRequest& request, std::int64_t now);

    // Fills. Each deal is charged the commission of its volume (cents, 0 or below).
    std::int64_t commission(const Spec& spec, std::int64_t volume) const;
    void open_position(const Spec& spec, const std::string& symbol, int order_type, std::int64_t volume,
                       std::int64_t price, std::int64_t sl, std::int64_t tp, std::uint64_t order_ticket,
                       std::uint64_t magic, const std::string& comment, std::int64_t time_msc, int reason);
    Deal& close_position(std::size_t index, std::int64_t volume, std::int64_t price, int reason, std::uint64_t magic,
                         const std::string& comment, std::int64_t time_msc);

    M1Source& market_;
    BrokerSettings settings_;
    double point_ = kGoldPoint;  // of the priced symbols, which share the market's path
    std::vector<Spec> specs_;
    mutable std::deque<Spec> unlisted_;
    Account account_;
    std::optional<Exposure> exposure_;  // while matching, until the positions change
};

}  // namespace solvane::sim::broker
