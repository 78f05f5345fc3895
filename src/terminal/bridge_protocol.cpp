/*
 * Turns the bridge's messages into JSON lines and back, and answers a request line by calling a
 * terminal. serve_line() parses the line, reads id, op and args, and hands them to
 * serve_request(), which checks the arguments, makes the call and wraps the outcome with
 * answer_json() or error_json(). The get() overloads do the typed reading of the records, and a
 * mismatch surfaces as a ProtocolError, which serve_line() turns into an error answer. Nothing is
 * remembered between lines except by the terminal itself.
 */
#include "terminal/bridge_protocol.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace solvane::bridge_protocol {
namespace {

// The deepest nesting of the text, counted outside strings, before anything is parsed.
void check_depth(std::string_view text) {
    // Brackets inside strings do not count: {"a":"[["} has depth 1. Surplus closing brackets can
    // take the count below 0, which does no harm here because the parser refuses such text
    // afterwards.
    int depth = 0;
    bool in_string = false, escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '{' || c == '[') {
            if (++depth > MAX_DEPTH) throw ProtocolError("nested deeper than " + std::to_string(MAX_DEPTH) + " levels");
        } else if (c == '}' || c == ']') --depth;
    }
}

// The result refers into `object`, so it must not outlive it. Members nobody asks for are ignored,
// which means extra fields in a message are accepted.
const Json& field(const Json& object, const char* name) {
    if (!object.is_object()) throw ProtocolError(std::string("expected an object holding '") + name + "'");
    const auto it = object.find(name);
    if (it == object.end()) throw ProtocolError(std::string("missing field '") + name + "'");
    return *it;
}

// Being noreturn, it lets the readers below use a value right after their check without a return
// of their own. `expected` completes the sentence "field 'x' is not ...".
[[noreturn]] void wrong(const char* name, const char* expected) {
    throw ProtocolError(std::string("field '") + name + "' is not " + expected);
}

void get(const Json& o, const char* name, bool& out) {
    const Json& v = field(o, name);
    if (!v.is_boolean()) wrong(name, "true or false");
    out = v.get<bool>();
}
void get(const Json& o, const char* name, double& out) {
    const Json& v = field(o, name);
    // A whole number is accepted too, so 1 and 1.0 both read as 1.0.
    if (!v.is_number()) wrong(name, "a number");
    out = v.get<double>();
}
void get(const Json& o, const char* name, std::string& out) {
    const Json& v = field(o, name);
    if (!v.is_string()) wrong(name, "a text");
    out = v.get<std::string>();
}
void get(const Json& o, const char* name, std::uint64_t& out) {
    const Json& v = field(o, name);
    // The parser stores whole numbers of 0 or more as unsigned and negative ones as signed, while
    // a Json built from a signed int in code stays signed even when positive. Both forms have to
    // be accepted. A number written as 5.0 is floating point and is refused.
    if (v.is_number_unsigned()) out = v.get<std::uint64_t>();
    else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) out = static_cast<std::uint64_t>(v.get<std::int64_t>());
    else wrong(name, "a whole number, 0 or more");
}
void get(const Json& o, const char* name, std::int64_t& out) {
    const Json& v = field(o, name);
    if (v.is_number_unsigned()) {
        // Compared as unsigned before the cast: 9223372036854775808 is one above the largest int64
        // and would otherwise turn negative.
        if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            wrong(name, "a whole number in range");
        out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) out = v.get<std::int64_t>();
    else wrong(name, "a whole number");
}
void get(const Json& o, const char* name, int& out) {
    std::int64_t wide = 0;
    get(o, name, wide);
    // Read wide first so that the narrowing can be checked: 2147483648 is refused instead of
    // wrapping to a negative int.
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) wrong(name, "a whole number in range");
    out = static_cast<int>(wide);
}

template <typename T>
Json list_json(const std::vector<T>& items) {
    // Starts as an array, so an empty vector becomes [] and not null, which list_from() would
    // refuse.
    Json out = Json::array();
    for (const auto& item : items) out.push_back(to_json(item));
    return out;
}

