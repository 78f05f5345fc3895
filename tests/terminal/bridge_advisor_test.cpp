// The Advisor runs inside the terminal and cannot be built here: what can be read from its source is
// held against the protocol document and the program's side.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "terminal/bridge_protocol.h"

namespace solvane::bridge_protocol {
namespace {

std::string source(const std::string& relative) {
    std::ifstream in(std::string(SOLVANE_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in) << relative;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> matches(const std::string& text, const std::string& pattern) {
    std::set<std::string> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        found.insert((*it)[1].str());
    return found;
}

long long defined(const std::string& text, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("#define\\s+" + name + "\\s+(-?\\d+)"))) {
        ADD_FAILURE() << name << " is not defined";
        return 0;
    }
    return std::stoll(m[1].str());
}

// The part of the document from `heading` to the next heading of that level or above.
std::string section(const std::string& text, const std::string& heading) {
    const auto start = text.find(heading);
    EXPECT_NE(start, std::string::npos) << heading;
    if (start == std::string::npos) return {};
    const auto end = text.find("\n#", start + heading.size());
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(BridgeAdvisor, ItsVersionAndLimitsAreTheProtocols) {
    const auto advisor = source("bridge/SolvaneBridge.mq5");
    EXPECT_EQ(defined(advisor, "PROTOCOL_VERSION"), PROTOCOL_VERSION);
    EXPECT_EQ(defined(advisor, "MAX_REQUEST_BYTES"), static_cast<long long>(MAX_REQUEST_BYTES));
    EXPECT_EQ(defined(advisor, "MAX_DEPTH"), MAX_DEPTH);
    EXPECT_EQ(defined(advisor, "CONNECTION_BROKEN"), 5273) << "the platform's ERR_NETSOCKET_IO_ERROR";
    const auto doc = source("docs/bridge-protocol.md");
    EXPECT_NE(doc.find("request at most " + std::to_string(MAX_REQUEST_BYTES / 1024) + " KiB"), std::string::npos);
    EXPECT_NE(doc.find("nested at most " + std::to_string(MAX_DEPTH) + " deep"), std::string::npos);
}

TEST(BridgeAdvisor, ServesEveryDocumentedOperationAsTheReferencePeerDoes) {
    const auto advisor = matches(source("bridge/SolvaneBridge.mq5"), R"re(op == "(\w+)")re");
    const auto peer = matches(source("src/terminal/bridge_protocol.cpp"), R"re(op == "(\w+)")re");
    auto documented = matches(section(source("docs/bridge-protocol.md"), "### Operations"), R"re(\n\| `(\w+)` \|)re");
    documented.erase("op");  // the table's heading
    EXPECT_EQ(documented.size(), 14u);
    EXPECT_EQ(advisor, documented);
    EXPECT_EQ(peer, documented);
}

TEST(BridgeAdvisor, AnswersOnlyWithTheErrorCodesDocumentedAsItsOwn) {
    const auto advisor_source = source("bridge/SolvaneBridge.mq5");
    auto raised = matches(advisor_source, R"re(Failure\([^,()]+(?:\([^()]*\))?,\s*(-?\d+),)re");
    if (advisor_source.find("PlatformFailure(id") != std::string::npos) raised.insert(std::to_string(RES_E_FAIL));
    // Rows of the error table: "| −2 | meaning | Advisor |" (the document writes a real minus sign).
    const auto doc = section(source("docs/bridge-protocol.md"), "### Error codes");
    std::set<std::string> documented;
    const std::regex row("\\n\\| \xE2\x88\x92(\\d+) \\|[^\\n]*\\| Advisor \\|");
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), row); it != std::sregex_iterator(); ++it)
        documented.insert("-" + (*it)[1].str());
    EXPECT_EQ(raised, documented);
    EXPECT_EQ(documented, (std::set<std::string>{std::to_string(RES_E_FAIL), std::to_string(RES_E_INVALID_PARAMS),
                                                 std::to_string(RES_E_NOT_FOUND), std::to_string(RES_E_UNSUPPORTED)}));
}

}  // namespace
}  // namespace solvane::bridge_protocol
