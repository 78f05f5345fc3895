#include "execution/account_report.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "core/clock.h"
#include "core/numfmt.h"
#include "core/print.h"
#include "core/text.h"
#include "execution/mt5_trading.h"
#include "terminal/config.h"
#include "terminal/mt5_data.h"

namespace solvane::account_report {

const char* const USAGE =
    "usage: solvane-account [--json] [--symbol NAME]                  show the account, orders, positions, last deals\n"
    "       solvane-account buy|sell --lots L [--sl P] [--tp P]       market order\n"
    "       solvane-account buy-limit|sell-limit|buy-stop|sell-stop --price P --lots L [--sl P] [--tp P]\n"
    "       solvane-account modify TICKET [--sl P] [--tp P]           stop-loss / take-profit of an order or position\n"
    "       solvane-account cancel TICKET                             remove a pending order\n"
    "       solvane-account close TICKET                              close a whole position at the market\n"
    "Every command takes --json (one JSON object) and, for new orders, --symbol NAME (default: the\n"
    "broker's gold symbol). Exit status: 0 accepted, 3 refused or no answer, 2 bad arguments.\n";

namespace {

using core::Json;

// ---- Arguments ----

struct CommandKind {
    const char* name;
    Command::Kind kind;
    int order_type;
};
constexpr CommandKind COMMANDS[] = {
    {"buy", Command::Kind::Market, mt5::ORDER_TYPE_BUY},
    {"sell", Command::Kind::Market, mt5::ORDER_TYPE_SELL},
    {"buy-limit", Command::Kind::Pending, mt5::ORDER_TYPE_BUY_LIMIT},
    {"sell-limit", Command::Kind::Pending, mt5::ORDER_TYPE_SELL_LIMIT},
    {"buy-stop", Command::Kind::Pending, mt5::ORDER_TYPE_BUY_STOP},
    {"sell-stop", Command::Kind::Pending, mt5::ORDER_TYPE_SELL_STOP},
    {"modify", Command::Kind::Modify, 0},
    {"cancel", Command::Kind::Cancel, 0},
    {"close", Command::Kind::Close, 0},
};

double parse_real(const std::string& flag, const std::string& text, bool zero_allowed) {
    double value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value))
        throw std::invalid_argument(flag + " needs a number, got '" + text + "'");
    if (value < 0 || (!zero_allowed && value == 0))
        throw std::invalid_argument(flag + (zero_allowed ? " must not be negative" : " must be above 0"));
    return value;
}

std::uint64_t parse_ticket(const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '#') digits.remove_prefix(1);
    std::uint64_t value = 0;
    const auto* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || ec != std::errc() || ptr != end || value == 0)
        throw std::invalid_argument("TICKET must be a whole number above 0, got '" + text + "'");
    return value;
}

// ---- Terminal calls: a thrown library error reads as no answer ----

using mt5_trading::ask;

// ---- Texts ----

std::string order_type_text(int type) {
    switch (type) {
        case mt5::ORDER_TYPE_BUY: return "buy";
        case mt5::ORDER_TYPE_SELL: return "sell";
        case mt5::ORDER_TYPE_BUY_LIMIT: return "buy limit";
        case mt5::ORDER_TYPE_SELL_LIMIT: return "sell limit";
        case mt5::ORDER_TYPE_BUY_STOP: return "buy stop";
        case mt5::ORDER_TYPE_SELL_STOP: return "sell stop";
        default: return std::to_string(type);
    }
}

std::string deal_type_text(int type) {
    switch (type) {
        case mt5::DEAL_TYPE_BUY: return "buy";
        case mt5::DEAL_TYPE_SELL: return "sell";
        case 2: return "balance";
        default: return std::to_string(type);
    }
}

std::string entry_text(int entry) {
    switch (entry) {
        case mt5::DEAL_ENTRY_IN: return "in";
        case mt5::DEAL_ENTRY_OUT: return "out";
        case mt5::DEAL_ENTRY_INOUT: return "in/out";
        case mt5::DEAL_ENTRY_OUT_BY: return "out by";
        default: return std::to_string(entry);
    }
}

std::string reason_text(int reason) {
    switch (reason) {
        case mt5::DEAL_REASON_CLIENT: return "client";
        case mt5::DEAL_REASON_MOBILE: return "mobile";
        case mt5::DEAL_REASON_WEB: return "web";
        case mt5::DEAL_REASON_EXPERT: return "expert";
        case mt5::DEAL_REASON_SL: return "sl";
        case mt5::DEAL_REASON_TP: return "tp";
        case mt5::DEAL_REASON_SO: return "stop-out";
        default: return std::to_string(reason);
    }
}

