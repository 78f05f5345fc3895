/*
 * Checks the text helpers: repairing and locating damaged UTF-8, cutting excerpts at a byte limit,
 * naming a line and column, and encoding text for HTML and bytes as base64.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace solvane::core {
namespace {

// A character cut short counts as one piece, so F0 9F A5 before "z" gives a single U+FFFD. Bytes
// that cannot begin or continue a valid character are replaced one by one: A0 may not follow ED,
// so the surrogate half gives three.
TEST(Utf8, DamagedPiecesAreReplacedOneForEach) {
    const struct {
        const char* name;
        std::string text;
        std::string repaired;
        std::size_t first_invalid;
    } cases[] = {
        {"valid Vietnamese and emoji", "Lệnh chờ ✅ 🥇", "Lệnh chờ ✅ 🥇", std::string::npos},
        {"a stray byte", "w\xFF.json", "w\xEF\xBF\xBD.json", 1},
        {"a lead byte cut short", "ab\xE1\xBA", "ab\xEF\xBF\xBD", 2},
        {"a lone continuation byte", "\x80x", "\xEF\xBF\xBDx", 0},
        {"an overlong form of '/'", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", 0},
        {"a surrogate half", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 0},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 0},
        {"a four-byte character cut after three", "\xF0\x9F\xA5z", "\xEF\xBF\xBDz", 0},
        {"a zero byte stays", std::string("a\0b", 3), std::string("a\0b", 3), std::string::npos},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valid_utf8(c.text), c.repaired) << c.name;
        EXPECT_EQ(first_invalid_utf8(c.text), c.first_invalid) << c.name;
        EXPECT_TRUE(is_valid_utf8(valid_utf8(c.text))) << c.name;
    }
}

TEST(Utf8, ExcerptsAreBoundedAndCutBetweenCharacters) {
    EXPECT_EQ(excerpt("short", 60), "short");
    EXPECT_EQ(excerpt(std::string(100000, 'x'), 10), "xxxxxxxxxx…");
    // Each of these letters takes three bytes, so a second one would end at byte 6, past the limit
    // of 4.
    EXPECT_EQ(excerpt("ệệệ", 4), "ệ…");  // never half a character
    EXPECT_EQ(excerpt("\xFF\xFF", 60), "��");
    EXPECT_EQ(line_and_column("{\n  \"a\": \xFF}", 9), "line 2, column 8");
}

}  // namespace
TEST(PageText, HtmlEscapingAndBase64) {
    // An entity already in the text is escaped again, "&amp;" to "&amp;amp;", so the page shows
    // the text as it was given.
    EXPECT_EQ(escape_html(R"(<b a="1" b='2'>&amp;</b> Lệnh)"),
              "&lt;b a=&quot;1&quot; b=&#39;2&#39;&gt;&amp;amp;&lt;/b&gt; Lệnh");
    // Lengths of one to four bytes cover both paddings and none. The last case passes its length
    // because it ends in a zero byte.
    const struct {
        std::string bytes, expected;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                 {std::string("\x89PNG\xff\x00", 6), "iVBOR/8A"}};
    for (const auto& c : cases) EXPECT_EQ(base64(c.bytes), c.expected) << c.bytes.size() << " bytes";
}

}  // namespace solvane::core
