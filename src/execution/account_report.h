// The paper account by hand (the solvane-account command): what the terminal's account holds
// (balance, equity, margin, pending orders, open positions, the last deals), and one trading request
// at a time sent as a trader's own (magic 0, comment "solvane-account"), with the terminal's answer.
//
//   solvane-account [--json] [--symbol NAME]
//   solvane-account buy|sell --lots L [--sl P] [--tp P]
//   solvane-account buy-limit|sell-limit|buy-stop|sell-stop --price P --lots L [--sl P] [--tp P]
//   solvane-account modify TICKET [--sl P] [--tp P]
//   solvane-account cancel TICKET
//   solvane-account close TICKET
//
// Exit status: 0 shown / request accepted (10009, 10008, 10010); 3 refused, no result, or the
// terminal could not be reached or asked; 2 bad arguments.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "core/json_form.h"
#include "terminal/mt5.h"

namespace solvane::account_report {

inline constexpr const char* TOOL_COMMENT = "solvane-account";
inline constexpr std::size_t LAST_DEALS = 20;
extern const char* const USAGE;

// What the command line asks for.
struct Command {
    enum class Kind { Show, Market, Pending, Modify, Cancel, Close };
    Kind kind = Kind::Show;
    std::string name;    // "buy", "sell-limit", "modify", ...; empty for Show
    int order_type = 0;  // Market and Pending: mt5::ORDER_TYPE_*
    std::optional<double> lots, price, sl, tp;
    std::uint64_t ticket = 0;  // Modify, Cancel, Close
    std::optional<std::string> symbol;
    bool json = false;
    bool help = false;
};

// Throws std::invalid_argument with one line saying what is wrong.
Command parse_arguments(std::span<const std::string> args);

// The account as the terminal tells it.
struct Snapshot {
    std::string symbol;                      // the trading symbol (its tick gives the server time)
    std::optional<std::int64_t> server_time; // seconds on the trade server's clock
    mt5::AccountInfo account;
    std::vector<mt5::TradeOrder> orders;
    std::vector<mt5::TradePosition> positions;
    std::vector<mt5::TradeDeal> deals;  // the last LAST_DEALS, oldest first
    std::size_t deals_total = 0;
    std::map<std::string, mt5::SymbolInfo> symbols;  // of every symbol shown (digits, volume step)
};

// Nothing when the terminal does not give the account, its orders, positions or deals.
std::optional<Snapshot> read_snapshot(const std::string& symbol);
std::string format_snapshot(const Snapshot& snapshot);
core::Json snapshot_json(const Snapshot& snapshot);

// The whole command on the installed terminal: connects (mt5::initialize and the symbol
// resolution of the program), then shows the account or sends the one request. Returns the exit
// status. Results go to `out`; messages about bad arguments or an unreachable terminal to `err`.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace solvane::account_report
