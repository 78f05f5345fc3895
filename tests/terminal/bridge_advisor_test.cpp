// The Advisor runs inside the terminal and cannot be built here: what can be read from its source is
// held against the protocol document's tables (docs/bridge-protocol.md) and the program's side (its
// constants and defaults, its records as they go on the wire), so that a field, a kind, a range or
// a time changed on one side only fails here. The reference peer's answers are held against the same
// tables in bridge_protocol_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/protocol_document.h"
#include "terminal/bridge_peer.h"
#include "terminal/bridge_protocol.h"
#include "terminal/bridge_setup.h"
#include "terminal/bridge_terminal.h"

namespace solvane::bridge_protocol {
namespace {

using solvane::testing::Accepted;
using solvane::testing::accepted_values;
using solvane::testing::field_kinds;
using solvane::testing::kinds_of;
using solvane::testing::leading_number;
using solvane::testing::ProtocolDocument;
using solvane::testing::quoted_names;
using solvane::testing::source_file;
using solvane::testing::Table;
using solvane::testing::unquoted;

// The Advisor's source: SolvaneBridge.mq5 and the files it includes from its folder, in its order.
const std::string& advisor_source() {
    static const std::string text = [] {
        std::string all = source_file("bridge/SolvaneBridge.mq5");
        const std::regex include(R"re(\n#include\s+"([^"]+)")re");
        const std::string main = all;
        for (auto it = std::sregex_iterator(main.begin(), main.end(), include); it != std::sregex_iterator(); ++it)
            all += "\n" + source_file("bridge/" + (*it)[1].str());
        return all;
    }();
    return text;
}

std::set<std::string> matches(const std::string& text, const std::string& pattern) {
    std::set<std::string> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        found.insert((*it)[1].str());
    return found;
}

std::string first_match(const std::string& text, const std::string& pattern, const std::string& what) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) {
        ADD_FAILURE() << "the Advisor has no " << what;
        return "";
    }
    return m[1].str();
}

long long defined(const std::string& name) {
    const auto value = first_match(advisor_source(), "#define\\s+" + name + "\\s+(-?\\d+)", name);
    return value.empty() ? 0 : std::stoll(value);
}
std::string defined_text(const std::string& name) {
    return first_match(advisor_source(), "#define\\s+" + name + "\\s+\"([^\"]*)\"", name);
}

// `input <type> <name> = <default>;`
struct Input {
    std::string type, value;
};
std::map<std::string, Input> advisor_inputs() {
    std::map<std::string, Input> out;
    const std::regex re(R"re(\ninput\s+(\w+)\s+(\w+)\s*=\s*([^;]*);)re");
    const auto& text = advisor_source();
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        out[(*it)[2].str()] = Input{(*it)[1].str(), (*it)[3].str()};
    return out;
}

// The body of the Advisor's function that starts with `signature` (its braces sit two columns in).
std::string function_body(const std::string& signature) {
    const auto& text = advisor_source();
    const auto start = text.find(signature);
    if (start == std::string::npos) {
        ADD_FAILURE() << "the Advisor has no function " << signature;
        return "";
    }
    const auto end = text.find("\n  }\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The operations' blocks of Serve: for each `if(op == "a" || op == "b")`, its text up to the next.
struct Block {
    std::set<std::string> ops;
    std::string text;
};
std::vector<Block> serve_blocks() {
    const std::string serve = function_body("string Serve(const string line)");
    const std::string opening = "\n   if(op == ";
    std::vector<Block> out;
    for (auto at = serve.find(opening); at != std::string::npos;) {
        const auto next = serve.find(opening, at + 1);
        Block block;
        block.text = serve.substr(at, next == std::string::npos ? std::string::npos : next - at);
        block.ops = matches(block.text.substr(0, block.text.find('\n', 1)), R"re(op == "(\w+)")re");
        out.push_back(block);
        at = next;
    }
    return out;
}
const Block& block_of(const std::vector<Block>& blocks, const std::string& op) {
    static const Block none;
    for (const auto& b : blocks)
        if (b.ops.count(op)) return b;
    ADD_FAILURE() << "the Advisor serves no '" << op << "'";
    return none;
}

// The JSON kind each field of an Advisor's record gets: F("name", L(...)) int, U unsigned, J text,
// B bool; FR("name", ...) real.
std::map<std::string, std::string> written_kinds(const std::string& body) {
    std::map<std::string, std::string> out;
    const std::regex re(R"re(\b(FR|F)\("(\w+)",\s*(?:([LUJB])\()?)re");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), re); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        const std::string name = m[2].str();
        std::string kind;
        if (m[1].str() == "FR") kind = "real";
        else if (m[3].str() == "L") kind = "int";
        else if (m[3].str() == "U") kind = "unsigned";
        else if (m[3].str() == "J") kind = "text";
        else if (m[3].str() == "B") kind = "bool";
        else ADD_FAILURE() << "field '" << name << "' is written without a known kind: " << m.str();
        EXPECT_FALSE(out.count(name)) << "field '" << name << "' written twice";
        out[name] = kind;
    }
    return out;
}

// What the Advisor reads of a request: Arg*("args.<path>", ...) -> its kind and accepted values.
struct Read {
    std::string kind;
    Accepted accepted;
};
std::map<std::string, Read> arguments_read(const std::string& text, const std::string& prefix) {
    std::map<std::string, Read> out;
    const std::regex re("Arg(Text|Bool|Ticket|Long|OneOf|Real)\\(\"" + prefix + "(\\w+)\"(?:,\\s*([^)]*))?\\)");
    const auto number = [](std::string s) -> std::int64_t {
        s = solvane::testing::trimmed(s);
        if (s == "INT_MAX") return 2147483647;
        return leading_number(s);
    };
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        const std::string how = m[1].str(), parameters = m[3].str();
        Read read;
        if (how == "Text") read.kind = "text";
        if (how == "Bool") read.kind = "bool";
        if (how == "Ticket") read.kind = "unsigned";
        if (how == "Long") {
            read.kind = "int";
            read.accepted.form = Accepted::Form::range;
            const auto comma = parameters.find(',');
            read.accepted.low = number(parameters.substr(0, comma));
            read.accepted.high = number(parameters.substr(comma + 1));
        }
        if (how == "OneOf") {
            read.kind = "int";
            read.accepted.form = Accepted::Form::one_of;
            std::string list = parameters;
            list.erase(std::remove(list.begin(), list.end(), '"'), list.end());
            std::replace(list.begin(), list.end(), ',', ' ');
            read.accepted.choices = solvane::testing::number_list(list);
        }
        if (how == "Real") {
            read.kind = "real";
            if (parameters == "REAL_ZERO_OR_ABOVE") read.accepted.form = Accepted::Form::zero_or_above;
            else if (parameters == "REAL_ABOVE_ZERO") read.accepted.form = Accepted::Form::above_zero;
            else EXPECT_EQ(parameters, "REAL_ANY") << m.str();
        }
        const std::string name = m[2].str();
        if (out.count(name)) {
            EXPECT_EQ(out[name].kind, read.kind) << name << " is read as two kinds";
            EXPECT_TRUE(out[name].accepted == read.accepted) << name << " is read with two ranges";
        }
        out[name] = read;
    }
    return out;
}

