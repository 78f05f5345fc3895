// The simulated trade server behind the simulated terminals: a hedging account with pending
// orders, positions, deals and margin, matched on the same minute price paths that the terminal's
// ticks show (see MinutePath), with the trade server's documented return codes.
//
// Matching: before answering anything about the account the server matches every minute from the
// time it has matched up to until the present server time, in path order inside each minute, so a
// group is matched the same whichever moments the program looks. A level reached along a minute's
// path fills at the level; a price that opens a minute beyond a level fills at that open.
//
// Keeping: an in-memory server lives as long as the object (replays). A kept server lives in
// `sim_broker.json` in its folder, rewritten whole after every change and reloaded whenever another
// process (or object) has rewritten it; an exclusive lock on `sim_broker.lock` is held across each
// load-change-save. A file that cannot be read is moved aside, never overwritten.
//
// Every method is safe to call from several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/market.h"
#include "terminal/mt5.h"

namespace solvane::sim {

inline constexpr const char* BROKER_STATE_FILE = "sim_broker.json";
inline constexpr const char* BROKER_LOCK_FILE = "sim_broker.lock";

// Names containing "XAU" (any case) carry the gold prices.
bool carries_gold(const std::string& symbol);

// The symbol a simulated server offers under `name`: gold (point 0.01, contract 100 oz, lots 0.01
// to 200 by 0.01) for names that carry gold, else a forex pair (point 0.00001, contract 100,000).
mt5::SymbolInfo simulated_symbol(const std::string& name, int stops_level = 0,
                                 int filling_mode = mt5::SYMBOL_FILLING_FOK | mt5::SYMBOL_FILLING_IOC);

struct BrokerSymbol {
    mt5::SymbolInfo info;
    bool priced = false;  // follows the market's prices; requests on other symbols get "No prices"
};

struct BrokerSettings {
    std::vector<BrokerSymbol> symbols;
    double opening_balance = 10000.0;  // of a new account only
    int leverage = 500;
    double stop_out_level = 50.0;  // margin level, percent
    double commission_per_lot = 0.0;  // USD per lot per side, charged on every deal
    std::int64_t login = 10000001;
    std::string currency = "USD";
};

class SimBroker {
public:
    // An in-memory server: nothing is kept after the object.
    SimBroker(std::shared_ptr<M1Source> market, BrokerSettings settings);
    // A server kept in `folder`. With `reset_account` an existing account is moved aside (never
    // deleted) and a fresh one starts. Throws std::runtime_error when the folder cannot hold it.
    SimBroker(std::shared_ptr<M1Source> market, BrokerSettings settings, std::filesystem::path folder,
              bool reset_account = false);
    ~SimBroker();
    SimBroker(const SimBroker&) = delete;
    SimBroker& operator=(const SimBroker&) = delete;

    // Each of these first matches up to `server_ms` (milliseconds since 1970 on the server clock).
    mt5::AccountInfo account_info(std::int64_t server_ms);
    mt5::OrderSendResult order_send(const mt5::TradeRequest& request, std::int64_t server_ms);
    // Ticket (or position) 0 lists everything.
    std::vector<mt5::TradeOrder> orders_get(std::uint64_t ticket, std::int64_t server_ms);
    std::vector<mt5::TradePosition> positions_get(std::uint64_t ticket, std::int64_t server_ms);
    std::vector<mt5::TradeDeal> history_deals_get(std::uint64_t position, std::int64_t server_ms);
    void catch_up(std::int64_t server_ms);

    // Holds the account (this object's lock and the folder's) for the calling thread until the
    // token goes; the calls above made meanwhile on this thread run under it, another thread's or
    // program's wait.
    std::shared_ptr<void> hold();

    // lots x contract x price / leverage, in the account currency rounded to cents; nothing for a
    // symbol the server does not offer.
    std::optional<double> order_calc_margin(int type, const std::string& symbol, double volume, double price) const;
    std::optional<mt5::SymbolInfo> symbol(const std::string& name) const;
    bool offers(const std::string& name) const;  // symbol(name) has a value
    const BrokerSettings& settings() const;
    // The file of a kept server; nothing for an in-memory one.
    std::optional<std::filesystem::path> state_file() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace solvane::sim