std::string retcode_text(int retcode) {
    static const std::map<int, const char*> names = {
        {10004, "requote"},           {10006, "rejected"},          {10007, "cancelled"},
        {10008, "placed"},            {10009, "done"},              {10010, "done partially"},
        {10011, "error"},             {10012, "timeout"},           {10013, "invalid request"},
        {10014, "invalid volume"},    {10015, "invalid price"},     {10016, "invalid stops"},
        {10017, "trade disabled"},    {10018, "market closed"},     {10019, "no money"},
        {10020, "price changed"},     {10021, "no quotes"},         {10022, "invalid expiration"},
        {10023, "order changed"},     {10024, "too many requests"}, {10025, "no changes"},
        {10026, "autotrading disabled by server"},                  {10027, "autotrading disabled by client"},
        {10028, "locked"},            {10029, "frozen"},            {10030, "invalid fill"},
        {10031, "no connection"},     {10032, "real accounts only"}, {10033, "pending-order limit"},
        {10034, "volume limit"},      {10035, "invalid order"},     {10036, "position closed"},
        {10038, "invalid close volume"}, {10039, "close order exists"}, {10040, "position limit"},
    };
    const auto it = names.find(retcode);
    return it == names.end() ? "unknown" : it->second;
}

bool accepted(int retcode) {
    return retcode == mt5::TRADE_RETCODE_DONE || retcode == mt5::TRADE_RETCODE_PLACED ||
           retcode == mt5::TRADE_RETCODE_DONE_PARTIAL;
}

std::string server_time_text(std::int64_t seconds) {
    return core::format_time(core::naive_from_epoch(seconds), "%Y-%m-%d %H:%M:%S");
}
std::string server_time_iso(std::int64_t seconds) { return core::iso_seconds(core::naive_from_epoch(seconds)); }

std::string money(double value) {
    const double rounded = core::round_to(value, 2);
    return core::format_fixed(rounded == 0 ? 0.0 : rounded, 2);
}
std::string signed_money(double value) {
    const std::string text = money(value);
    return value > 0 && text != "0.00" ? "+" + text : text;
}

// Decimals that show a volume step whole (0.01 -> 2, 0.001 -> 3), at least 2.
int volume_decimals(double step) {
    for (int d = 2; d < 8; ++d) {
        const double scaled = step * std::pow(10.0, d);
        if (std::fabs(scaled - std::round(scaled)) < 1e-6) return d;
    }
    return 8;
}

// A volume with the step's decimals, or every decimal it has when it is off the step (a trader must
// see the 0.013 that was asked for, not 0.01).
std::string lots_text(double volume, int decimals) {
    const std::string fixed = core::format_fixed(volume, decimals);
    return std::strtod(fixed.c_str(), nullptr) == volume ? fixed : core::format_real(volume);
}

struct SymbolFormat {
    int digits = 2;
    int volume_digits = 2;
};

SymbolFormat format_of(const std::map<std::string, mt5::SymbolInfo>& symbols, const std::string& symbol) {
    const auto it = symbols.find(symbol);
    if (it == symbols.end()) return {};
    return SymbolFormat{it->second.digits, volume_decimals(it->second.volume_step)};
}

// A price with the symbol's digits; one off that grid (a trader's typing) as it was given, so that a
// refusal shows the price that was refused.
bool on_digits(double price, int digits) { return core::round_to(price, digits) == price; }
std::string price_text(double price, int digits) {
    if (price == 0) return "-";
    return on_digits(price, digits) ? core::format_fixed(price, digits) : core::format_real(price);
}
Json price_json(double price, int digits) {
    if (price == 0) return Json(nullptr);
    return Json(on_digits(price, digits) ? core::round_to(price, digits) : price);
}

// Display width of UTF-8 text: one column per code point.
std::size_t width(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Columns separated by two blanks, indented by two; numbers right-aligned, texts left-aligned; the
// last column is not padded.
std::string table(const std::vector<std::string>& headers, const std::string& right_aligned,
                  const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths(headers.size());
    for (std::size_t c = 0; c < headers.size(); ++c) widths[c] = width(headers[c]);
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], width(row[c]));
    auto line = [&](const std::vector<std::string>& cells) {
        std::string out = " ";
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const std::string pad(widths[c] - width(cells[c]), ' ');
            const bool last = c + 1 == cells.size();
            out += " ";
            if (right_aligned[c] == 'r') out += pad + cells[c];
            else out += last ? cells[c] : cells[c] + pad;
            if (!last) out += " ";
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out + "\n";
    };
    std::string out = line(headers);
    for (const auto& row : rows) out += line(row);
    return out;
}

