/*
 * Checks the bridge's line protocol in three layers. Records are turned into one JSON line and
 * back, then compared as text; raw lines, the depth limit and the hello message go to the parser;
 * and serve_line gets request lines against a fake terminal, as the peer would. The last group
 * builds its requests from the tables of the protocol document: valid_value and probes turn the
 * accepted-values column into good and bad arguments, refusal serves them, and the outcome must
 * agree with the table. A change to those tables therefore changes what is sent and expected.
 */
#include "terminal/bridge_protocol.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "support/fake_terminal.h"
#include "support/protocol_document.h"
#include "support/terminal_transcript.h"

namespace solvane::bridge_protocol {
namespace {

using solvane::testing::text;

// Through the wire and back: one line, then the record.
template <typename T>
T through_the_wire(const T& value) {
    // A record's text may hold a raw line break, so the first newline found must be the closing
    // one: any break inside a value has to be escaped. The closing one is cut off again before
    // parse_line reads the message.
    const std::string line = to_line(to_json(value));
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one message, one line";
    return from_json<T>(parse_line(line.substr(0, line.size() - 1)));
}

TEST(BridgeProtocolRecords, EveryFieldCrossesTheWireUnchanged) {
    // 2^63 + 5 overflows a signed 64-bit number and a double would round it to 2^63, so a ticket
    // read through either type comes back changed. Neighbours such as big - 1 and big - 2 reveal
    // fields that were swapped.
    const std::uint64_t big = (1ULL << 63) + 5;  // tickets and magics use the whole unsigned range
    // The sum is 0.30000000000000004, so output rounded to 16 digits or fewer would come back as
    // 0.3.
    const double awkward = 0.1 + 0.2;           // needs all 17 digits
    const std::string comment = "Solvane \"TP1\"\nlệnh ✅";

    EXPECT_EQ(text(through_the_wire(mt5::TerminalInfo{true, false, "C:\\Program Files\\MT5", "Broker MT5"})),
              text(mt5::TerminalInfo{true, false, "C:\\Program Files\\MT5", "Broker MT5"}));
    const mt5::AccountInfo account{51234567, 10000.25, awkward, 123.5, 9876.75, 500, "USD", -12.5, 8123.4, 0, 50};
    EXPECT_EQ(text(through_the_wire(account)), text(account));
    const mt5::SymbolInfo symbol{"XAUUSDm", 0.001, 3, 0.01, 200, 0.01, 100, 2, 35};
    EXPECT_EQ(text(through_the_wire(symbol)), text(symbol));
    const mt5::Tick tick{1765792830, 2650.123456789012, 2650.323456789012, awkward, 1765792830123};
    EXPECT_EQ(text(through_the_wire(tick)), text(tick));
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold, so it must cross
    // as an integer.
    const mt5::Rate rate{1765792800, 2650.1, 2651.7, 2649.05, awkward, 345, -3, 9007199254740993LL};
    EXPECT_EQ(text(through_the_wire(rate)), text(rate));
    const mt5::TradeRequest request{mt5::TRADE_ACTION_SLTP, "XAUUSD", 0.07, mt5::ORDER_TYPE_SELL_LIMIT, 2651.25,
                                    2655.5, 2640.125, 20, 194920250722, comment, mt5::ORDER_TIME_SPECIFIED,
                                    mt5::ORDER_FILLING_RETURN, 1765800000, big, big - 1};
    EXPECT_EQ(text(through_the_wire(request)), text(request));
    const mt5::OrderSendResult result{10009, big, big - 2, 0.02, awkward, 2650.1, 2650.3, comment};
    EXPECT_EQ(text(through_the_wire(result)), text(result));
    const mt5::TradeOrder order{big, "XAUUSD", 2, 0.05, 0.04, 2649.5, 2647.5, 2659.5, 2, 2, 1765792830, 1765796430,
                                194920250722, comment};
    EXPECT_EQ(text(through_the_wire(order)), text(order));
    const mt5::TradePosition position{big, "XAUUSD", 1, 0.03, 2650.2, 2652.2, 2644.2, 2649.9, -0.9, 1765792830,
                                      194920250722, comment};
    EXPECT_EQ(text(through_the_wire(position)), text(position));
    const mt5::TradeDeal deal{big, big - 1, big - 2, "XAUUSD", 1, 3, 6, 0.03, 2650.2, -123.45, 1765792830, 194920250722,
                              comment, 1765792830456, -0.7, 1.25, 2652.2, 2644.2};
    EXPECT_EQ(text(through_the_wire(deal)), text(deal));
}

TEST(BridgeProtocolRecords, AFieldMissingOrOfTheWrongKindIsNamed) {
    // Each value spoils one thing in a tick, and names is the quoted field the error must point
    // to. An array has no named members, so the report falls on the tick's first field, 'time'.
    const struct {
        const char* name;
        Json value;
        const char* names;
    } cases[] = {
        {"missing", Json{{"time", 1}, {"bid", 1.0}, {"ask", 1.0}, {"last", 0}}, "'time_msc'"},
        {"text for a number", Json{{"time", 1}, {"bid", "2650"}, {"ask", 1.0}, {"last", 0}, {"time_msc", 1}}, "'bid'"},
        {"fraction for a whole number", Json{{"time", 1.5}, {"bid", 1.0}, {"ask", 1.0}, {"last", 0}, {"time_msc", 1}},
         "'time'"},
        {"not an object", Json::array({1, 2}), "'time'"},
    };
    for (const auto& c : cases) {
        try {
            from_json<mt5::Tick>(c.value);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const ProtocolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << c.name << ": " << e.what();
        }
    }
    // A negative ticket is no ticket.
    auto order = to_json(mt5::TradeOrder{});
    order["ticket"] = -1;
    EXPECT_THROW(from_json<mt5::TradeOrder>(order), ProtocolError);
    // A list with one bad item fails whole.
    EXPECT_THROW(from_json<std::vector<mt5::Rate>>(Json::array({to_json(mt5::Rate{}), Json{{"time", 1}}})), ProtocolError);
}

TEST(BridgeProtocolLines, OnlyObjectsOfBoundedDepthAreRead) {
    // The object counts as the first level, so the loops start at 1: nested(3) gives {"a":[[1]]},
    // an object and two arrays.
    const auto nested = [](int depth) {
        std::string s = "{\"a\":";
        for (int i = 1; i < depth; ++i) s += "[";
        s += "1";
        for (int i = 1; i < depth; ++i) s += "]";
        return s + "}";
    };
    EXPECT_NO_THROW(parse_line(nested(MAX_DEPTH)));
    EXPECT_THROW(parse_line(nested(MAX_DEPTH + 1)), ProtocolError);
    // Deep enough that a parser recursing once per bracket could run out of stack; the outcome
    // must be the same ProtocolError.
    EXPECT_THROW(parse_line(std::string(100000, '[')), ProtocolError);
    // The escaped quote does not end the text either, so the brackets after it are still inside.
    EXPECT_NO_THROW(parse_line("{\"text\":\"[[[[[[[[[[[[{{{{{{{{ \\\" ]]\"}"));  // brackets inside a text do not nest
    // Valid JSON, but a message must be an object; the two lines after this one are cut short and
    // empty.
    EXPECT_THROW(parse_line("[1,2]"), ProtocolError);
    EXPECT_THROW(parse_line("{\"id\":1,"), ProtocolError);
    EXPECT_THROW(parse_line(""), ProtocolError);
}

TEST(BridgeProtocolHello, KeysCompareWhole) {
    EXPECT_TRUE(same_key("0123456789abcdef", "0123456789abcdef"));
    // A key that agrees in its first characters is no match: the last one differs here, then one
    // is missing, then one is added.
    EXPECT_FALSE(same_key("0123456789abcdef", "0123456789abcdeg"));
    EXPECT_FALSE(same_key("0123456789abcdef", "0123456789abcde"));
    EXPECT_FALSE(same_key("0123456789abcdef", "0123456789abcdef0"));
    EXPECT_FALSE(same_key("", "0123456789abcdef"));

    Hello hello{"k", "SolvaneBridge", "1.0.0", 1, 51234567, "Broker-Live"};
    const Hello back = hello_from_json(parse_line(to_line(hello_json(hello))));
    EXPECT_EQ(back.key, "k");
    EXPECT_EQ(back.account, 51234567);
    EXPECT_EQ(back.server, "Broker-Live");
    EXPECT_THROW(hello_from_json(Json{{"type", "welcome"}}), ProtocolError);
}

// ---- The Advisor's side --------------------------------------------------------------------

TEST(BridgeProtocolServe, EveryLineGetsOneAnswerWithItsId) {
    solvane::testing::FakeTerminal terminal;
    terminal.symbols["XAUUSD"] = mt5::SymbolInfo{"XAUUSD", 0.01, 2, 0.01, 100, 0.01, 100, 3, 0};
    // The id comes back only if it could be read as a valid one: text that is no JSON, a request
    // without an id and the id -4 get null. Once the id is known, even a bad operation or argument
    // is answered under it. The code and text columns are compared only when ok is false. A count
    // of 1e99 is a valid JSON number but fits no integer type, so it must be refused, not
    // converted.
    const struct {
        const char* line;
        Json id;
        bool ok;
        int code;
        const char* says;
    } cases[] = {
        {R"({"id":1,"op":"symbol_info","args":{"symbol":"XAUUSD"}})", 1, true, 0, ""},
        {R"({"id":2,"op":"symbol_info","args":{"symbol":"EURUSD"}})", 2, false, RES_E_NOT_FOUND, "unknown symbol"},
        {R"({"id":3,"op":"symbol_select","args":{"symbol":"XAUUSD","enable":true}})", 3, true, 0, ""},
        {"this is not json", nullptr, false, RES_E_INVALID_PARAMS, "malformed request"},
        {R"({"op":"terminal_info","args":{}})", nullptr, false, RES_E_INVALID_PARAMS, "'id'"},
        {R"({"id":-4,"op":"terminal_info","args":{}})", nullptr, false, RES_E_INVALID_PARAMS, "'id'"},
        {R"({"id":5,"op":"reboot","args":{}})", 5, false, RES_E_UNSUPPORTED, "reboot"},
        {R"({"id":6,"op":"symbol_info","args":{"symbol":7}})", 6, false, RES_E_INVALID_PARAMS, "'symbol'"},
        {R"({"id":7,"op":"symbol_info"})", 7, false, RES_E_INVALID_PARAMS, "'args'"},
        {R"({"id":8,"op":"order_send","args":{"request":{"action":1}}})", 8, false, RES_E_INVALID_PARAMS, "'symbol'"},
        {R"({"id":9,"op":"copy_rates_from_pos","args":{"symbol":"XAUUSD","timeframe":1,"start":0,"count":1e99}})", 9, false,
         RES_E_INVALID_PARAMS, "'count'"},
    };
    for (const auto& c : cases) {
        const Json answer = serve_line(terminal, c.line);
        EXPECT_EQ(answer.at("id"), c.id) << c.line;
        EXPECT_EQ(answer.at("ok"), c.ok) << c.line;
        if (c.ok) {
            EXPECT_TRUE(answer.contains("result")) << c.line;
        } else {
            EXPECT_EQ(answer.at("error").at("code"), c.code) << c.line;
            EXPECT_NE(answer.at("error").at("text").get<std::string>().find(c.says), std::string::npos)
                << c.line << " -> " << answer.dump();
        }
    }
    EXPECT_EQ(from_json<mt5::SymbolInfo>(serve_line(terminal, cases[0].line).at("result")).point, 0.01);
}

TEST(BridgeProtocolServe, ATerminalThatThrowsAnswersWithItsText) {
    solvane::testing::FakeTerminal terminal;
    terminal.send_script = [](const mt5::TradeRequest&) -> std::optional<mt5::OrderSendResult> {
        throw std::runtime_error("terminal library broken");
    };
    // Action and volume are filled in so that the request gets past the argument checks and
    // reaches the throwing script.
    mt5::TradeRequest request;
    request.action = mt5::TRADE_ACTION_DEAL;
    request.volume = 0.01;
    const Json answer = serve_line(terminal, to_line(request_json(12, "order_send", Json{{"request", to_json(request)}})));
    // The exception must not escape serve_line: the caller still gets its id, with the exception's
    // text as the error.
    EXPECT_EQ(answer.at("id"), 12);
    EXPECT_EQ(answer.at("error").at("code"), RES_E_FAIL);
    EXPECT_EQ(answer.at("error").at("text"), "terminal library broken");
}


// ---- The reference peer against the document's tables -----------------------------------------

using solvane::testing::Accepted;
using solvane::testing::ProtocolDocument;
using solvane::testing::Table;

// A terminal that answers every operation with something, so that only the arguments decide.
solvane::testing::FakeTerminal answering_terminal() {
    solvane::testing::FakeTerminal t;
    const mt5::SymbolInfo gold{"XAUUSD", 0.01, 2, 0.01, 100, 0.01, 100, 3, 0};
    t.symbols["XAUUSD"] = gold;
    t.listing = std::vector<mt5::SymbolInfo>{gold};
    t.account = mt5::AccountInfo{};
    t.tick = mt5::Tick{};
    // The script ignores its arguments, so any start and count within the document's limits get
    // one bar.
    t.rates_script = [](int, int, int) { return std::optional<std::vector<mt5::Rate>>(std::vector<mt5::Rate>(1)); };
    t.margin = 12.5;
    t.send_script = [](const mt5::TradeRequest&) { return std::optional<mt5::OrderSendResult>(mt5::OrderSendResult{}); };
    // One record in each list, because an empty list would leave the result test no fields to
    // compare.
    t.orders[1] = {mt5::TradeOrder{}};
    t.positions[1] = {mt5::TradePosition{}};
    t.deals[1] = {mt5::TradeDeal{}};
    return t;
}

// A value of `kind` that `accepted` takes (`name` only for a text: a symbol the terminal lists).
Json valid_value(const std::string& kind, const Accepted& a) {
    if (kind == "text") return "XAUUSD";
    if (kind == "bool") return true;
    if (kind == "unsigned") return 0;
    if (kind == "real") return a.form == Accepted::Form::above_zero ? 0.5 : 1.0;
    if (a.form == Accepted::Form::one_of) return a.choices.at(0);
    // One above the low end, capped at the high end: 1 to 5 gives 2, while 0 to 0 gives 0.
    if (a.form == Accepted::Form::range) return std::min(a.low + 1, a.high);
    return 1;
}

// A TradeRequest that every accepted-values column of the document takes, with `action` if given.
Json valid_request(const Table& fields, std::optional<std::int64_t> action = std::nullopt) {
    Json request = Json::object();
    for (const auto& row : fields.rows)
        request[solvane::testing::unquoted(row.at(0))] = valid_value(row.at(1), solvane::testing::accepted_values(row.at(2)));
    // Overrides the first choice that valid_value picked, since what a volume may be depends on
    // the action.
    if (action) request["action"] = *action;
    return request;
}

// The arguments of an operation, each with a valid value.
Json valid_arguments(const ProtocolDocument& doc, const std::vector<std::string>& names) {
    Json args = Json::object();
    for (const auto& name : names) {
        const auto& row = doc.table("### Arguments").row(name);
        // A trade request is documented in a table of its own, so it is built field by field from
        // there; other arguments follow from their kind and accepted values.
        args[name] = row.at(1) == "TradeRequest" ? valid_request(doc.table("#### TradeRequest"))
                                                 : valid_value(row.at(1), solvane::testing::accepted_values(row.at(2)));
    }
    return args;
}

// Values around the edges of what `accepted` takes: each with whether it is taken.
std::vector<std::pair<Json, bool>> probes(const std::string& kind, const Accepted& a) {
    std::vector<std::pair<Json, bool>> out;
    out.emplace_back(kind == "text" ? Json(1) : Json("1"), false);  // the wrong kind
    if (kind == "unsigned") out.emplace_back(-1, false);
    switch (a.form) {
        case Accepted::Form::any: break;
        case Accepted::Form::range:
            // A range of 1 to 5 gives 0 refused, 1 and 5 taken, 6 refused.
            out.emplace_back(a.low - 1, false);
            out.emplace_back(a.low, true);
            out.emplace_back(a.high, true);
            out.emplace_back(a.high + 1, false);
            break;
        case Accepted::Form::one_of: {
            const auto [lowest, highest] = std::minmax_element(a.choices.begin(), a.choices.end());
            // For choices 0, 1 and 3 the loop expects those three to be taken, and the gap at 2
            // and the 4 past the end to be refused; the lines after it add -1 and 4 again.
            for (const auto v : a.choices) {
                out.emplace_back(v, true);
                if (std::find(a.choices.begin(), a.choices.end(), v + 1) == a.choices.end()) out.emplace_back(v + 1, false);
            }
            out.emplace_back(*lowest - 1, false);
            out.emplace_back(*highest + 1, false);
            break;
        }
        case Accepted::Form::above_zero:
            out.emplace_back(-1.0, false);
            out.emplace_back(0.0, false);
            out.emplace_back(1e-9, true);
            break;
        case Accepted::Form::zero_or_above:
            out.emplace_back(-1e-9, false);
            out.emplace_back(0.0, true);
            out.emplace_back(1.5, true);
            break;
    }
    return out;
}

// Serves one request; "" when it is taken (any answer but −2), else the refusal's text.
std::string refusal(mt5::Terminal& terminal, const std::string& op, const Json& args) {
    const Json answer = serve_line(terminal, to_line(request_json(7, op, args)));
    // Only the invalid-arguments code counts as a refusal. Any other error, such as a symbol not
    // found, means the arguments were accepted and the operation itself failed.
    if (answer.at("ok") == true || answer.at("error").at("code") != RES_E_INVALID_PARAMS) return "";
    EXPECT_EQ(answer.at("id"), 7) << op << " " << args.dump();
    return answer.at("error").at("text").get<std::string>();
}

TEST(BridgeProtocolPeer, AnswersEveryOperationWithItsDocumentedResult) {
    const ProtocolDocument doc;
    auto terminal = answering_terminal();
    for (const auto& row : doc.table("### Operations").rows) {
        const std::string op = solvane::testing::unquoted(row.at(0));
        const Json answer = serve_line(terminal, to_line(request_json(3, op, valid_arguments(doc, solvane::testing::quoted_names(row.at(1))))));
        ASSERT_EQ(answer.at("ok"), true) << op << " -> " << answer.dump();
        const Json& result = answer.at("result");
        std::string kind = row.at(2);
        // The column may go on after the type, so it is cut at the first of these marks. A mark
        // that is absent gives npos, which min passes over; with none present the whole text
        // stays.
        kind = kind.substr(0, std::min({kind.find(':'), kind.find(';'), kind.find(','), kind.find(" (")}));
        if (kind == "bool") {
            EXPECT_TRUE(result.is_boolean()) << op;
        } else if (kind == "null") {
            EXPECT_TRUE(result.is_null()) << op;
        } else if (kind == "real") {
            // A whole number on the wire would fail here, as a real has to arrive as a
            // floating-point value.
            EXPECT_TRUE(result.is_number_float()) << op;
        } else {
            // A prefix test: the eight characters of "list of " are then skipped, so "list of
            // Rate" looks up the table of Rate.
            const bool list = kind.rfind("list of ", 0) == 0;
            const auto fields = solvane::testing::field_kinds(doc.table("#### " + (list ? kind.substr(8) : kind)));
            ASSERT_EQ(result.is_array(), list) << op << " -> " << result.dump();
            for (const auto& record : list ? result : Json::array({result}))
                EXPECT_EQ(solvane::testing::kinds_of(record), fields) << op;
            EXPECT_FALSE(list && result.empty()) << op << ": nothing to look at";
        }
    }
}

TEST(BridgeProtocolPeer, RefusesWithCodeMinus2ExactlyTheArgumentsTheDocumentDoesNotAccept) {
    const ProtocolDocument doc;
    auto terminal = answering_terminal();
    const Table& arguments = doc.table("### Arguments");
    const Table& fields = doc.table("#### TradeRequest");
    for (const auto& row : doc.table("### Operations").rows) {
        const std::string op = solvane::testing::unquoted(row.at(0));
        const auto names = solvane::testing::quoted_names(row.at(1));
        const Json valid = valid_arguments(doc, names);
        // The unchanged arguments must be taken first, or a refusal below could not be put down to
        // the one value changed.
        EXPECT_EQ(refusal(terminal, op, valid), "") << op << " " << valid.dump();
        for (const auto& name : names) {
            Json missing = valid;
            missing.erase(name);
            EXPECT_NE(refusal(terminal, op, missing).find("'" + name + "'"), std::string::npos) << op << " without " << name;
            const auto& argument = arguments.row(name);
            if (argument.at(1) == "TradeRequest") continue;
            for (const auto& [value, taken] : probes(argument.at(1), solvane::testing::accepted_values(argument.at(2)))) {
                Json args = valid;
                args[name] = value;
                const std::string text = refusal(terminal, op, args);
                EXPECT_EQ(text.empty(), taken) << op << " " << name << " = " << value.dump() << " -> " << text;
                EXPECT_TRUE(taken || text.find("'" + name + "'") != std::string::npos) << text;
            }
        }
    }
    // The request of order_send, field by field.
    for (const auto& row : fields.rows) {
        const std::string name = solvane::testing::unquoted(row.at(0));
        const Accepted accepted = solvane::testing::accepted_values(row.at(2));
        // Probed with an action that takes any of its values (one that does not move a volume).
        std::optional<std::int64_t> action;
        // A volume of 0 is valid for some actions only. When the column has such a condition, the
        // loop settles on the last action outside it, so the field's general limits can be probed
        // alone; otherwise action stays empty and the first choice is used.
        for (const auto& a : solvane::testing::accepted_values(fields.row("action").at(2)).choices)
            if (!accepted.above_zero_when_action.empty() && !accepted.above_zero_when_action.count(a)) action = a;
        Json missing = valid_request(fields, action);
        missing.erase(name);
        EXPECT_NE(refusal(terminal, "order_send", Json{{"request", missing}}).find("'" + name + "'"), std::string::npos) << name;
        for (const auto& [value, taken] : probes(row.at(1), accepted)) {
            Json request = valid_request(fields, action);
            request[name] = value;
            const std::string text = refusal(terminal, "order_send", Json{{"request", request}});
            EXPECT_EQ(text.empty(), taken) << name << " = " << value.dump() << " -> " << text;
            EXPECT_TRUE(taken || text.find(name) != std::string::npos) << text;
        }
        // A volume of 0 is taken only by the actions that do not move one.
        for (const auto& a : solvane::testing::accepted_values(fields.row("action").at(2)).choices) {
            if (accepted.above_zero_when_action.empty()) break;
            Json request = valid_request(fields, a);
            request[name] = 0.0;
            EXPECT_EQ(refusal(terminal, "order_send", Json{{"request", request}}).empty(), !accepted.above_zero_when_action.count(a))
                << name << " 0 with action " << a;
        }
    }
    // What the bridge does not carry, refused with its own text even in an otherwise bad request.
    const Table& not_carried = doc.table("#### TradeRequest", 1);
    for (const auto& row : not_carried.rows) {
        const std::string name = solvane::testing::unquoted(row.at(0));
        // The column is a comma-separated list; number_list is given it with spaces instead.
        std::string list = row.at(1);
        std::replace(list.begin(), list.end(), ',', ' ');
        for (const auto value : solvane::testing::number_list(list)) {
            Json request = valid_request(fields);
            request[name] = value;
            // The request is made bad in a second way, so the expected text comes back only if the
            // refusal of what is not carried takes precedence over the volume error.
            request["volume"] = "not a number";
            EXPECT_EQ(refusal(terminal, "order_send", Json{{"request", request}}),
                      name == "action" ? NOT_CARRIED_CLOSE_BY : NOT_CARRIED_STOP_LIMIT)
                << name << " " << value;
        }
    }
    // Without this the loop below could pass by looking at nothing.
    EXPECT_TRUE(terminal.sent.size() > 0);
    for (const auto& sent : terminal.sent) {
        EXPECT_NE(sent.action, NOT_CARRIED_ACTION);
        EXPECT_LT(sent.type, FIRST_NOT_CARRIED_TYPE);
    }
}

TEST(BridgeProtocolPeer, AnUnknownSymbolIsNotFoundWhereTheDocumentSaysSo) {
    const ProtocolDocument doc;
    auto terminal = answering_terminal();
    // The usual script gives a bar for any symbol, which would hide the unknown one.
    terminal.rates_script = [](int, int, int) { return std::optional<std::vector<mt5::Rate>>(); };
    int not_found = 0;
    for (const auto& row : doc.table("### Operations").rows) {
        const auto names = solvane::testing::quoted_names(row.at(1));
        // Operations without a symbol argument cannot meet an unknown symbol here; order_send is
        // passed over because its symbol sits inside the request.
        if (std::find(names.begin(), names.end(), "symbol") == names.end()) continue;
        const std::string op = solvane::testing::unquoted(row.at(0));
        Json args = valid_arguments(doc, names);
        args["symbol"] = "NOSUCH";
        const Json answer = serve_line(terminal, to_line(request_json(4, op, args)));
        // The document writes the minus as the character U+2212, given here as its UTF-8 bytes.
        // The 4 stands in a separate literal because a hex escape would take it in as another
        // digit.
        const bool documented = row.at(2).find("error \xE2\x88\x92" "4") != std::string::npos;
        not_found += documented;
        // Compared in both directions: an operation the document does not list with this error
        // must not give it either.
        EXPECT_EQ(!answer.at("ok").get<bool>() && answer.at("error").at("code") == RES_E_NOT_FOUND, documented)
            << op << " -> " << answer.dump();
    }
    // The count is fixed, so the test also notices when an operation joins or leaves this group in
    // the document.
    EXPECT_EQ(not_found, 3);
}

}  // namespace
}  // namespace solvane::bridge_protocol