template <typename T>
std::vector<T> list_from(const Json& value) {
    if (!value.is_array()) throw ProtocolError("expected a list");
    std::vector<T> out;
    out.reserve(value.size());
    // One bad item throws and fails the whole list; no partial list is returned.
    for (const auto& item : value) out.push_back(from_json<T>(item));
    return out;
}

}  // namespace

Json parse_line(std::string_view line) {
    // Has to come before the parse, so that text nested too deeply is refused before any value is
    // built from it.
    check_depth(line);
    Json value;
    try {
        value = Json::parse(line.begin(), line.end());
    } catch (const Json::exception& e) {
        // Library exceptions become ProtocolError, so callers have one type to catch for a line
        // that is not a message.
        throw ProtocolError(std::string("not JSON: ") + e.what());
    }
    // Valid JSON such as 5 or [1] is refused here, since every message is an object.
    if (!value.is_object()) throw ProtocolError("not a JSON object");
    return value;
}

std::string to_line(const Json& message) {
    // An indent of -1 keeps the dump on one line, and line breaks inside strings are escaped, so
    // the final newline is the only one and marks the end of the message. Bytes that are not valid
    // UTF-8 are replaced; the default handler would throw.
    return message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// ---- Hello -----------------------------------------------------------------------------------

Json hello_json(const Hello& h) {
    return Json{{"type", "hello"},       {"key", h.key},         {"advisor", h.advisor}, {"version", h.version},
                {"protocol", h.protocol}, {"account", h.account}, {"server", h.server}};
}

Hello hello_from_json(const Json& m) {
    std::string type;
    get(m, "type", type);
    // Looked at before the other fields, so a different kind of message is reported as such and
    // not as a hello with a missing key.
    if (type != "hello") throw ProtocolError("expected a hello");
    Hello h;
    get(m, "key", h.key);
    get(m, "advisor", h.advisor);
    get(m, "version", h.version);
    get(m, "protocol", h.protocol);
    get(m, "account", h.account);
    get(m, "server", h.server);
    return h;
}

Json welcome_json() { return Json{{"type", "welcome"}, {"protocol", PROTOCOL_VERSION}}; }

bool same_key(std::string_view a, std::string_view b) {
    // Every byte of the longer key is looked at whatever the contents, so the time tells nothing
    // about where the keys differ.
    const std::size_t n = std::max(a.size(), b.size());
    // Unequal lengths count as a difference from the start. Without this, a key and the same key
    // followed by a zero byte would match, because the shorter one is padded with zeros below.
    unsigned difference = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        // Bits are only ever added, so one differing byte anywhere keeps the result above 0 to the
        // end.
        difference |= static_cast<unsigned>(x ^ y);
    }
    return difference == 0;
}

// ---- Records ---------------------------------------------------------------------------------

Json to_json(const mt5::TerminalInfo& v) {
    // Each to_json() has a from_json() that reads the same names. A field added to one must be
    // added to the other: the reader requires every field it names and throws when one is missing.
    return Json{{"connected", v.connected}, {"trade_allowed", v.trade_allowed}, {"path", v.path}, {"name", v.name}};
}
template <>
mt5::TerminalInfo from_json<mt5::TerminalInfo>(const Json& j) {
    // Filled as a local and returned only when every field was read, so a throw halfway leaves the
    // caller without a half-filled record. The same holds for the records below.
    mt5::TerminalInfo v;
    get(j, "connected", v.connected);
    get(j, "trade_allowed", v.trade_allowed);
    get(j, "path", v.path);
    get(j, "name", v.name);
    return v;
}