std::set<std::int64_t> as_set(const std::vector<std::int64_t>& v) { return {v.begin(), v.end()}; }
std::set<std::int64_t> number_set(const std::string& text) {
    std::string list = text;
    std::replace(list.begin(), list.end(), ',', ' ');
    return as_set(solvane::testing::number_list(list));
}

std::string describe(const Accepted& a) {
    std::string out;
    switch (a.form) {
        case Accepted::Form::any: out = "any"; break;
        case Accepted::Form::range: out = std::to_string(a.low) + " to " + std::to_string(a.high); break;
        case Accepted::Form::one_of:
            out = "one of";
            for (const auto v : a.choices) out += " " + std::to_string(v);
            break;
        case Accepted::Form::zero_or_above: out = "0 or above"; break;
        case Accepted::Form::above_zero: out = "above 0"; break;
    }
    return out;
}

// The program's record of each name, as it writes it.
std::optional<Json> program_record(const std::string& name) {
    if (name == "TradeRequest") return to_json(mt5::TradeRequest{});
    if (name == "OrderSendResult") return to_json(mt5::OrderSendResult{});
    if (name == "TerminalInfo") return to_json(mt5::TerminalInfo{});
    if (name == "AccountInfo") return to_json(mt5::AccountInfo{});
    if (name == "SymbolInfo") return to_json(mt5::SymbolInfo{});
    if (name == "Tick") return to_json(mt5::Tick{});
    if (name == "Rate") return to_json(mt5::Rate{});
    if (name == "TradeOrder") return to_json(mt5::TradeOrder{});
    if (name == "TradePosition") return to_json(mt5::TradePosition{});
    if (name == "TradeDeal") return to_json(mt5::TradeDeal{});
    return std::nullopt;
}