std::string expiry_text(const mt5::TradeOrder& order) {
    switch (order.type_time) {
        case mt5::ORDER_TIME_GTC: return "GTC";
        case mt5::ORDER_TIME_DAY: return "today";
        default: return order.time_expiration ? server_time_text(order.time_expiration) : "-";
    }
}

std::string or_dash(const std::string& text) { return text.empty() ? "-" : text; }

// ---- Requests ----

int filling_for(const std::optional<mt5::SymbolInfo>& info) {
    if (!info || (info->filling_mode & mt5::SYMBOL_FILLING_IOC)) return mt5::ORDER_FILLING_IOC;
    if (info->filling_mode & mt5::SYMBOL_FILLING_FOK) return mt5::ORDER_FILLING_FOK;
    return mt5::ORDER_FILLING_RETURN;
}

struct Prepared {
    mt5::TradeRequest request;
    std::string description;
    int digits = 2;
};

std::string stops_text(double sl, double tp, int digits) {
    std::string out;
    if (sl != 0) out += ", sl " + price_text(sl, digits);
    if (tp != 0) out += ", tp " + price_text(tp, digits);
    return out;
}

// The request of a command, or why none can be sent.
std::variant<Prepared, std::string> prepare(const Command& cmd, const std::string& symbol) {
    Prepared p;
    mt5::TradeRequest& r = p.request;
    r.magic = 0;
    r.comment = TOOL_COMMENT;
    switch (cmd.kind) {
        case Command::Kind::Market:
        case Command::Kind::Pending: {
            const auto info = ask([&] { return mt5::symbol_info(symbol); });
            if (!info) return "the terminal does not list the symbol '" + symbol + "': nothing sent";
            p.digits = info->digits;
            const int lots_digits = volume_decimals(info->volume_step);
            r.symbol = symbol;
            r.volume = *cmd.lots;
            r.type = cmd.order_type;
            r.sl = cmd.sl.value_or(0);
            r.tp = cmd.tp.value_or(0);
            r.type_filling = filling_for(info);
            const std::string head = order_type_text(r.type) + " " + lots_text(r.volume, lots_digits) + " " +
                                     symbol;
            if (cmd.kind == Command::Kind::Market) {
                const auto tick = ask([&] { return mt5::symbol_info_tick(symbol); });
                if (!tick) return "no price for " + symbol + ": nothing sent";
                const bool buy = r.type == mt5::ORDER_TYPE_BUY;
                r.action = mt5::TRADE_ACTION_DEAL;
                r.price = buy ? tick->ask : tick->bid;
                p.description = head + " at market (" + (buy ? "ask " : "bid ") + core::format_fixed(r.price, p.digits) +
                                ")" + stops_text(r.sl, r.tp, p.digits);
            } else {
                r.action = mt5::TRADE_ACTION_PENDING;
                r.price = *cmd.price;
                r.type_time = mt5::ORDER_TIME_GTC;
                p.description = head + " at " + price_text(r.price, p.digits) + stops_text(r.sl, r.tp, p.digits);
            }
            return p;
        }
        case Command::Kind::Modify: {
            const auto orders = ask([&] { return mt5::orders_get(cmd.ticket); });
            if (!orders) return std::string("the terminal did not list its orders: nothing sent");
            if (!orders->empty()) {
                const auto& order = orders->front();
                const auto info = ask([&] { return mt5::symbol_info(order.symbol); });
                p.digits = info ? info->digits : 2;
                r.action = mt5::TRADE_ACTION_MODIFY;
                r.order = cmd.ticket;
                r.price = order.price_open;
                r.sl = cmd.sl.value_or(order.sl);
                r.tp = cmd.tp.value_or(order.tp);
                r.type_time = order.type_time;
                r.type_filling = order.type_filling;
                r.expiration = order.time_expiration;
                p.description = "modify " + order_type_text(order.type) + " order #" + std::to_string(cmd.ticket) +
                                " at " + core::format_fixed(order.price_open, p.digits) + ": sl " +
                                price_text(r.sl, p.digits) + ", tp " + price_text(r.tp, p.digits);
                return p;
            }
            const auto positions = ask([&] { return mt5::positions_get(cmd.ticket); });
            if (!positions) return std::string("the terminal did not list its positions: nothing sent");
            if (positions->empty())
                return "no pending order or open position #" + std::to_string(cmd.ticket) + ": nothing sent";
            const auto& position = positions->front();
            const auto info = ask([&] { return mt5::symbol_info(position.symbol); });
            p.digits = info ? info->digits : 2;
            r.action = mt5::TRADE_ACTION_SLTP;
            r.symbol = position.symbol;
            r.position = cmd.ticket;
            r.sl = cmd.sl.value_or(position.sl);
            r.tp = cmd.tp.value_or(position.tp);
            p.description = "modify " + std::string(position.type == mt5::POSITION_TYPE_BUY ? "buy" : "sell") +
                            " position #" + std::to_string(cmd.ticket) + ": sl " + price_text(r.sl, p.digits) +
                            ", tp " + price_text(r.tp, p.digits);
            return p;
        }
        case Command::Kind::Cancel: {
            const auto positions = ask([&] { return mt5::positions_get(cmd.ticket); });
            if (positions && !positions->empty())
                return "#" + std::to_string(cmd.ticket) + " is an open position, not a pending order (use close): nothing sent";
            const auto orders = ask([&] { return mt5::orders_get(cmd.ticket); });
            if (!orders) return std::string("the terminal did not list its orders: nothing sent");
            if (orders->empty()) return "no pending order #" + std::to_string(cmd.ticket) + ": nothing sent";
            r.action = mt5::TRADE_ACTION_REMOVE;
            r.order = cmd.ticket;
            p.description = "cancel order #" + std::to_string(cmd.ticket);
            return p;
        }
        case Command::Kind::Close: {
            const auto positions = ask([&] { return mt5::positions_get(cmd.ticket); });
            if (!positions) return std::string("the terminal did not list its positions: nothing sent");
            if (positions->empty()) {
                const auto orders = ask([&] { return mt5::orders_get(cmd.ticket); });
                if (orders && !orders->empty())
                    return "#" + std::to_string(cmd.ticket) + " is a pending order, not a position (use cancel): nothing sent";
                return "no open position #" + std::to_string(cmd.ticket) + ": nothing sent";
            }
            const auto& position = positions->front();
            const auto info = ask([&] { return mt5::symbol_info(position.symbol); });
            const auto tick = ask([&] { return mt5::symbol_info_tick(position.symbol); });
            if (!tick) return "no price for " + position.symbol + ": nothing sent";
            p.digits = info ? info->digits : 2;
            const bool long_position = position.type == mt5::POSITION_TYPE_BUY;
            r.action = mt5::TRADE_ACTION_DEAL;
            r.symbol = position.symbol;
            r.volume = position.volume;
            r.type = long_position ? mt5::ORDER_TYPE_SELL : mt5::ORDER_TYPE_BUY;
            r.position = cmd.ticket;
            r.price = long_position ? tick->bid : tick->ask;
            r.type_filling = filling_for(info);
            const int lots_digits = info ? volume_decimals(info->volume_step) : 2;
            p.description = "close " + std::string(long_position ? "buy" : "sell") + " position #" +
                            std::to_string(cmd.ticket) + ": " + order_type_text(r.type) + " " +
                            lots_text(r.volume, lots_digits) + " " + r.symbol + " at market (" +
                            (long_position ? "bid " : "ask ") + core::format_fixed(r.price, p.digits) + ")";
            return p;
        }
        case Command::Kind::Show: break;
    }
    return std::string("nothing to send");
}

