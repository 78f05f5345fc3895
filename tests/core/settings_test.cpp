/*
 * Checks how a settings file is parsed and how its values combine with the environment.
 * parse_settings turns text into entries that carry a value and a line number, accepting only
 * names from a given list, and use_settings_file puts the result in use for the whole process.
 * setting then looks in the environment first and in the file second, and setting_origin and
 * bad_setting follow the same order, so that a message points to the place the value came from.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/scoped_env.h"

namespace solvane::core {
namespace {

using solvane::testing::ScopedEnv;

constexpr std::array<std::string_view, 3> kKnown{"SOLVANE_SIM_SEED", "TELEGRAM_BOT_TOKEN", "SOLVANE_TERMINAL_PATH"};
// The refusal test searches its messages for "AAsecret", so this text has to go on containing it.
constexpr const char* kToken = "123456:AAsecret-token-value";

// Puts a settings file in use for a scope and the previous one back afterwards.
class ScopedSettingsFile {
public:
    explicit ScopedSettingsFile(std::string_view text) : previous_(use_settings_file(parse_settings(text, "/w/s.txt", kKnown))) {}
    // Scopes must end in the reverse order of their start, or an older file would be put back over
    // a newer one.
    ~ScopedSettingsFile() { use_settings_file(previous_); }

private:
    // Empty when no file was in use before; handing that back leaves the process without a file
    // again.
    std::optional<SettingsFile> previous_;
};

TEST(SettingsFileText, LinesBecomeSettingsWithTheirLineNumbers) {
    // The text opens with a UTF-8 byte order mark and mixes both kinds of line end. The mark has
    // to be dropped, or the first line would not begin with # and would be refused.
    const std::string text = std::string("\xEF\xBB\xBF# a comment\r\n") +
                             "\r\n"
                             "   # an indented comment = not a setting\n"
                             "  SOLVANE_SIM_SEED =  42 \r\n"
                             "TELEGRAM_BOT_TOKEN=\"123:AA b=c\"\n"
                             "SOLVANE_TERMINAL_PATH='C:\\Program Files\\MT5\\terminal64.exe'";  // no line end
    const auto file = parse_settings(text, "/w/s.txt", kKnown);
    ASSERT_EQ(file.entries.size(), 3u);
    EXPECT_EQ(file.entries.at("SOLVANE_SIM_SEED").value, "42");
    EXPECT_EQ(file.entries.at("SOLVANE_SIM_SEED").line, 4);
    // The surrounding quotes go, while the space and the second '=' stay: the name ends at the
    // first '='.
    EXPECT_EQ(file.entries.at("TELEGRAM_BOT_TOKEN").value, "123:AA b=c");
    EXPECT_EQ(file.entries.at("SOLVANE_TERMINAL_PATH").value, "C:\\Program Files\\MT5\\terminal64.exe");
    EXPECT_EQ(file.entries.at("SOLVANE_TERMINAL_PATH").line, 6);

    const auto empty = parse_settings("SOLVANE_SIM_SEED=\nTELEGRAM_BOT_TOKEN=\"\n", "/w/s.txt", kKnown);
    // A name with nothing after '=' is an entry with an empty value, not a missing entry.
    EXPECT_EQ(empty.entries.at("SOLVANE_SIM_SEED").value, "");
    EXPECT_EQ(empty.entries.at("TELEGRAM_BOT_TOKEN").value, "\"");  // a lone quote is a value
}

TEST(SettingsFileText, ABadLineNamesTheFileTheLineAndTheSettingButNeverItsValue) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"# ok\nTELEGRAM_BOT_TOKEN " + std::string(kToken) + "\n",
         "/w/s.txt line 2: TELEGRAM_BOT_TOKEN is not followed by '=': expected TELEGRAM_BOT_TOKEN=value"},
        {std::string(kToken) + "\n", "/w/s.txt line 1: expected NAME=value (a setting), or a comment starting with #"},
        {"=" + std::string(kToken) + "\n", "/w/s.txt line 1: expected NAME=value"},
        {"\n\nSOLVANE_SIM_SEEED=5\n", "/w/s.txt line 3: unknown setting 'SOLVANE_SIM_SEEED'"},
        {"telegram_bot_token=" + std::string(kToken) + "\n",
         "/w/s.txt line 1: unknown setting 'telegram_bot_token' (names are written in capitals: TELEGRAM_BOT_TOKEN)"},
        {"TELEGRAM_BOT_TOKEN=" + std::string(kToken) + "\n#\nTELEGRAM_BOT_TOKEN=" + std::string(kToken) + "x\n",
         "/w/s.txt line 3: TELEGRAM_BOT_TOKEN is set again (it was set on line 1)"},
        {"TELEGRAM_BOT_TOKEN=" + std::string(kToken) + "\xC3\n",
         "/w/s.txt line 1: the value of TELEGRAM_BOT_TOKEN is not UTF-8 text: save the file as UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parse_settings(c.text, "/w/s.txt", kKnown);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            const std::string message = e.what();
            // Only the beginning must match, so a message may go on with further advice. The
            // search below covers the whole message, including such an addition.
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
            EXPECT_EQ(message.find("AAsecret"), std::string::npos) << message;
        }
    }
}

TEST(Settings, TheEnvironmentWinsOverTheFileAndMessagesSayWhereAValueCameFrom) {
    // Clears the variable for this test, so that a value set on the machine running it cannot hide
    // the one from the file.
    const ScopedEnv seed("SOLVANE_SIM_SEED", std::nullopt);
    const ScopedEnv path("SOLVANE_TERMINAL_PATH", std::nullopt);
    const ScopedEnv token("TELEGRAM_BOT_TOKEN", "set");
    EXPECT_EQ(setting("SOLVANE_SIM_SEED"), std::nullopt);
    {
        const ScopedSettingsFile file("SOLVANE_SIM_SEED=abc\nTELEGRAM_BOT_TOKEN=from-file\n");
        EXPECT_EQ(setting("SOLVANE_SIM_SEED"), "abc");
        EXPECT_EQ(setting_origin("SOLVANE_SIM_SEED"), "/w/s.txt line 1: ");
        EXPECT_EQ(std::string(bad_setting("SOLVANE_SIM_SEED", "SOLVANE_SIM_SEED='abc' is not valid").what()),
                  "/w/s.txt line 1: SOLVANE_SIM_SEED='abc' is not valid");
        // The file sets this name too, but the environment's value is used, and its origin is
        // empty because no file line supplied it.
        EXPECT_EQ(setting("TELEGRAM_BOT_TOKEN"), "set");
        EXPECT_EQ(setting_origin("TELEGRAM_BOT_TOKEN"), "");
        EXPECT_EQ(setting("SOLVANE_TERMINAL_PATH"), std::nullopt);
        EXPECT_EQ(setting_origin("SOLVANE_TERMINAL_PATH"), "");

#ifndef _WIN32
        {
            const ScopedEnv empty("TELEGRAM_BOT_TOKEN", "");  // set, though empty (Windows has no empty variable)
            EXPECT_EQ(setting("TELEGRAM_BOT_TOKEN"), "");
        }
#endif
        const ScopedEnv from_environment("SOLVANE_SIM_SEED", "7");
        EXPECT_EQ(setting("SOLVANE_SIM_SEED"), "7");
        // With the value now coming from the environment, the message gets no file and line in
        // front.
        EXPECT_EQ(std::string(bad_setting("SOLVANE_SIM_SEED", "m").what()), "m");
    }
    EXPECT_EQ(setting("SOLVANE_SIM_SEED"), std::nullopt);  // the file is out of use again
}

}  // namespace
}  // namespace solvane::core