Json to_json(const mt5::AccountInfo& v) {
    return Json{{"login", v.login},           {"balance", v.balance},         {"equity", v.equity},
                {"margin", v.margin},         {"margin_free", v.margin_free}, {"leverage", v.leverage},
                {"currency", v.currency},     {"profit", v.profit},           {"margin_level", v.margin_level},
                {"margin_mode", v.margin_mode}, {"margin_so_so", v.margin_so_so}};
}
template <>
mt5::AccountInfo from_json<mt5::AccountInfo>(const Json& j) {
    mt5::AccountInfo v;
    get(j, "login", v.login);
    get(j, "balance", v.balance);
    get(j, "equity", v.equity);
    get(j, "margin", v.margin);
    get(j, "margin_free", v.margin_free);
    get(j, "leverage", v.leverage);
    get(j, "currency", v.currency);
    get(j, "profit", v.profit);
    get(j, "margin_level", v.margin_level);
    get(j, "margin_mode", v.margin_mode);
    get(j, "margin_so_so", v.margin_so_so);
    return v;
}

Json to_json(const mt5::SymbolInfo& v) {
    return Json{{"name", v.name},
                {"point", v.point},
                {"digits", v.digits},
                {"volume_min", v.volume_min},
                {"volume_max", v.volume_max},
                {"volume_step", v.volume_step},
                {"trade_contract_size", v.trade_contract_size},
                {"filling_mode", v.filling_mode},
                {"trade_stops_level", v.trade_stops_level}};
}
template <>
mt5::SymbolInfo from_json<mt5::SymbolInfo>(const Json& j) {
    mt5::SymbolInfo v;
    get(j, "name", v.name);
    get(j, "point", v.point);
    get(j, "digits", v.digits);
    get(j, "volume_min", v.volume_min);
    get(j, "volume_max", v.volume_max);
    get(j, "volume_step", v.volume_step);
    get(j, "trade_contract_size", v.trade_contract_size);
    get(j, "filling_mode", v.filling_mode);
    get(j, "trade_stops_level", v.trade_stops_level);
    return v;
}

Json to_json(const mt5::Tick& v) {
    // A price that is not finite is written as null in the line, and the reader then refuses it as
    // not a number.
    return Json{{"time", v.time}, {"bid", v.bid}, {"ask", v.ask}, {"last", v.last}, {"time_msc", v.time_msc}};
}
template <>
mt5::Tick from_json<mt5::Tick>(const Json& j) {
    mt5::Tick v;
    get(j, "time", v.time);
    get(j, "bid", v.bid);
    get(j, "ask", v.ask);
    get(j, "last", v.last);
    get(j, "time_msc", v.time_msc);
    return v;
}

Json to_json(const mt5::Rate& v) {
    return Json{{"time", v.time},   {"open", v.open},   {"high", v.high},
                {"low", v.low},     {"close", v.close}, {"tick_volume", v.tick_volume},
                {"spread", v.spread}, {"real_volume", v.real_volume}};
}
template <>
mt5::Rate from_json<mt5::Rate>(const Json& j) {
    mt5::Rate v;
    // The spread goes through an int, so the type and range checks of the int reader apply before
    // it is stored in the record.
    int spread = 0;
    get(j, "time", v.time);
    get(j, "open", v.open);
    get(j, "high", v.high);
    get(j, "low", v.low);
    get(j, "close", v.close);
    get(j, "tick_volume", v.tick_volume);
    get(j, "spread", spread);
    get(j, "real_volume", v.real_volume);
    v.spread = spread;
    return v;
}

