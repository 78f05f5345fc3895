// The space file: what a sweep may vary, and the runs it makes.
#include <gtest/gtest.h>

#include <set>

#include "optimize/space.h"

namespace solvane::optimize {
namespace {

// Gives the message of the SpaceError, or an empty string when the text is accepted, which then
// fails the prefix check in the test. An exception of another type is not caught here and fails
// the test by itself. The text is parsed directly, and "space.json" is just the name that messages
// start with.
std::string refusal(const std::string& text) {
    try {
        parse_space(text, "space.json");
    } catch (const SpaceError& e) {
        return e.what();
    }
    return "";
}

TEST(Space, RefusesABadFileWithOneMessageNamingTheKey) {
    // Each text is meant to break one rule, and "says" is the start of the message it must give.
    // The large grid shows how the count is made: 0 to 200 in steps of 0.01 is 20001 values, and
    // two such settings give 20001 x 20001 = 400040001 runs. The limit applies to one setting's
    // values as well, as the case with the tiny step shows.
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {R"({"tp3-rr": [1]})", "space.json: \"tp3-rr\" is not a setting that can vary"},
        {R"({"weights.volume": [1]})", "space.json: \"weights.volume\" is not a setting"},
        {R"({"tp1-rr": [0.05, 2]})", "space.json: \"tp1-rr\" needs a multiple of the risk from 0.1 to 20, got 0.05"},
        {R"({"expiry": [30.5]})", "space.json: \"expiry\" needs a whole number of minutes"},
        {R"({"expiry": {"from": 1, "to": 60, "step": 30}})", "space.json: \"expiry\" needs a whole number of minutes"},
        {R"({"lot-tp1": []})", "space.json: \"lot-tp1\" is an empty list"},
        {R"({"limit-only": [1]})", "space.json: \"limit-only\" needs true or false, got 1"},
        {R"({"limit-only": {"from": 0, "to": 1, "step": 1}})", "space.json: \"limit-only\" takes a list"},
        {R"({"tp2-rr": {"from": 1, "to": 3, "step": 0}})", "space.json: \"tp2-rr\" has a step of 0"},
        {R"({"tp2-rr": {"from": 3, "to": 1, "step": 1}})", "space.json: \"tp2-rr\" has \"from\" above \"to\""},
        {R"({"tp2-rr": {"from": 1, "to": 3}})", "space.json: \"tp2-rr\" a range needs a number \"step\""},
        {R"({"tp2-rr": [2, 2]})", "space.json: \"tp2-rr\" lists 2 twice"},
        {R"({"weights.trend": [2000000]})", "space.json: \"weights.trend\" needs a weight from -1000000 to 1000000"},
        {R"({"method": "anneal", "tp1-rr": [1]})", "space.json: \"method\" is \"grid\" or \"random\""},
        {R"({"method": "random", "tp1-rr": [1], "seed": 1})", "space.json: \"samples\" is required"},
        {R"({"method": "random", "tp1-rr": [1], "samples": 0, "seed": 1})", "space.json: \"samples\" needs a whole number from 1"},
        {R"({"tp1-rr": [1], "seed": 4})", "space.json: \"seed\" goes with \"method\": \"random\" only"},
        {R"({"lot-tp1": {"from": 0, "to": 200, "step": 0.01}, "lot-tp2": {"from": 0, "to": 200, "step": 0.01}})",
         "space.json: \"method\": \"grid\" makes 400040001 runs, more than 100000"},
        {R"({"method": "grid"})", "space.json: names no setting to vary"},
        {R"([1, 2])", "space.json: a space file is a JSON object"},
        {R"({"tp1-rr": [1,)", "space.json: invalid JSON: "},
        // A key named twice is refused, not taken at its last value; a key holding a NUL or a
        // line break is shown escaped, whole; a tiny step's count is not hundreds of digits long.
        {R"({"tp1-rr": [1], "expiry": [30], "tp1-rr": [2]})", "space.json: \"tp1-rr\" twice: give each setting once"},
        {R"({"tp1-rr": {"from": 1, "to": 2, "step": 1, "step": 0.5}})",
         "space.json: \"tp1-rr\" names \"step\" twice: give each member once"},
        {"{\"tp\\u0000rr\": [1]}", "space.json: \"tp\\u0000rr\" is not a setting that can vary"},
        {R"({"tp1-rr": {"from": 1, "to": 2, "step": 1, "st\nep": 1}})", "space.json: \"tp1-rr\" has an unknown member \"st\\nep\""},
        {R"({"lot-tp1": {"from": 0, "to": 200, "step": 1e-300}})", "space.json: \"lot-tp1\" makes over 10^15 values, more than 100000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string message = refusal(c.text);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The end of a message may change without breaking it.
        EXPECT_EQ(message.rfind(c.says, 0), 0u) << message;
        // A line break inside a key must come out escaped, or the refusal would spread over two
        // lines.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST(Space, AGridTakesEveryCombinationTheLastSettingFastest) {
    // No method is named, so this also shows that grid is the default. The sizes are 3, 2 and 2,
    // which makes 12 runs.
    const Space space = parse_space(
        R"({"tp1-rr": {"from": 0.1, "to": 0.3, "step": 0.1}, "limit-only": [false, true], "expiry": {"from": 30, "to": 60, "step": 30}})",
        "s");
    // Settings keep the order of the file, so a run's index is 4 x tp1-rr + 2 x limit-only +
    // expiry, each counted by its position in its own list. Run 1 changes expiry alone, run 2 is
    // the first with limit-only true, and run 4 is the first with the second tp1-rr.
    const auto runs = combinations(space);
    ASSERT_EQ(runs.size(), 12u);
    // The range's values without binary drift, the whole ones as integers.
    EXPECT_EQ(core::json_inline(runs[0][0].second), "0.1");
    // Adding 0.1 and 0.2 as doubles gives 0.30000000000000004, which would show up in this text.
    EXPECT_EQ(core::json_inline(runs[11][0].second), "0.3");
    // Compared as text because 60 and 60.0 are equal as numbers, and only the printed form tells
    // an integer from a double.
    EXPECT_EQ(core::json_inline(runs[1][2].second), "60");
    EXPECT_EQ(runs[1][1].second, false);
    EXPECT_EQ(runs[2][1].second, true);
    EXPECT_EQ(runs[4][0].first, "tp1-rr");
    EXPECT_EQ(core::json_inline(runs[4][0].second), "0.2");
    // A weight list may mix zero, fractions and negative numbers.
    const Space weights = parse_space(R"({"weights.trend": [0, 7.5, -10]})", "s");
    EXPECT_EQ(combinations(weights).size(), 3u);
}

TEST(Space, ARandomDrawIsTheSameForTheSameSeedAndHasNoRepeats) {
    const std::string text =
        R"({"method": "random", "samples": 40, "seed": 7, "tp1-rr": {"from": 1, "to": 5, "step": 0.5}, "tp2-rr": {"from": 2, "to": 8, "step": 0.5}, "expiry": [30, 60, 90]})";
    // The ranges hold 9 and 13 values and the list 3, so 40 samples are drawn from 351
    // combinations. That leaves room both for repeats, if the draw allowed them, and for another
    // seed to give another set.
    const auto a = combinations(parse_space(text, "s"));
    const auto b = combinations(parse_space(text, "s"));
    ASSERT_EQ(a.size(), 40u);
    EXPECT_EQ(a, b);
    // The values joined in setting order identify a combination, since every run lists the same
    // settings in the same order. A failed insert is therefore a repeat.
    std::set<std::string> seen;
    for (const auto& c : a) {
        std::string key;
        for (const auto& [name, value] : c) key += core::json_inline(value) + ",";
        EXPECT_TRUE(seen.insert(key).second) << key;
    }
    std::string other = text;
    // The 9 characters replaced are the whole seed member, so the two texts differ in the seed
    // alone.
    other.replace(other.find("\"seed\": 7"), 9, "\"seed\": 8");
    EXPECT_NE(combinations(parse_space(other, "s")), a);
    // More samples than combinations: every combination once.
    const auto all = combinations(parse_space(R"({"method": "random", "samples": 10, "seed": 1, "expiry": [30, 60]})", "s"));
    EXPECT_EQ(all.size(), 2u);
}

}  // namespace
}  // namespace solvane::optimize