const char* action_text(int action) {
    switch (action) {
        case mt5::TRADE_ACTION_DEAL: return "deal";
        case mt5::TRADE_ACTION_PENDING: return "pending";
        case mt5::TRADE_ACTION_SLTP: return "sltp";
        case mt5::TRADE_ACTION_MODIFY: return "modify";
        case mt5::TRADE_ACTION_REMOVE: return "remove";
        default: return "other";
    }
}

Json request_json(const mt5::TradeRequest& r, int digits) {
    Json out = Json::object();
    out["action"] = action_text(r.action);
    if (!r.symbol.empty()) out["symbol"] = r.symbol;
    if (r.action == mt5::TRADE_ACTION_DEAL || r.action == mt5::TRADE_ACTION_PENDING) {
        out["type"] = order_type_text(r.type);
        out["volume"] = r.volume;
        out["price"] = price_json(r.price, digits);
    }
    if (r.action == mt5::TRADE_ACTION_MODIFY) out["price"] = price_json(r.price, digits);
    if (r.action != mt5::TRADE_ACTION_REMOVE) {
        out["sl"] = price_json(r.sl, digits);
        out["tp"] = price_json(r.tp, digits);
    }
    if (r.order) out["order"] = r.order;
    if (r.position) out["position"] = r.position;
    out["magic"] = r.magic;
    out["comment"] = r.comment;
    return out;
}