Json to_json(const mt5::TradeRequest& v) {
    return Json{{"action", v.action},         {"symbol", v.symbol},     {"volume", v.volume},
                {"type", v.type},             {"price", v.price},       {"sl", v.sl},
                {"tp", v.tp},                 {"deviation", v.deviation}, {"magic", v.magic},
                {"comment", v.comment},       {"type_time", v.type_time}, {"type_filling", v.type_filling},
                {"expiration", v.expiration}, {"order", v.order},       {"position", v.position}};
}
template <>
mt5::TradeRequest from_json<mt5::TradeRequest>(const Json& j) {
    // Only presence and type are checked here; the accepted values are checked by trade_request().
    // Every field is required, even one the action does not use: a request without 'tp' fails with
    // "missing field 'tp'".
    mt5::TradeRequest v;
    get(j, "action", v.action);
    get(j, "symbol", v.symbol);
    get(j, "volume", v.volume);
    get(j, "type", v.type);
    get(j, "price", v.price);
    get(j, "sl", v.sl);
    get(j, "tp", v.tp);
    get(j, "deviation", v.deviation);
    get(j, "magic", v.magic);
    get(j, "comment", v.comment);
    get(j, "type_time", v.type_time);
    get(j, "type_filling", v.type_filling);
    get(j, "expiration", v.expiration);
    get(j, "order", v.order);
    get(j, "position", v.position);
    return v;
}

Json to_json(const mt5::OrderSendResult& v) {
    return Json{{"retcode", v.retcode}, {"deal", v.deal}, {"order", v.order}, {"volume", v.volume},
                {"price", v.price},     {"bid", v.bid},   {"ask", v.ask},     {"comment", v.comment}};
}
template <>
mt5::OrderSendResult from_json<mt5::OrderSendResult>(const Json& j) {
    mt5::OrderSendResult v;
    get(j, "retcode", v.retcode);
    get(j, "deal", v.deal);
    get(j, "order", v.order);
    get(j, "volume", v.volume);
    get(j, "price", v.price);
    get(j, "bid", v.bid);
    get(j, "ask", v.ask);
    get(j, "comment", v.comment);
    return v;
}

Json to_json(const mt5::TradeOrder& v) {
    return Json{{"ticket", v.ticket},
                {"symbol", v.symbol},
                {"type", v.type},
                {"volume_initial", v.volume_initial},
                {"volume_current", v.volume_current},
                {"price_open", v.price_open},
                {"sl", v.sl},
                {"tp", v.tp},
                {"type_time", v.type_time},
                {"type_filling", v.type_filling},
                {"time_setup", v.time_setup},
                {"time_expiration", v.time_expiration},
                {"magic", v.magic},
                {"comment", v.comment}};
}
template <>
mt5::TradeOrder from_json<mt5::TradeOrder>(const Json& j) {
    mt5::TradeOrder v;
    get(j, "ticket", v.ticket);
    get(j, "symbol", v.symbol);
    get(j, "type", v.type);
    get(j, "volume_initial", v.volume_initial);
    get(j, "volume_current", v.volume_current);
    get(j, "price_open", v.price_open);
    get(j, "sl", v.sl);
    get(j, "tp", v.tp);
    get(j, "type_time", v.type_time);
    get(j, "type_filling", v.type_filling);
    get(j, "time_setup", v.time_setup);
    get(j, "time_expiration", v.time_expiration);
    get(j, "magic", v.magic);
    get(j, "comment", v.comment);
    return v;
}

Json to_json(const mt5::TradePosition& v) {
    return Json{{"ticket", v.ticket},         {"symbol", v.symbol}, {"type", v.type},
                {"volume", v.volume},         {"price_open", v.price_open}, {"sl", v.sl},
                {"tp", v.tp},                 {"price_current", v.price_current}, {"profit", v.profit},
                {"time", v.time},             {"magic", v.magic},   {"comment", v.comment}};
}
template <>
mt5::TradePosition from_json<mt5::TradePosition>(const Json& j) {
    mt5::TradePosition v;
    get(j, "ticket", v.ticket);
    get(j, "symbol", v.symbol);
    get(j, "type", v.type);
    get(j, "volume", v.volume);
    get(j, "price_open", v.price_open);
    get(j, "sl", v.sl);
    get(j, "tp", v.tp);
    get(j, "price_current", v.price_current);
    get(j, "profit", v.profit);
    get(j, "time", v.time);
    get(j, "magic", v.magic);
    get(j, "comment", v.comment);
    return v;
}