// ---- Limits, times, inputs, the hello --------------------------------------------------------

TEST(BridgeAdvisor, EveryLimitAndTimeOfTheDocumentIsTheAdvisorsAndTheProgramsOwn) {
    const ProtocolDocument doc;
    const auto inputs = advisor_inputs();
    const auto input_value = [&](const std::string& name) -> long long {
        const auto it = inputs.find(name);
        if (it == inputs.end()) {
            ADD_FAILURE() << "the Advisor has no input " << name;
            return 0;
        }
        return std::stoll(it->second.value);
    };
    const auto key_only = [](const char* name) -> const char* {
        return std::string(name) == "SOLVANE_BRIDGE_KEY" ? "0123456789abcdef0123" : nullptr;
    };
    const auto program = bridge_setup::read_bridge_environment(key_only);
    const auto peer = bridge_setup::read_peer_environment(key_only);
    const bridge_terminal::BridgeSettings settings;
    const bridge_peer::PeerSettings peer_settings;
    struct Limit {
        std::optional<long long> advisor;
        std::vector<long long> program;  // every constant or default of the program (or its peer) that holds it
    };
    const std::map<std::string, Limit> limits = {
        {"the hello line, longest", {std::nullopt, {static_cast<long long>(MAX_HELLO_BYTES)}}},
        {"a request line, longest", {defined("MAX_REQUEST_BYTES"), {static_cast<long long>(MAX_REQUEST_BYTES)}}},
        {"an answer line, longest", {std::nullopt, {static_cast<long long>(MAX_ANSWER_BYTES)}}},
        {"nesting of arrays and objects in a line, deepest", {defined("MAX_DEPTH"), {MAX_DEPTH}}},
        {"the program: hello deadline, from the connection", {std::nullopt, {settings.hello_timeout_ms}}},
        {"the program: connections waiting for their hello, most", {std::nullopt, {settings.max_pending_hellos}}},
        {"the program: port, default (`SOLVANE_BRIDGE_PORT`)",
         {input_value("BridgePort"), {bridge_setup::DEFAULT_PORT, program.bridge.port}}},
        {"the program: request timeout, default (`SOLVANE_BRIDGE_TIMEOUT_MS`)",
         {std::nullopt, {program.bridge.timeout_ms, settings.timeout_ms}}},
        {"the program: wait for an Advisor in `initialize()`, default (`SOLVANE_BRIDGE_CONNECT_WAIT_MS`)",
         {std::nullopt, {program.bridge.connect_wait_ms, settings.connect_wait_ms}}},
        {"the Advisor: welcome wait, from its hello", {defined("WELCOME_WAIT_MS"), {}}},
        {"the Advisor: send limit of one line", {defined("SEND_TIMEOUT_MS"), {}}},
        {"the Advisor: reconnect pause, default (`ReconnectMs`)", {input_value("ReconnectMs"), {}}},
        {"the Advisor: reconnect pause, longest", {defined("MAX_BACKOFF_MS"), {}}},
        {"the reference peer: welcome wait, default (`SOLVANE_BRIDGE_TIMEOUT_MS`)",
         {std::nullopt, {peer.timeout_ms, peer_settings.timeout_ms}}},
        {"the reference peer: reconnect pause, default (`SOLVANE_BRIDGE_RECONNECT_MS`)",
         {std::nullopt, {peer.reconnect_ms, peer_settings.reconnect_ms}}},
    };
    const Table& table = doc.table("### Limits and times");
    std::set<std::string> documented;
    for (const auto& row : table.rows) {
        const std::string label = row.at(0);
        documented.insert(label);
        const auto it = limits.find(label);
        if (it == limits.end()) {
            ADD_FAILURE() << "the document's '" << label << "' is held against nothing here";
            continue;
        }
        const long long value = leading_number(row.at(1));
        if (it->second.advisor) {
            EXPECT_EQ(*it->second.advisor, value) << label << ": the Advisor";
        }
        for (const auto v : it->second.program) EXPECT_EQ(v, value) << label << ": the program";
    }
    for (const auto& [label, limit] : limits) EXPECT_TRUE(documented.count(label)) << "the document lacks '" << label << "'";
    // The Advisor gives the program its whole hello deadline and more before it gives up.
    EXPECT_GT(defined("WELCOME_WAIT_MS"), settings.hello_timeout_ms);
}