std::string answer_text(const std::optional<mt5::OrderSendResult>& result, const Prepared& p,
                        const std::string& failure) {
    if (!result) return "no result: " + (failure.empty() ? std::string("the terminal gave no answer") : failure);
    const auto& r = *result;
    std::string out = (accepted(r.retcode) ? "accepted: " : "refused: ") + std::to_string(r.retcode) + " " +
                      retcode_text(r.retcode);
    if (!r.comment.empty()) out += " (" + r.comment + ")";
    if (!accepted(r.retcode)) return out;
    if (r.order) out += ", order #" + std::to_string(r.order);
    if (r.deal) out += ", deal #" + std::to_string(r.deal);
    if (r.deal && r.volume > 0 && r.price > 0)
        out += ": " + core::format_real(r.volume) + " at " + core::format_fixed(r.price, p.digits);
    return out;
}

Json answer_json(const Command& cmd, const Prepared* p, const std::optional<mt5::OrderSendResult>& result,
                 const std::string& error) {
    Json out = Json::object();
    out["command"] = cmd.name;
    out["request"] = p ? request_json(p->request, p->digits) : Json(nullptr);
    out["sent"] = p != nullptr;
    out["accepted"] = result && accepted(result->retcode);
    out["retcode"] = result ? Json(result->retcode) : Json(nullptr);
    out["retcode_text"] = result ? Json(retcode_text(result->retcode)) : Json(nullptr);
    out["comment"] = result ? Json(result->comment) : Json(nullptr);
    out["order"] = result && result->order ? Json(result->order) : Json(nullptr);
    out["deal"] = result && result->deal ? Json(result->deal) : Json(nullptr);
    out["volume"] = result && result->volume > 0 ? Json(result->volume) : Json(nullptr);
    out["price"] = result && result->price > 0 ? price_json(result->price, p ? p->digits : 2) : Json(nullptr);
    out["error"] = error.empty() ? Json(nullptr) : Json(error);
    return out;
}

// Messages the program's own connection step prints go where the tool's messages go.
class StreamSink final : public core::PrintSink {
public:
    explicit StreamSink(std::ostream& out) : out_(out) {}
    void write(std::string_view text) override { out_ << text; }

private:
    std::ostream& out_;
};

}  // namespace

Command parse_arguments(std::span<const std::string> args) {
    Command cmd;
    std::vector<std::string> positional;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            cmd.help = true;
            return cmd;
        }
        if (arg == "--json") {
            cmd.json = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            positional.push_back(arg);
            continue;
        }
        if (arg != "--symbol" && arg != "--lots" && arg != "--price" && arg != "--sl" && arg != "--tp")
            throw std::invalid_argument("unknown option '" + arg + "'");
        if (i + 1 >= args.size()) throw std::invalid_argument(arg + " needs a value");
        if (!seen.insert(arg).second) throw std::invalid_argument(arg + " is given twice");
        const std::string& value = args[++i];
        if (arg == "--symbol") {
            if (value.empty()) throw std::invalid_argument("--symbol needs a name");
            cmd.symbol = value;
        } else if (arg == "--lots") {
            cmd.lots = parse_real(arg, value, false);
        } else if (arg == "--price") {
            cmd.price = parse_real(arg, value, false);
        } else if (arg == "--sl") {
            cmd.sl = parse_real(arg, value, true);
        } else {
            cmd.tp = parse_real(arg, value, true);
        }
    }
    if (positional.empty()) {
        if (cmd.lots || cmd.price || cmd.sl || cmd.tp)
            throw std::invalid_argument("--lots, --price, --sl and --tp need a command (buy, sell-limit, modify, ...)");
        return cmd;
    }
    const auto* found = std::find_if(std::begin(COMMANDS), std::end(COMMANDS),
                                     [&](const CommandKind& c) { return positional.front() == c.name; });
    if (found == std::end(COMMANDS)) throw std::invalid_argument("unknown command '" + positional.front() + "'");
    cmd.name = found->name;
    cmd.kind = found->kind;
    cmd.order_type = found->order_type;
    const bool takes_ticket =
        cmd.kind == Command::Kind::Modify || cmd.kind == Command::Kind::Cancel || cmd.kind == Command::Kind::Close;
    const std::size_t wanted = takes_ticket ? 2 : 1;
    if (positional.size() < wanted) throw std::invalid_argument(cmd.name + " needs a TICKET");
    if (positional.size() > wanted) throw std::invalid_argument("unexpected argument '" + positional[wanted] + "'");
    if (takes_ticket) cmd.ticket = parse_ticket(positional[1]);

    auto refuse = [&](bool given, const char* flag) {
        if (given) throw std::invalid_argument(std::string(flag) + " does not apply to " + cmd.name);
    };
    switch (cmd.kind) {
        case Command::Kind::Market:
            refuse(cmd.price.has_value(), "--price");
            if (!cmd.lots) throw std::invalid_argument(cmd.name + " needs --lots");
            break;
        case Command::Kind::Pending:
            if (!cmd.price) throw std::invalid_argument(cmd.name + " needs --price");
            if (!cmd.lots) throw std::invalid_argument(cmd.name + " needs --lots");
            break;
        case Command::Kind::Modify:
            refuse(cmd.lots.has_value(), "--lots");
            refuse(cmd.price.has_value(), "--price");
            refuse(cmd.symbol.has_value(), "--symbol");
            if (!cmd.sl && !cmd.tp) throw std::invalid_argument("modify needs --sl or --tp (0 removes one)");
            break;
        case Command::Kind::Cancel:
        case Command::Kind::Close:
            refuse(cmd.lots.has_value(), "--lots");
            refuse(cmd.price.has_value(), "--price");
            refuse(cmd.sl.has_value(), "--sl");
            refuse(cmd.tp.has_value(), "--tp");
            refuse(cmd.symbol.has_value(), "--symbol");
            break;
        case Command::Kind::Show: break;
    }
    return cmd;
}