Json to_json(const mt5::TradeDeal& v) {
    return Json{{"ticket", v.ticket},   {"order", v.order},   {"position_id", v.position_id},
                {"symbol", v.symbol},   {"type", v.type},     {"entry", v.entry},
                {"reason", v.reason},   {"volume", v.volume}, {"price", v.price},
                {"profit", v.profit},   {"time", v.time},     {"magic", v.magic},
                {"comment", v.comment}, {"time_msc", v.time_msc}, {"commission", v.commission},
                {"swap", v.swap},       {"sl", v.sl},         {"tp", v.tp}};
}
template <>
mt5::TradeDeal from_json<mt5::TradeDeal>(const Json& j) {
    // The reading order affects only which error is reported when several fields are bad, since
    // the first one throws.
    mt5::TradeDeal v;
    get(j, "ticket", v.ticket);
    get(j, "order", v.order);
    get(j, "position_id", v.position_id);
    get(j, "symbol", v.symbol);
    get(j, "type", v.type);
    get(j, "entry", v.entry);
    get(j, "reason", v.reason);
    get(j, "volume", v.volume);
    get(j, "price", v.price);
    get(j, "profit", v.profit);
    get(j, "time", v.time);
    get(j, "magic", v.magic);
    get(j, "comment", v.comment);
    get(j, "time_msc", v.time_msc);
    get(j, "commission", v.commission);
    get(j, "swap", v.swap);
    get(j, "sl", v.sl);
    get(j, "tp", v.tp);
    return v;
}

// The list forms let a caller write from_json<T> for a list result just as for a single record;
// the items are read by the record readers above.
template <>
std::vector<mt5::SymbolInfo> from_json<std::vector<mt5::SymbolInfo>>(const Json& j) { return list_from<mt5::SymbolInfo>(j); }
template <>
std::vector<mt5::Rate> from_json<std::vector<mt5::Rate>>(const Json& j) { return list_from<mt5::Rate>(j); }
template <>
std::vector<mt5::TradeOrder> from_json<std::vector<mt5::TradeOrder>>(const Json& j) { return list_from<mt5::TradeOrder>(j); }
template <>
std::vector<mt5::TradePosition> from_json<std::vector<mt5::TradePosition>>(const Json& j) {
    return list_from<mt5::TradePosition>(j);
}
template <>
std::vector<mt5::TradeDeal> from_json<std::vector<mt5::TradeDeal>>(const Json& j) { return list_from<mt5::TradeDeal>(j); }
template <>
double from_json<double>(const Json& j) {
    // For results that are a bare value and not an object, such as the margin answered by
    // order_calc_margin.
    if (!j.is_number()) throw ProtocolError("expected a number");
    return j.get<double>();
}
template <>
bool from_json<bool>(const Json& j) {
    if (!j.is_boolean()) throw ProtocolError("expected true or false");
    return j.get<bool>();
}

// ---- Requests and answers --------------------------------------------------------------------

Json request_json(std::uint64_t id, std::string_view op, Json args) {
    return Json{{"id", id}, {"op", std::string(op)}, {"args", std::move(args)}};
}

Json answer_json(const Json& id, Json result) { return Json{{"id", id}, {"ok", true}, {"result", std::move(result)}}; }

Json error_json(const Json& id, int code, std::string_view text) {
    // The id may be null, for a request whose own id could not be read. The flag 'ok' tells the
    // two shapes apart: 'result' is present when it is true, 'error' when it is false.
    return Json{{"id", id}, {"ok", false}, {"error", Json{{"code", code}, {"text", std::string(text)}}}};
}