TEST(BridgeAdvisor, ItsInputsAreTheDocumentedOnesWithTheirDefaultsAndChecks) {
    const ProtocolDocument doc;
    const auto inputs = advisor_inputs();
    const std::string on_init = function_body("int OnInit()");
    const Table& table = doc.table("### The Advisor's inputs");
    std::set<std::string> documented;
    for (const auto& row : table.rows) {
        const std::string name = unquoted(row.at(0));
        documented.insert(name);
        const auto it = inputs.find(name);
        if (it == inputs.end()) {
            ADD_FAILURE() << "the Advisor has no input " << name;
            continue;
        }
        const auto& [type, value] = it->second;
        if (row.at(1) == "text") {
            EXPECT_EQ(type, "string") << name;
            EXPECT_EQ(value, row.at(2) == "empty" ? "\"\"" : row.at(2)) << name;
            continue;
        }
        EXPECT_EQ(row.at(1), "int") << name;
        EXPECT_TRUE(type == "int" || type == "ushort") << name << " is " << type;
        EXPECT_EQ(std::stoll(value), leading_number(row.at(2))) << name << "'s default";
        const Accepted documented_range = accepted_values(row.at(3));
        Accepted checked;
        checked.form = Accepted::Form::range;
        std::smatch m;
        if (std::regex_search(on_init, m, std::regex("if\\(" + name + " < (\\d+) \\|\\| " + name + " > (\\d+)\\)"))) {
            checked.low = std::stoll(m[1].str());
            checked.high = std::stoll(m[2].str());
        } else if (type == "ushort" && on_init.find("if(" + name + " == 0)") != std::string::npos) {
            checked.low = 1;
            checked.high = 65535;
        } else {
            ADD_FAILURE() << "OnInit does not check " << name;
        }
        EXPECT_TRUE(documented_range == checked) << name << ": documented " << describe(documented_range)
                                                 << ", checked " << describe(checked);
    }
    for (const auto& [name, input] : inputs) EXPECT_TRUE(documented.count(name)) << "input " << name << " is undocumented";

    // The key as the program takes it.
    const auto key_length = leading_number(table.row("BridgeKey").at(3).substr(std::string("at least ").size()));
    EXPECT_EQ(key_length, static_cast<long long>(bridge_setup::MIN_KEY_LENGTH));
    EXPECT_NE(function_body("bool KeyUsable(const string key)").find("StringLen(key) < " + std::to_string(key_length)),
              std::string::npos);
}