std::optional<Snapshot> read_snapshot(const std::string& symbol) {
    Snapshot s;
    s.symbol = symbol;
    const auto account = ask([] { return mt5::account_info(); });
    const auto orders = ask([] { return mt5::orders_get(0); });
    const auto positions = ask([] { return mt5::positions_get(0); });
    auto deals = ask([] { return mt5::history_deals_get(0); });
    if (!account || !orders || !positions || !deals) return std::nullopt;
    s.account = *account;
    s.orders = *orders;
    s.positions = *positions;
    std::stable_sort(deals->begin(), deals->end(), [](const mt5::TradeDeal& a, const mt5::TradeDeal& b) {
        return a.time != b.time ? a.time < b.time : a.time_msc < b.time_msc;
    });
    s.deals_total = deals->size();
    const std::size_t first = deals->size() > LAST_DEALS ? deals->size() - LAST_DEALS : 0;
    s.deals.assign(deals->begin() + static_cast<std::ptrdiff_t>(first), deals->end());
    if (const auto tick = ask([&] { return mt5::symbol_info_tick(symbol); })) s.server_time = tick->time;

    std::set<std::string> names{symbol};
    for (const auto& o : s.orders) names.insert(o.symbol);
    for (const auto& p : s.positions) names.insert(p.symbol);
    for (const auto& d : s.deals)
        if (!d.symbol.empty()) names.insert(d.symbol);
    for (const auto& name : names)
        if (const auto info = ask([&] { return mt5::symbol_info(name); })) s.symbols[name] = *info;
    return s;
}