namespace {

template <typename T>
Json optional_answer(const Json& id, const std::optional<T>& value, const char* nothing) {
    // An empty optional means the terminal gave nothing, so it is answered as a failure with the
    // text `nothing`, never as a null result.
    if (!value) return error_json(id, RES_E_FAIL, nothing);
    return answer_json(id, to_json(*value));
}

template <typename T>
Json list_answer(const Json& id, const std::optional<std::vector<T>>& value, const char* nothing) {
    // Only a missing list is a failure. An empty one is a success with the result [], so "none
    // found" and "could not ask" stay distinct.
    if (!value) return error_json(id, RES_E_FAIL, nothing);
    return answer_json(id, list_json(*value));
}

// What the Advisor accepts, the same here (docs/bridge-protocol.md, "Arguments" and TradeRequest).
constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();
constexpr std::int64_t kLatestExpiration = 32535215999;  // 3000-12-31 23:59:59
// The platform's periods, PERIOD_M1 to PERIOD_MN1.
constexpr std::array<std::int64_t, 21> kTimeframes = {1,     2,     3,     4,     5,     6,     10,
                                                      12,    15,    20,    30,    16385, 16386, 16387,
                                                      16388, 16390, 16392, 16396, 16408, 32769, 49153};
constexpr std::array<std::int64_t, 5> kTradeActions = {1, 5, 6, 7, 8};  // deal, pending, stops, modify, remove
constexpr std::array<std::int64_t, 2> kVolumeActions = {1, 5};         // those that move a volume

template <std::size_t N>
bool one_of(std::int64_t v, const std::array<std::int64_t, N>& choices) {
    return std::find(choices.begin(), choices.end(), v) != choices.end();
}

void check_range(const char* name, std::int64_t v, std::int64_t low, std::int64_t high) {
    // Both ends are allowed. For a deviation of -1 the message reads "field 'deviation' is not a
    // whole number from 0 to 2147483647".
    if (v < low || v > high)
        wrong(name, ("a whole number from " + std::to_string(low) + " to " + std::to_string(high)).c_str());
}

enum class Bound { zero_or_above, above_zero };
void check_real(const char* name, double v, Bound bound) {
    // The test for finite is needed on its own: NaN compares false with everything and would pass
    // both v < 0 and v == 0.
    if (!std::isfinite(v) || v < 0 || (bound == Bound::above_zero && v == 0))
        wrong(name, bound == Bound::above_zero ? "a number above 0" : "a number, 0 or above");
}

// Whether the member `name` of `object` is a whole number from `low` to `high` (looked at before the
// rest is read, whatever else the object holds).
bool whole_within(const Json& object, const char* name, std::int64_t low, std::int64_t high) {
    const auto it = object.find(name);
    // Returns false instead of throwing for a missing member or another type, which leaves
    // reporting those to the full read that follows.
    if (it == object.end() || !it->is_number_integer()) return false;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        // Compared as unsigned, so a value above the int64 range stays too large and cannot turn
        // negative. A negative `low` is raised to 0 before its cast; `high` is cast as it is and
        // must be 0 or more.
        return v >= static_cast<std::uint64_t>(std::max<std::int64_t>(low, 0)) && v <= static_cast<std::uint64_t>(high);
    }
    const auto v = it->get<std::int64_t>();
    return v >= low && v <= high;
}

// The TradeRequest of order_send, read and held to what the Advisor accepts.
mt5::TradeRequest trade_request(const Json& j) {
    mt5::TradeRequest r = from_json<mt5::TradeRequest>(j);
    if (!one_of(r.action, kTradeActions)) wrong("action", "one of 1, 5, 6, 7, 8");
    // Allows 0 for every action at first; the last check tightens it. A volume of 0 passes with
    // action 6 and is refused with action 1.
    check_real("volume", r.volume, Bound::zero_or_above);
    // Ends just below the types the bridge does not carry. serve_request() has already answered
    // those with their own message.
    check_range("type", r.type, 0, FIRST_NOT_CARRIED_TYPE - 1);
    check_real("price", r.price, Bound::zero_or_above);
    check_real("sl", r.sl, Bound::zero_or_above);
    check_real("tp", r.tp, Bound::zero_or_above);
    check_range("deviation", r.deviation, 0, kIntMax);
    check_range("type_time", r.type_time, 0, 3);
    check_range("type_filling", r.type_filling, 0, 3);
    check_range("expiration", r.expiration, 0, kLatestExpiration);
    // A deal or a pending order moves a volume; the other actions do not use it.
    if (one_of(r.action, kVolumeActions)) check_real("volume", r.volume, Bound::above_zero);
    return r;
}