TEST(BridgeAdvisor, ItsHelloIsTheDocumentedOneAndTheProgramReadsIt) {
    const ProtocolDocument doc;
    const auto documented = field_kinds(doc.table("## Hello"));
    EXPECT_EQ(written_kinds(function_body("string HelloJson()")), documented);
    EXPECT_EQ(kinds_of(hello_json(Hello{})), documented);
    EXPECT_EQ(defined("PROTOCOL_VERSION"), PROTOCOL_VERSION);
    // One version, in the platform's own property, the hello and the document's example.
    const std::string version = defined_text("BRIDGE_VERSION");
    EXPECT_EQ(first_match(advisor_source(), "#property\\s+version\\s+\"([^\"]*)\"", "#property version"), version);
    EXPECT_NE(source_file("docs/bridge-protocol.md").find("\"version\": \"" + version + "\""), std::string::npos)
        << "the hello's example shows another version than " << version;
}

// ---- Operations, arguments, records ----------------------------------------------------------

TEST(BridgeAdvisor, ServesEveryDocumentedOperationAsTheReferencePeerDoes) {
    const ProtocolDocument doc;
    std::set<std::string> documented;
    for (const auto& row : doc.table("### Operations").rows) documented.insert(unquoted(row.at(0)));
    EXPECT_EQ(documented.size(), 14u);
    EXPECT_EQ(matches(advisor_source(), R"re(op == "(\w+)")re"), documented);
    EXPECT_EQ(matches(source_file("src/terminal/bridge_protocol.cpp"), R"re(op == "(\w+)")re"), documented);
}

TEST(BridgeAdvisor, EachOperationReadsItsDocumentedArgumentsAndAnswersItsDocumentedResult) {
    const ProtocolDocument doc;
    const auto blocks = serve_blocks();
    for (const auto& row : doc.table("### Operations").rows) {
        const std::string op = unquoted(row.at(0));
        const Block& block = block_of(blocks, op);
        const auto names = quoted_names(row.at(1));
        // Every argument read directly under args, or the first step of a path under it.
        std::set<std::string> read = matches(block.text, R"re(Arg\w+\("args\.(\w+))re");
        EXPECT_EQ(read, std::set<std::string>(names.begin(), names.end())) << op;

        std::string result = row.at(2);
        result = result.substr(0, std::min({result.find(':'), result.find(';'), result.find(','), result.find(" (")}));
        const bool list = result.rfind("list of ", 0) == 0;
        const std::string record = list ? result.substr(8) : result;
        if (record == "bool") {
            EXPECT_TRUE(block.text.find("Answer(id, \"true\")") != std::string::npos ||
                        block.text.find("Answer(id, B(") != std::string::npos)
                << op;
        } else if (record == "null") {
            EXPECT_NE(block.text.find("Answer(id, \"null\")"), std::string::npos) << op;
        } else if (record == "real") {
            EXPECT_NE(block.text.find("Answer(id, R("), std::string::npos) << op;
        } else {
            EXPECT_TRUE(program_record(record).has_value()) << op << ": no record '" << record << "'";
            EXPECT_NE(block.text.find(record + "Json("), std::string::npos) << op << " answers no " << record;
            EXPECT_EQ(block.text.find("\"[") != std::string::npos, list) << op << (list ? " answers no list" : " answers a list");
        }
        // An unknown symbol is −4 exactly where the document says so.
        const bool not_found = row.at(2).find("error \xE2\x88\x92" "4") != std::string::npos;
        EXPECT_EQ(block.text.find("Failure(id, -4,") != std::string::npos, not_found) << op;
    }
}

