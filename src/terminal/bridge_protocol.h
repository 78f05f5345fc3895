// The line protocol between the program and the Expert Advisor inside a real terminal
// (docs/bridge-protocol.md): one JSON object per line; the hello, the requests with their ids and
// arguments, the answers with the terminal operations' result fields or an error code and text.
// Both ends use it: the program (BridgeTerminal) and the reference peer (BridgePeer).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_form.h"
#include "terminal/mt5.h"

namespace solvane::bridge_protocol {

using Json = core::Json;

inline constexpr int PROTOCOL_VERSION = 1;
inline constexpr std::size_t MAX_HELLO_BYTES = 4 * 1024;           // the hello line the program reads
inline constexpr std::size_t MAX_REQUEST_BYTES = 64 * 1024;        // a request line the Advisor reads
inline constexpr std::size_t MAX_ANSWER_BYTES = 32 * 1024 * 1024;  // an answer line the program reads
inline constexpr int MAX_DEPTH = 8;                                // nesting of arrays and objects in a line

// Error codes of an answer without a result, in the style of the client library's last_error.
inline constexpr int RES_S_OK = 1;
inline constexpr int RES_E_FAIL = -1;
inline constexpr int RES_E_INVALID_PARAMS = -2;
inline constexpr int RES_E_NOT_FOUND = -4;
inline constexpr int RES_E_UNSUPPORTED = -7;
inline constexpr int RES_E_AUTO_TRADING_DISABLED = -8;
inline constexpr int RES_E_INTERNAL_FAIL = -10000;          // a malformed line from the other end
inline constexpr int RES_E_INTERNAL_FAIL_SEND = -10001;     // the request could not be sent
inline constexpr int RES_E_INTERNAL_FAIL_RECEIVE = -10002;  // the connection ended before the answer
inline constexpr int RES_E_INTERNAL_FAIL_INIT = -10003;     // no Advisor came within the wait of initialize()
inline constexpr int RES_E_INTERNAL_FAIL_CONNECT = -10004;  // no Advisor connected / not initialised
inline constexpr int RES_E_INTERNAL_FAIL_TIMEOUT = -10005;  // no answer within the request timeout

// What the bridge does not carry: a close-by needs `position_by` and a stop-limit order `stoplimit`,
// fields a TradeRequest does not have, so such a request would go out different from what was
// asked. The Advisor and the reference peer refuse it (RES_E_INVALID_PARAMS) with these texts.
inline constexpr int NOT_CARRIED_ACTION = 10;      // TRADE_ACTION_CLOSE_BY
inline constexpr int FIRST_NOT_CARRIED_TYPE = 6;   // ORDER_TYPE_BUY_STOP_LIMIT, then SELL_STOP_LIMIT, CLOSE_BY (8)
inline constexpr const char* NOT_CARRIED_CLOSE_BY = "not carried by the bridge: close-by (action 10) needs position_by";
inline constexpr const char* NOT_CARRIED_STOP_LIMIT =
    "not carried by the bridge: stop-limit and close-by orders (type 6 to 8) need stoplimit or position_by";

// A line or a field that does not follow the protocol.
struct ProtocolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses one line: a JSON object nested at most MAX_DEPTH deep. Throws ProtocolError.
Json parse_line(std::string_view line);
// The compact one-line form of a message, with its line feed.
std::string to_line(const Json& message);

// ---- Hello -----------------------------------------------------------------------------------
struct Hello {
    std::string key;
    std::string advisor;  // the Advisor's name
    std::string version;  // the Advisor's version
    int protocol = PROTOCOL_VERSION;
    std::int64_t account = 0;  // the login of the account the terminal is on
    std::string server;        // the trade server's name
};
Json hello_json(const Hello& hello);
Hello hello_from_json(const Json& message);  // throws ProtocolError
Json welcome_json();
// Whether two keys are equal, in time that depends only on their lengths.
bool same_key(std::string_view a, std::string_view b);

// ---- Result records --------------------------------------------------------------------------
Json to_json(const mt5::TerminalInfo& v);
Json to_json(const mt5::AccountInfo& v);
Json to_json(const mt5::SymbolInfo& v);
Json to_json(const mt5::Tick& v);
Json to_json(const mt5::Rate& v);
Json to_json(const mt5::TradeRequest& v);
Json to_json(const mt5::OrderSendResult& v);
Json to_json(const mt5::TradeOrder& v);
Json to_json(const mt5::TradePosition& v);
Json to_json(const mt5::TradeDeal& v);

// Each throws ProtocolError naming the field that is missing or of the wrong kind.
template <typename T>
T from_json(const Json& value);
template <> mt5::TerminalInfo from_json<mt5::TerminalInfo>(const Json&);
template <> mt5::AccountInfo from_json<mt5::AccountInfo>(const Json&);
template <> mt5::SymbolInfo from_json<mt5::SymbolInfo>(const Json&);
template <> mt5::Tick from_json<mt5::Tick>(const Json&);
template <> mt5::Rate from_json<mt5::Rate>(const Json&);
template <> mt5::TradeRequest from_json<mt5::TradeRequest>(const Json&);
template <> mt5::OrderSendResult from_json<mt5::OrderSendResult>(const Json&);
template <> mt5::TradeOrder from_json<mt5::TradeOrder>(const Json&);
template <> mt5::TradePosition from_json<mt5::TradePosition>(const Json&);
template <> mt5::TradeDeal from_json<mt5::TradeDeal>(const Json&);
template <> std::vector<mt5::SymbolInfo> from_json<std::vector<mt5::SymbolInfo>>(const Json&);
template <> std::vector<mt5::Rate> from_json<std::vector<mt5::Rate>>(const Json&);
template <> std::vector<mt5::TradeOrder> from_json<std::vector<mt5::TradeOrder>>(const Json&);
template <> std::vector<mt5::TradePosition> from_json<std::vector<mt5::TradePosition>>(const Json&);
template <> std::vector<mt5::TradeDeal> from_json<std::vector<mt5::TradeDeal>>(const Json&);
template <> double from_json<double>(const Json&);
template <> bool from_json<bool>(const Json&);

// ---- Requests and answers --------------------------------------------------------------------
Json request_json(std::uint64_t id, std::string_view op, Json args);
Json answer_json(const Json& id, Json result);
Json error_json(const Json& id, int code, std::string_view text);

// The Advisor's side: answers one request line with one answer, asking `terminal`. A line that is
// not a request, or whose arguments are missing, of the wrong kind or outside what the Advisor
// accepts (docs/bridge-protocol.md, "Arguments" and TradeRequest), gets an error answer (id null
// when it has none) before the terminal is asked; a terminal that throws gets an error answer
// with its text.
Json serve_line(mt5::Terminal& terminal, std::string_view line);

}  // namespace solvane::bridge_protocol