std::string format_snapshot(const Snapshot& s) {
    const auto& a = s.account;
    std::string out = "Account " + std::to_string(a.login) + "  " + or_dash(a.currency) + "  leverage 1:" +
                      std::to_string(a.leverage) + "  |  " + s.symbol + "  |  server time " +
                      (s.server_time ? server_time_text(*s.server_time) : std::string("unknown")) + "\n\n";
    const std::vector<std::pair<std::string, std::string>> figures = {
        {"Balance", money(a.balance)},
        {"Equity", money(a.equity)},
        {"Floating P/L", signed_money(a.profit)},
        {"Margin", money(a.margin)},
        {"Free margin", money(a.margin_free)},
        {"Margin level", a.margin > 0 ? core::format_fixed(a.margin_level, 2) + "%" : std::string("-")},
    };
    // Figures aligned on their last digit; a percent sign hangs after it.
    auto digits_width = [](const std::string& value) { return value.size() - (value.back() == '%' ? 1 : 0); };
    std::size_t value_width = 0;
    for (const auto& [label, value] : figures) value_width = std::max(value_width, digits_width(value));
    for (const auto& [label, value] : figures)
        out += "  " + label + std::string(14 - label.size(), ' ') +
               std::string(value_width - digits_width(value), ' ') + value + "\n";

    out += "\nPending orders: " + std::to_string(s.orders.size()) + "\n";
    if (!s.orders.empty()) {
        std::vector<std::vector<std::string>> rows;
        for (const auto& o : s.orders) {
            const auto f = format_of(s.symbols, o.symbol);
            rows.push_back({std::to_string(o.ticket), server_time_text(o.time_setup), order_type_text(o.type),
                            lots_text(o.volume_current, f.volume_digits), o.symbol,
                            price_text(o.price_open, f.digits), price_text(o.sl, f.digits), price_text(o.tp, f.digits),
                            expiry_text(o), or_dash(o.comment)});
        }
        out += table({"Ticket", "Placed", "Type", "Volume", "Symbol", "Price", "SL", "TP", "Expires", "Comment"},
                     "rllrlrrrll", rows);
    }

    out += "\nOpen positions: " + std::to_string(s.positions.size()) + "\n";
    if (!s.positions.empty()) {
        std::vector<std::vector<std::string>> rows;
        for (const auto& p : s.positions) {
            const auto f = format_of(s.symbols, p.symbol);
            rows.push_back({std::to_string(p.ticket), server_time_text(p.time),
                            p.type == mt5::POSITION_TYPE_BUY ? "buy" : "sell",
                            lots_text(p.volume, f.volume_digits), p.symbol, price_text(p.price_open, f.digits),
                            price_text(p.sl, f.digits), price_text(p.tp, f.digits),
                            price_text(p.price_current, f.digits), signed_money(p.profit), or_dash(p.comment)});
        }
        out += table({"Ticket", "Opened", "Type", "Volume", "Symbol", "Open", "SL", "TP", "Price", "Profit", "Comment"},
                     "rllrlrrrrrl", rows);
    }

    out += "\nLast deals: " + std::to_string(s.deals.size()) + " of " + std::to_string(s.deals_total) + "\n";
    if (!s.deals.empty()) {
        std::vector<std::vector<std::string>> rows;
        for (const auto& d : s.deals) {
            const auto f = format_of(s.symbols, d.symbol);
            const bool trade = d.type == mt5::DEAL_TYPE_BUY || d.type == mt5::DEAL_TYPE_SELL;
            rows.push_back({server_time_text(d.time), std::to_string(d.ticket),
                            d.order ? std::to_string(d.order) : "-", d.position_id ? std::to_string(d.position_id) : "-",
                            deal_type_text(d.type), trade ? entry_text(d.entry) : "-",
                            trade ? lots_text(d.volume, f.volume_digits) : "-", or_dash(d.symbol),
                            trade ? price_text(d.price, f.digits) : "-", signed_money(d.profit),
                            trade ? reason_text(d.reason) : "-", or_dash(d.comment)});
        }
        out += table({"Time", "Deal", "Order", "Position", "Type", "Entry", "Volume", "Symbol", "Price", "Profit",
                      "Reason", "Comment"},
                     "lrrrllrlrrll", rows);
    }
    return out;
}