TEST(BridgeAdvisor, ReadsEveryArgumentWithTheDocumentedKindAndAcceptedValues) {
    const ProtocolDocument doc;
    const auto read = arguments_read(function_body("string Serve(const string line)"), "args\\.");
    const Table& table = doc.table("### Arguments");
    std::set<std::string> documented;
    for (const auto& row : table.rows) {
        const std::string name = unquoted(row.at(0));
        documented.insert(name);
        if (row.at(1) == "TradeRequest") continue;  // its fields: the next test
        const auto it = read.find(name);
        if (it == read.end()) {
            ADD_FAILURE() << "the Advisor reads no argument " << name;
            continue;
        }
        EXPECT_EQ(it->second.kind, row.at(1)) << name;
        const Accepted accepted = accepted_values(row.at(2));
        EXPECT_TRUE(it->second.accepted == accepted)
            << name << ": documented " << describe(accepted) << ", the Advisor takes " << describe(it->second.accepted);
    }
    for (const auto& [name, how] : read) EXPECT_TRUE(documented.count(name)) << "argument " << name << " is undocumented";
    // The bounds the readers are called with mean what their names say.
    EXPECT_EQ((std::set<long long>{defined("REAL_ANY"), defined("REAL_ZERO_OR_ABOVE"), defined("REAL_ABOVE_ZERO")}).size(), 3u);
    const auto arg_real = function_body("double ArgReal(const string path, const int bound)");
    EXPECT_NE(arg_real.find("!MathIsValidNumber(v) || (bound == REAL_ZERO_OR_ABOVE && v < 0) || (bound == REAL_ABOVE_ZERO && v <= 0)"),
              std::string::npos);
}

TEST(BridgeAdvisor, ReadsTheTradeRequestAsDocumentedAndRefusesWhatItCannotCarry) {
    const ProtocolDocument doc;
    const auto blocks = serve_blocks();
    const Block& block = block_of(blocks, "order_send");
    const auto read = arguments_read(block.text, "args\\.request\\.");
    const Table& fields = doc.table("#### TradeRequest");
    EXPECT_EQ(kinds_of(*program_record("TradeRequest")), field_kinds(fields)) << "the program's TradeRequest";
    EXPECT_EQ(read.size(), fields.rows.size());
    for (const auto& row : fields.rows) {
        const std::string name = unquoted(row.at(0));
        const auto it = read.find(name);
        if (it == read.end()) {
            ADD_FAILURE() << "the Advisor reads no request field " << name;
            continue;
        }
        EXPECT_EQ(it->second.kind, row.at(1)) << name;
        Accepted accepted = accepted_values(row.at(2));
        if (!accepted.above_zero_when_action.empty()) {
            EXPECT_EQ(accepted.above_zero_when_action, number_set(defined_text("VOLUME_ACTIONS"))) << name;
            EXPECT_NE(block.text.find("IsOneOf(action, VOLUME_ACTIONS) && request." + name + " <= 0"), std::string::npos);
            accepted.above_zero_when_action.clear();
        }
        EXPECT_TRUE(it->second.accepted == accepted)
            << name << ": documented " << describe(accepted) << ", the Advisor takes " << describe(it->second.accepted);
    }

    // Not carried: refused before anything else is read, with the program's own texts.
    const Table& refused = doc.table("#### TradeRequest", 1);
    EXPECT_EQ(number_set(refused.row("action").at(1)), number_set(defined_text("NOT_CARRIED_ACTIONS")));
    EXPECT_EQ(number_set(refused.row("type").at(1)), number_set(defined_text("NOT_CARRIED_TYPES")));
    EXPECT_EQ(number_set(refused.row("action").at(1)), std::set<std::int64_t>{NOT_CARRIED_ACTION});
    EXPECT_EQ(number_set(refused.row("type").at(1)), (std::set<std::int64_t>{FIRST_NOT_CARRIED_TYPE, 7, 8}));
    EXPECT_EQ(defined_text("NOT_CARRIED_CLOSE_BY"), NOT_CARRIED_CLOSE_BY);
    EXPECT_EQ(defined_text("NOT_CARRIED_STOP_LIMIT"), NOT_CARRIED_STOP_LIMIT);
    const auto refusal = block.text.find("FieldIsOneOf(\"args.request.action\", NOT_CARRIED_ACTIONS)");
    EXPECT_NE(refusal, std::string::npos);
    EXPECT_LT(refusal, block.text.find("FieldIsOneOf(\"args.request.type\", NOT_CARRIED_TYPES)"));
    EXPECT_LT(block.text.find("FieldIsOneOf(\"args.request.type\", NOT_CARRIED_TYPES)"), block.text.find("ArgOneOf("));
}