// Picks the operation by name. In each branch the arguments are read and checked before the
// terminal call that uses them, so a bad argument throws without that call being made. The lambdas
// throw ProtocolError, which serve_line() answers with the request's id.
Json serve_request(mt5::Terminal& t, const Json& id, const std::string& op, const Json& args) {
    const auto text = [&](const char* name) {
        std::string v;
        get(args, name, v);
        return v;
    };
    const auto whole = [&](const char* name, std::int64_t low, std::int64_t high) {
        std::int64_t v = 0;
        get(args, name, v);
        check_range(name, v, low, high);
        // The cast loses nothing as long as `high` fits an int, which holds for the calls below:
        // they use 8 or kIntMax.
        return static_cast<int>(v);
    };
    const auto ticket = [&](const char* name) {
        std::uint64_t v = 0;
        get(args, name, v);
        // No range is checked here: any unsigned value, 0 included, goes on to the terminal as it
        // is.
        return v;
    };
    const auto real = [&](const char* name, Bound bound) {
        double v = 0;
        get(args, name, v);
        check_real(name, v, bound);
        return v;
    };
    const auto unknown_symbol = [&](const std::string& symbol) {
        // Has its own code, so the other side can tell a wrong name from a known symbol that has
        // no data.
        return error_json(id, RES_E_NOT_FOUND, "unknown symbol " + symbol);
    };
    // Whatever initialize() returns travels as the result with ok true, so the caller has to look
    // at the result and not only at ok.
    if (op == "initialize") return answer_json(id, t.initialize());
    if (op == "shutdown") {
        // Detaches the terminal but does not end the connection: BridgePeer goes on reading
        // requests after this answer.
        t.shutdown();
        return answer_json(id, nullptr);
    }
    if (op == "terminal_info") return optional_answer(id, t.terminal_info(), "no terminal information");
    if (op == "account_info") return optional_answer(id, t.account_info(), "no account information");
    if (op == "symbols_get") return list_answer(id, t.symbols_get(), "no symbols");
    if (op == "symbol_info") {
        const auto symbol = text("symbol");
        const auto info = t.symbol_info(symbol);
        return info ? answer_json(id, to_json(*info)) : unknown_symbol(symbol);
    }
    if (op == "symbol_select") {
        const auto symbol = text("symbol");
        // Not a default: the read below throws when 'enable' is missing.
        bool enable = true;
        get(args, "enable", enable);
        return answer_json(id, t.symbol_select(symbol, enable));
    }
    if (op == "symbol_info_tick") {
        const auto symbol = text("symbol");
        if (const auto tick = t.symbol_info_tick(symbol)) return answer_json(id, to_json(*tick));
        // The symbol is looked up only after the tick failed, to say which of the two was the
        // cause. The bars below do the same.
        return t.symbol_info(symbol) ? error_json(id, RES_E_FAIL, "no tick") : unknown_symbol(symbol);
    }
    if (op == "copy_rates_from_pos") {
        const auto symbol = text("symbol");
        std::int64_t timeframe = 0;
        get(args, "timeframe", timeframe);
        // Checked as a wide value against the list, so the later cast to int is exact: the largest
        // entry is 49153. A value between entries, such as 7, is refused.
        if (!one_of(timeframe, kTimeframes)) wrong("timeframe", "one of the platform's periods");
        const int start = whole("start", 0, kIntMax);
        const int count = whole("count", 0, kIntMax);
        // No bars asked: none answered, as the Advisor does without asking for bars.
        if (count == 0) return t.symbol_info(symbol) ? answer_json(id, Json::array()) : unknown_symbol(symbol);
        // An empty but present list of bars is a success with []; only a missing one goes on to
        // the error below.
        if (const auto rates = t.copy_rates_from_pos(symbol, static_cast<int>(timeframe), start, count))
            return answer_json(id, list_json(*rates));
        return t.symbol_info(symbol) ? error_json(id, RES_E_FAIL, "no bars") : unknown_symbol(symbol);
    }
    if (op == "order_calc_margin") {
        // Wider than what order_send accepts: the types up to 8 can have their margin calculated
        // even where the bridge does not carry the order.
        const int type = whole("type", 0, 8);
        const auto symbol = text("symbol");
        const double volume = real("volume", Bound::above_zero);
        // A price of 0 passes here, while the volume has to be above 0.
        const double price = real("price", Bound::zero_or_above);
        const auto margin = t.order_calc_margin(type, symbol, volume, price);
        if (!margin) return error_json(id, RES_E_FAIL, "no margin");
        return answer_json(id, *margin);
    }
    if (op == "order_send") {
        // A request that is not an object skips the checks below and is refused by trade_request()
        // at its first field.
        const Json& request = field(args, "request");
        // What the bridge cannot carry is refused first, whatever else the request holds.
        if (request.is_object()) {
            // Tested on the raw JSON, before the full read, so such a request gets this specific
            // reason even when other fields are missing or wrong.
            if (whole_within(request, "action", NOT_CARRIED_ACTION, NOT_CARRIED_ACTION))
                return error_json(id, RES_E_INVALID_PARAMS, NOT_CARRIED_CLOSE_BY);
            if (whole_within(request, "type", FIRST_NOT_CARRIED_TYPE, 8))
                return error_json(id, RES_E_INVALID_PARAMS, NOT_CARRIED_STOP_LIMIT);
        }
        // trade_request() throws before order_send() is called, so a request that breaks a rule is
        // not sent. Once the terminal gives a result, it is answered with ok true whatever its
        // retcode; only no result at all is an error.
        return optional_answer(id, t.order_send(trade_request(request)), "request not sent");
    }
    if (op == "orders_get") return list_answer(id, t.orders_get(ticket("ticket")), "no orders");
    if (op == "positions_get") return list_answer(id, t.positions_get(ticket("ticket")), "no positions");
    // This one reads its number from 'position', where the two above read 'ticket'.
    if (op == "history_deals_get") return list_answer(id, t.history_deals_get(ticket("position")), "no deals");
    // Reached only when no name matched, so an unknown operation gets this code whatever its args
    // hold.
    return error_json(id, RES_E_UNSUPPORTED, "unknown operation '" + op + "'");
}

}  // namespace

