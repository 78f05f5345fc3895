#include "core/json_form.h"

#include <gtest/gtest.h>

namespace solvane::core {
namespace {

TEST(JsonForm, InlineFormKeepsOrderSeparatorsAndText) {
    Json j = Json::object();
    j["zeta"] = 1;
    j["alpha"] = 12.0;
    j["text"] = "Lệnh chờ ✅ \"q\"\n";
    j["list"] = Json::array({1, 2.5, nullptr, true});
    j["empty"] = Json::object();
    EXPECT_EQ(json_inline(j),
              "{\"zeta\": 1, \"alpha\": 12.0, \"text\": \"Lệnh chờ ✅ \\\"q\\\"\\n\", \"list\": [1, 2.5, null, true], "
              "\"empty\": {}}");
}

TEST(JsonForm, IndentedFormUsesTwoSpacesAndLineEndCommas) {
    Json j = Json::object();
    j["last_restart_at"] = "2026-12-15T09:00:02";
    j["hits"] = Json::array({Json{{"module", "trend"}, {"weight", 7.5}}});
    j["none"] = Json::array();
    EXPECT_EQ(json_indented(j),
              "{\n"
              "  \"last_restart_at\": \"2026-12-15T09:00:02\",\n"
              "  \"hits\": [\n"
              "    {\n"
              "      \"module\": \"trend\",\n"
              "      \"weight\": 7.5\n"
              "    }\n"
              "  ],\n"
              "  \"none\": []\n"
              "}");
}

TEST(JsonForm, NumbersKeepTheirKind) {
    EXPECT_EQ(json_inline(Json::array({5, 5.0, 0.1 + 0.2, -7, 1e16})), "[5, 5.0, 0.30000000000000004, -7, 1e+16]");
    // A parsed integer stays an integer, a parsed real stays real.
    const Json parsed = json_parse("{\"a\": 5, \"b\": 5.0}");
    EXPECT_EQ(json_inline(parsed), "{\"a\": 5, \"b\": 5.0}");
    EXPECT_THROW(json_parse("{\"a\": "), std::runtime_error);
}

TEST(JsonForm, ControlCharactersAreEscapedAsUnicode) {
    EXPECT_EQ(json_inline(Json(std::string("a\x01" "b"))), "\"a\\u0001b\"");
}

}  // namespace
}  // namespace solvane::core