Json snapshot_json(const Snapshot& s) {
    const auto& a = s.account;
    Json out = Json::object();
    out["symbol"] = s.symbol;
    out["server_time"] = s.server_time ? Json(server_time_iso(*s.server_time)) : Json(nullptr);
    Json account = Json::object();
    account["login"] = a.login;
    account["currency"] = a.currency;
    account["leverage"] = a.leverage;
    account["balance"] = core::round_to(a.balance, 2);
    account["equity"] = core::round_to(a.equity, 2);
    account["profit"] = core::round_to(a.profit, 2);
    account["margin"] = core::round_to(a.margin, 2);
    account["margin_free"] = core::round_to(a.margin_free, 2);
    account["margin_level"] = a.margin > 0 ? Json(core::round_to(a.margin_level, 2)) : Json(nullptr);
    out["account"] = account;

    Json orders = Json::array();
    for (const auto& o : s.orders) {
        const auto f = format_of(s.symbols, o.symbol);
        Json j = Json::object();
        j["ticket"] = o.ticket;
        j["time_setup"] = server_time_iso(o.time_setup);
        j["type"] = order_type_text(o.type);
        j["symbol"] = o.symbol;
        j["volume"] = o.volume_current;
        j["price_open"] = price_json(o.price_open, f.digits);
        j["sl"] = price_json(o.sl, f.digits);
        j["tp"] = price_json(o.tp, f.digits);
        j["expiration"] = o.type_time == mt5::ORDER_TIME_GTC || !o.time_expiration
                              ? Json(nullptr)
                              : Json(server_time_iso(o.time_expiration));
        j["magic"] = o.magic;
        j["comment"] = o.comment;
        orders.push_back(std::move(j));
    }
    out["orders"] = orders;

    Json positions = Json::array();
    for (const auto& p : s.positions) {
        const auto f = format_of(s.symbols, p.symbol);
        Json j = Json::object();
        j["ticket"] = p.ticket;
        j["time"] = server_time_iso(p.time);
        j["type"] = p.type == mt5::POSITION_TYPE_BUY ? "buy" : "sell";
        j["symbol"] = p.symbol;
        j["volume"] = p.volume;
        j["price_open"] = price_json(p.price_open, f.digits);
        j["sl"] = price_json(p.sl, f.digits);
        j["tp"] = price_json(p.tp, f.digits);
        j["price_current"] = price_json(p.price_current, f.digits);
        j["profit"] = core::round_to(p.profit, 2);
        j["magic"] = p.magic;
        j["comment"] = p.comment;
        positions.push_back(std::move(j));
    }
    out["positions"] = positions;

    Json deals = Json::array();
    for (const auto& d : s.deals) {
        const auto f = format_of(s.symbols, d.symbol);
        Json j = Json::object();
        j["ticket"] = d.ticket;
        j["time"] = server_time_iso(d.time);
        j["order"] = d.order;
        j["position_id"] = d.position_id;
        j["type"] = deal_type_text(d.type);
        j["entry"] = entry_text(d.entry);
        j["symbol"] = d.symbol;
        j["volume"] = d.volume;
        j["price"] = price_json(d.price, f.digits);
        j["profit"] = core::round_to(d.profit, 2);
        j["commission"] = core::round_to(d.commission, 2);
        j["swap"] = core::round_to(d.swap, 2);
        j["reason"] = reason_text(d.reason);
        j["magic"] = d.magic;
        j["comment"] = d.comment;
        deals.push_back(std::move(j));
    }
    out["deals"] = deals;
    out["deals_total"] = s.deals_total;
    return out;
}

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    Command cmd;
    try {
        cmd = parse_arguments(args);
    } catch (const std::invalid_argument& e) {
        err << "solvane-account: " << e.what() << "\n" << USAGE;
        return 2;
    }
    if (cmd.help) {
        out << USAGE;
        return 0;
    }

    // What the program's own steps print (the connection, an account file set aside) is a notice:
    // standard output holds the answer alone.
    core::ScopedPrintSink to_err(std::make_shared<StreamSink>(err));
    bool connected = false;
    {
        try {
            connected = mt5_data::connect_mt5();
        } catch (const std::exception&) {
            connected = false;
        }
    }
    if (!connected) {
        err << "solvane-account: the terminal cannot be reached\n";
        return 3;
    }
    const std::string symbol = cmd.symbol.value_or(config::SYMBOL.get());

    if (cmd.kind == Command::Kind::Show) {
        const auto snapshot = read_snapshot(symbol);
        if (!snapshot) {
            err << "solvane-account: the terminal did not give the account, its orders, positions or deals\n";
            return 3;
        }
        out << (cmd.json ? core::json_inline(snapshot_json(*snapshot)) + "\n" : format_snapshot(*snapshot));
        return 0;
    }

    // What the request is built from (a position's other level, for one) is read under the same hold
    // of the account as the request is sent, so that two tools at once never undo each other.
    std::shared_ptr<void> held;
    try {
        held = mt5::hold_account();
    } catch (const std::exception& e) {
        err << "solvane-account: cannot hold the account: " << core::valid_utf8(e.what()) << "\n";
        return 3;
    }
    const auto prepared = prepare(cmd, symbol);
    if (const auto* error = std::get_if<std::string>(&prepared)) {
        if (cmd.json) out << core::json_inline(answer_json(cmd, nullptr, std::nullopt, *error)) << "\n";
        else err << "solvane-account: " << *error << "\n";
        return 3;
    }
    const auto& p = std::get<Prepared>(prepared);
    // A request that failed on the way (the account could not be written: a full disk) says why.
    std::optional<mt5::OrderSendResult> result;
    std::string failure;
    try {
        result = mt5::order_send(p.request);
    } catch (const std::exception& e) {
        failure = core::valid_utf8(e.what());
    } catch (...) {
        failure.clear();
    }
    if (cmd.json) {
        out << core::json_inline(answer_json(cmd, &p, result, failure)) << "\n";
    } else {
        out << p.description << "\n" << answer_text(result, p, failure) << "\n";
    }
    return result && accepted(result->retcode) ? 0 : 3;
}

}  // namespace solvane::account_report
