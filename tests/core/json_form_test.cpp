/*
 * Builds JSON trees, texts and streamed lines, and compares what comes out with exact expected
 * bytes. json_inline and json_indented write a tree, json_parse reads text back, and json_excerpt
 * shows a bounded piece of a value. JsonLine writes the same inline form straight into a string
 * the caller owns, without building a tree first. The tree writers, the reader and JsonLine share
 * the bound MAX_JSON_DEPTH and throw std::runtime_error past it, while json_excerpt cuts its text
 * short instead.
 */
#include "core/json_form.h"

#include <gtest/gtest.h>

#include <cmath>

namespace solvane::core {
namespace {

// Members come out in the order they were added: "zeta" stays ahead of "alpha", so sorted keys
// would fail here. The real 12.0 keeps its decimal, and Vietnamese letters and the emoji pass
// through unescaped, while the quotes and the line end are escaped.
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
    // The inner braces hold name and value pairs, so they make one object inside the array. The
    // empty array below must stay on one line as [].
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
    // 0.1 + 0.2 needs 17 digits to read back as the same double, and 1e16 is where the text
    // changes to exponent form.
    EXPECT_EQ(json_inline(Json::array({5, 5.0, 0.1 + 0.2, -7, 1e16})), "[5, 5.0, 0.30000000000000004, -7, 1e+16]");
    // A parsed integer stays an integer, a parsed real stays real.
    const Json parsed = json_parse("{\"a\": 5, \"b\": 5.0}");
    EXPECT_EQ(json_inline(parsed), "{\"a\": 5, \"b\": 5.0}");
    EXPECT_THROW(json_parse("{\"a\": "), std::runtime_error);
}

TEST(JsonForm, WhatIsWrittenIsAlwaysValidJsonInUtf8) {
    Json j = Json::object();
    // JSON has no text for NaN or infinity, so both are written as null, which keeps the output
    // parseable at the cost of the value.
    j["nan"] = std::nan("");
    j["inf"] = -HUGE_VAL;
    // Keys are repaired as well as values: each damaged byte becomes U+FFFD.
    j["damaged \xFF key"] = "w\xFF.json";
    EXPECT_EQ(json_inline(j), "{\"nan\": null, \"inf\": null, \"damaged � key\": \"w�.json\"}");
    EXPECT_EQ(json_indented(Json::array({HUGE_VAL})), "[\n  null\n]");
}

TEST(JsonForm, NestingIsBoundedWhenReadAndWritten) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(json_parse(nested(MAX_JSON_DEPTH)));
    // The column is that of the first bracket too many. In the first case the text before the
    // nesting takes 10 columns and its object is level 1, so 63 brackets still fit and the 64th,
    // at column 10 + 64 = 74, is refused. Brackets inside a text, as in the third case, do not
    // count as nesting.
    const struct {
        std::string text;
        std::string message;
    } refused[] = {
        // Deep enough to overflow the stack of a recursive reader, writer or destructor.
        {"{\"trend\": " + nested(100000) + "}", "invalid JSON: nested deeper than 64 levels at line 1, column 74"},
        {nested(MAX_JSON_DEPTH + 1), "invalid JSON: nested deeper than 64 levels at line 1, column 65"},
        {"{\"a\": \"[[[[\", \"b\": \"\xFF\"}", "invalid JSON: byte 0xFF at line 1, column 21 is not UTF-8"},
        {"{\"a\": 5,}",
         "invalid JSON: parse error at line 1, column 9: syntax error while parsing object key - unexpected '}'; "
         "expected string literal"},
    };
    for (const auto& c : refused) {
        try {
            json_parse(c.text);
            // This records a failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    // A value built deeper than the bound is refused by the writers, shown cut short by an excerpt.
    Json deep = Json::array();
    // Each pass wraps the value in one more array, which gives 201 levels in the end. Moving it
    // avoids copying the whole nest each time.
    for (int i = 0; i < 200; ++i) deep = Json::array({std::move(deep)});
    EXPECT_THROW(json_inline(deep), std::runtime_error);
    EXPECT_EQ(json_excerpt(deep, 20), "[[[[[[[[[[[[[[[[[[[[…");
}

TEST(JsonForm, AnExcerptShowsAnyValueInAFewBytes) {
    EXPECT_EQ(json_excerpt(Json::array({1, "x"})), "[1, \"x\"]");
    Json big = Json::object();
    big["text"] = std::string(1 << 20, 'a');
    // The limit counts the bytes before the ellipsis: 10 for the opening up to the text's quote,
    // then six letters, make 16.
    EXPECT_EQ(json_excerpt(big, 16), "{\"text\": \"aaaaaa…");
    Json wide = Json::array();
    for (int i = 0; i < 100000; ++i) wide.push_back(i);
    EXPECT_EQ(json_excerpt(wide, 12), "[0, 1, 2, 3,…");
}

// The streaming writer gives, byte for byte, what json_inline gives for the equal tree: kinds of
// numbers, non-finite reals, text repair and escapes, empty and nested containers, trees written
// in place, and members spliced in from another writer.
TEST(JsonForm, TheStreamingWriterWritesTheInlineFormOfTheEqualTree) {
    // One text holds a damaged byte, quotes, a line end, a tab, a control character and multi-byte
    // letters. It serves below as both key and value, so both paths through the writer are
    // compared.
    const std::string damaged = "w\xFF.json \"q\"\n\t\x01 Lệnh ✅";
    Json tree = Json::object();
    tree["int"] = -7;
    tree["size"] = std::size_t{169};
    tree["real"] = 12.0;
    tree["tiny"] = 1e-05;
    tree["sum"] = 0.1 + 0.2;
    tree["nan"] = std::nan("");
    tree["inf"] = HUGE_VAL;
    tree["yes"] = true;
    tree["none"] = nullptr;
    tree[damaged] = damaged;
    tree["empty_object"] = Json::object();
    tree["empty_array"] = Json::array();
    tree["texts"] = std::vector<std::string>{"a", "", "ÿ\xC3"};
    tree["nested"] = Json::array({Json::object({{"k", Json::array({1, 2.5})}}), Json::array()});

    std::string text;
    JsonLine line(text);
    line.begin_object();
    line.member("int", -7).member("size", std::size_t{169}).member("real", 12.0).member("tiny", 1e-05);
    line.member("sum", 0.1 + 0.2).member("nan", std::nan("")).member("inf", HUGE_VAL).member("yes", true);
    line.key("none").null();
    line.member(damaged, damaged);
    line.key("empty_object").begin_object().end_object();
    line.key("empty_array").begin_array().end_array();
    line.member("texts", std::vector<std::string>{"a", "", "ÿ\xC3"});
    line.member("nested", tree["nested"]);
    line.end_object();
    EXPECT_EQ(text, json_inline(tree));

    // Optional values, and members written elsewhere spliced in (none at all changes nothing).
    std::string members;
    // Writes members with no braces around them. The second call starts from a string that already
    // holds "a", so it has to put the separator in front of "b".
    JsonLine::continuing_members(members).key("a").value(std::optional<double>{});
    JsonLine::continuing_members(members).key("b").value(std::optional<double>{2.5});
    std::string spliced;
    JsonLine outer(spliced);
    // raw_members puts the separator ahead of the spliced text itself, and the empty splice must
    // add none, or two commas would stand in a row before "signal".
    outer.begin_object().member("time", "t").raw_members(members).raw_members("").key("signal").raw_value("{}");
    outer.end_object();
    EXPECT_EQ(spliced, R"({"time": "t", "a": null, "b": 2.5, "signal": {}})");

    // The same depth bound as the tree writers.
    std::string deep;
    JsonLine nest(deep);
    // The arrays stay open on purpose, because depth is counted as containers are opened: 64 are
    // accepted and the next one throws.
    for (int i = 0; i < MAX_JSON_DEPTH; ++i) nest.begin_array();
    EXPECT_THROW(nest.begin_array(), std::runtime_error);
}

TEST(JsonForm, ControlCharactersAreEscapedAsUnicode) {
    // The literal is split because "b" is also a hex digit and would otherwise be read as part of
    // the \x escape.
    EXPECT_EQ(json_inline(Json(std::string("a\x01" "b"))), "\"a\\u0001b\"");
}

}  // namespace
}  // namespace solvane::core