Json serve_line(mt5::Terminal& terminal, std::string_view line) {
    Json request;
    try {
        request = parse_line(line);
    } catch (const ProtocolError& e) {
        // The line could not be parsed, so there is no id to send back and null takes its place.
        return error_json(nullptr, RES_E_INVALID_PARAMS, std::string("malformed request: ") + e.what());
    }
    // Stays null until the id has been read, so the handlers below send back the best id known.
    // {"id":7,"op":"x"} fails for its missing args with id 7; without a usable id the error
    // carries null.
    Json id = nullptr;
    try {
        std::uint64_t number = 0;
        get(request, "id", number);
        id = number;
        std::string op;
        get(request, "op", op);
        const Json& args = field(request, "args");
        // Required even by operations that take no arguments; those send an empty object.
        if (!args.is_object()) throw ProtocolError("field 'args' is not an object");
        return serve_request(terminal, id, op, args);
    } catch (const ProtocolError& e) {
        // A ProtocolError is the request's fault and is answered as invalid parameters. Other
        // standard exceptions, such as one thrown by a terminal call, are answered as a failure
        // below, so the session can go on with the next line.
        return error_json(id, RES_E_INVALID_PARAMS, std::string("malformed request: ") + e.what());
    } catch (const std::exception& e) {
        return error_json(id, RES_E_FAIL, e.what());
    }
}

}  // namespace solvane::bridge_protocol