TEST(BridgeAdvisor, WritesEveryRecordWithTheDocumentedFieldsAndKindsAsTheProgramReadsThem) {
    const ProtocolDocument doc;
    const auto& records = doc.record_names();
    EXPECT_EQ(records.size(), 10u);
    for (const auto& name : records) {
        const auto documented = field_kinds(doc.table("#### " + name));
        const auto program = program_record(name);
        if (!program) {
            ADD_FAILURE() << "the program has no record " << name;
            continue;
        }
        EXPECT_EQ(kinds_of(*program), documented) << name << ": the program";
        if (name == "TradeRequest") continue;  // read by the Advisor, not written
        const auto body = function_body("string " + name + "Json(");
        EXPECT_EQ(written_kinds(body), documented) << name << ": the Advisor";
    }
}

// ---- Errors ----------------------------------------------------------------------------------

TEST(BridgeAdvisor, AnswersOnlyWithTheErrorCodesDocumentedAsItsOwn) {
    const ProtocolDocument doc;
    auto raised = matches(advisor_source(), R"re(Failure\([^,()]+(?:\([^()]*\))?,\s*(-?\d+),)re");
    if (advisor_source().find("PlatformFailure(id") != std::string::npos) raised.insert(std::to_string(RES_E_FAIL));
    std::set<std::string> advisors, all;
    for (const auto& row : doc.table("### Error codes").rows) {
        std::string code = row.at(0);
        const std::string minus = "\xE2\x88\x92";  // the document writes a real minus sign
        if (code.rfind(minus, 0) == 0) code = "-" + code.substr(minus.size());
        all.insert(code);
        if (row.at(2) == "Advisor") advisors.insert(code);
    }
    EXPECT_EQ(raised, advisors);
    const std::set<int> program = {RES_S_OK, RES_E_FAIL, RES_E_INVALID_PARAMS, RES_E_NOT_FOUND, RES_E_UNSUPPORTED,
                                   RES_E_AUTO_TRADING_DISABLED, RES_E_INTERNAL_FAIL, RES_E_INTERNAL_FAIL_SEND,
                                   RES_E_INTERNAL_FAIL_RECEIVE, RES_E_INTERNAL_FAIL_INIT, RES_E_INTERNAL_FAIL_CONNECT,
                                   RES_E_INTERNAL_FAIL_TIMEOUT};
    std::set<std::string> program_codes;
    for (const int c : program) program_codes.insert(std::to_string(c));
    EXPECT_EQ(all, program_codes);
}

TEST(BridgeAdvisor, ItsConstantsAreThePlatformsAndEveryConnectionStartsWithNothingRead) {
    EXPECT_EQ(defined("CONNECTION_BROKEN"), 5273) << "the platform's ERR_NETSOCKET_IO_ERROR";
    // A new connection reads from nothing: no welcome, no half line, no line still being skipped.
    const auto reset = function_body("void ResetReading()");
    for (const char* state : {"g_welcomed = false", "g_buffered = 0", "g_skipping = false"})
        EXPECT_NE(reset.find(state), std::string::npos) << state;
    const auto connect = function_body("void Connect()");
    EXPECT_LT(connect.find("ResetReading();"), connect.find("SocketCreate()"));
    EXPECT_NE(function_body("void Disconnect()").find("ResetReading();"), std::string::npos);
    // The send limit is checked: without it a program that stops reading holds the Advisor.
    EXPECT_NE(connect.find("if(!SocketTimeouts(g_socket, SEND_TIMEOUT_MS, 0))"), std::string::npos);
}

}  // namespace
}  // namespace solvane::bridge_protocol
