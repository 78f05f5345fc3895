/*
 * Checks the settings file from its first writing to the values the rest of the program reads from
 * it. Each test writes a file into a temporary folder, calls load, which puts the file in use for
 * the whole process, and then asks core::setting or the real readers of the simulator, bridge,
 * Telegram, update and take-profit settings. The environment takes precedence over the file, so
 * the fixture empties it first. Refusals are compared by their text, which has to name the file
 * and must not show a secret. The last test compares the catalogue of settings with the README.
 */
#include "scan/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "core/files.h"
#include "core/settings.h"
#include "notify/telegram_sender.h"
#include "notify/version_check.h"
#include "planning/tp_optimizer.h"
#include "sim/sim_setup.h"
#include "sim/terminal_setup.h"
#include "support/environment.h"
#include "support/scoped_env.h"
#include "terminal/bridge_setup.h"
#include "terminal/mt5_data.h"

namespace solvane::settings_file {
namespace {

namespace fs = std::filesystem;
using solvane::testing::ScopedEnv;

// Both values carry a recognisable piece of text that the tests search for in messages, to prove
// that no secret is printed. The key is 21 characters long, above the minimum of 16.
constexpr const char* kKey = "s3cret-0123456789-key";
constexpr const char* kToken = "123456789:AAsecret-bot-token";

// A folder of its own, no setting in the environment, no settings file in use, and the take-profit
// settings read again afterwards.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A variable set on the developer's machine would win over the file and change the
        // results. The guards are kept in a member because each works only while it lives; they
        // have to last for the whole test.
        for (const auto name : NAMES()) cleared_.push_back(std::make_unique<ScopedEnv>(std::string(name).c_str(), std::nullopt));
        // The take-profit settings are kept once read, so a value from an earlier test would hide
        // the one in this test's file.
        tp_optimizer::reset_tp_settings_for_tests();
    }
    void TearDown() override {
        // The file in use is process-wide state; left in place, it would keep answering for later
        // tests after its folder is gone.
        core::use_settings_file(std::nullopt);
        tp_optimizer::reset_tp_settings_for_tests();
    }
    fs::path file() const { return workdir.path() / FILE_NAME; }
    void write(const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) const {
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the mode changes. The mode is set explicitly because the process's umask
        // would otherwise decide it, and load judges the mode.
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
        fs::permissions(file(), mode);
    }
    // Gives the text of the refusal, or an empty string when the file was accepted, so callers can
    // compare both outcomes in the same way.
    std::string message_of_load() const {
        try {
            load(workdir.path(), Template::never);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    solvane::testing::TempWorkdir workdir;

private:
    std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

// Turns the template into a file with every setting active. Only a '#' directly followed by a
// capital, on a line with '=', is taken off: "#SOLVANE_SIM_SEED=7" becomes a setting, while "#
// mine" stays a comment because a space follows.
std::string uncommented(const std::string& text) {
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // The cast is required: isupper is undefined for negative values, which a plain char can
        // have for bytes outside ASCII.
        if (line.size() > 1 && line[0] == '#' && std::isupper(static_cast<unsigned char>(line[1])) &&
            line.find('=') != std::string::npos)
            line.erase(0, 1);
        out += line + "\n";
    }
    return out;
}

TEST_F(SettingsFileTest, TheFirstStartWritesEverySettingCommentedOutAndNeverOverwritesAFile) {
    const Loaded none = load(workdir.path(), Template::never);
    EXPECT_FALSE(none.found);
    EXPECT_FALSE(fs::exists(file()));  // the entries that do not write leave the folder as it was

    const Loaded first = load(workdir.path(), Template::write_when_missing);
    EXPECT_TRUE(first.template_written);
    EXPECT_TRUE(first.found);
    EXPECT_EQ(first.path, file());
    EXPECT_FALSE(first.note);
    const std::string text = core::read_file(file()).value();
    EXPECT_EQ(text, template_text());
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    for (const Setting& s : SETTINGS()) {
        SCOPED_TRACE(std::string(s.name));
        // The line breaks on both sides make this match a whole line, so neither a name that ends
        // another name nor a longer value can pass for it.
        const std::string line = "\n#" + std::string(s.name) + "=" + std::string(s.shown) + "\n";
        EXPECT_NE(text.find(line), std::string::npos);
        EXPECT_EQ(core::setting(s.name), std::nullopt);  // all commented out
        // Only the first line of the help is looked for. If the help has a single line, find
        // returns npos and substr takes all of it.
        EXPECT_NE(text.find(std::string(s.help.substr(0, s.help.find('\n')))), std::string::npos);
    }

    // Group-readable on purpose: with no secret in it, such a file is still accepted.
    write("# mine\nSOLVANE_SIM_SEED=7\n", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const Loaded again = load(workdir.path(), Template::write_when_missing);
    EXPECT_FALSE(again.template_written);
    // The entry may write a template, but a file that exists keeps its content to the byte.
    EXPECT_EQ(core::read_file(file()).value(), "# mine\nSOLVANE_SIM_SEED=7\n");
    EXPECT_EQ(core::setting("SOLVANE_SIM_SEED"), "7");

    // A folder where nothing can be written: the start goes on with the environment, and says so.
    const Loaded unwritable = load(workdir.path() / "missing", Template::write_when_missing);
    EXPECT_FALSE(unwritable.found);
    ASSERT_TRUE(unwritable.note);
    // rfind with position 0 can match only at the start, so this asks whether the note begins with
    // the text; anything after it is left open.
    EXPECT_EQ(unwritable.note->rfind("cannot write the settings file " + (workdir.path() / "missing" / FILE_NAME).string() +
                                         ": No such file or directory",
                                     0),
              0u)
        << *unwritable.note;
    // The seed of 7 from the file before is gone: loading a folder without a file also ends the
    // use of the earlier one.
    EXPECT_EQ(core::setting("SOLVANE_SIM_SEED"), std::nullopt);
}

TEST_F(SettingsFileTest, EveryLineOfTheTemplateUncommentedGivesTheDefaultsTheReadersHave) {
    write(uncommented(template_text()));
    ASSERT_TRUE(load(workdir.path(), Template::never).found);

    // A lookup that knows no variable makes the reader fall back on its built-in defaults. Called
    // without a lookup, the same reader goes through the loaded file, so comparing both finds a
    // template value that has drifted from the code.
    const auto none = [](const char*) -> const char* { return nullptr; };
    const auto from_file = sim::read_sim_environment();
    const auto defaults = sim::read_sim_environment(none);
    EXPECT_EQ(from_file.seed, defaults.seed);
    EXPECT_EQ(from_file.history, defaults.history);
    EXPECT_EQ(from_file.settings.symbols, defaults.settings.symbols);
    EXPECT_EQ(from_file.settings.server_offset_hours, defaults.settings.server_offset_hours);
    EXPECT_EQ(from_file.settings.feed_stopped_minutes, defaults.settings.feed_stopped_minutes);
    EXPECT_EQ(from_file.settings.balance, defaults.settings.balance);
    EXPECT_EQ(from_file.settings.leverage, defaults.settings.leverage);
    EXPECT_EQ(from_file.settings.stops_level, defaults.settings.stops_level);
    EXPECT_EQ(from_file.settings.filling_mode, defaults.settings.filling_mode);
    EXPECT_EQ(from_file.settings.reset_account, defaults.settings.reset_account);

    EXPECT_EQ(tp_optimizer::TP1_RR(), tp_optimizer::DEFAULT_TP1_RR);
    EXPECT_EQ(tp_optimizer::TP2_RR(), tp_optimizer::DEFAULT_TP2_RR);
    EXPECT_EQ(telegram_sender::TELEGRAM_API_BASE(), telegram_sender::DEFAULT_TELEGRAM_API_BASE);
    // The template may show any value but "0" here, as "0" is the one that would switch the muting
    // off.
    EXPECT_NE(core::setting("TELEGRAM_MUTED"), "0");
    EXPECT_EQ(version_check::UPDATE_SERVER_URL(), "");
    EXPECT_EQ(core::setting("SOLVANE_TERMINAL"), "sim");

    const ScopedEnv key("SOLVANE_BRIDGE_KEY", kKey);  // the file's line is empty: the bridge needs one
    // The bridge reader also uses HOME and WINEPREFIX, which are not lines of the file. Fixing one
    // and removing the other gives both reads the same basis, whatever machine runs the test.
    const ScopedEnv home("HOME", "/home/t");
    const ScopedEnv prefix("WINEPREFIX", std::nullopt);
    const auto bridge = bridge_setup::read_bridge_environment();
    // This lookup answers only for the key and HOME; everything else falls back on the defaults.
    // The key cannot be left out, as the reader refuses to go on without one.
    const auto bridge_defaults = bridge_setup::read_bridge_environment(
        [](const char* name) -> const char* { return std::string_view(name) == "SOLVANE_BRIDGE_KEY" ? kKey
                                                     : std::string_view(name) == "HOME"             ? "/home/t"
                                                                                                     : nullptr; });
    EXPECT_EQ(bridge.bridge.port, bridge_defaults.bridge.port);
    EXPECT_EQ(bridge.bridge.timeout_ms, bridge_defaults.bridge.timeout_ms);
    EXPECT_EQ(bridge.bridge.connect_wait_ms, bridge_defaults.bridge.connect_wait_ms);
    EXPECT_EQ(bridge.process, bridge_defaults.process);
    EXPECT_EQ(bridge.wine.wine, bridge_defaults.wine.wine);
    EXPECT_EQ(bridge.wine.prefix, bridge_defaults.wine.prefix);
    // Compared with the constant itself, not with the other read: the template's line must show
    // the very path the data module falls back on.
    EXPECT_EQ(bridge.terminal_path, mt5_data::FALLBACK_TERMINAL_PATH.get());
    EXPECT_EQ(bridge_setup::read_peer_environment().reconnect_ms, bridge_setup::read_peer_environment(
        [](const char* name) -> const char* { return std::string_view(name) == "SOLVANE_BRIDGE_KEY" ? kKey : nullptr; })
        .reconnect_ms);
}

TEST_F(SettingsFileTest, ValuesFromTheFileReachEveryReaderAndTheEnvironmentWins) {
    // The lines also vary the notation: spaces around '=', quotes around a path with a space and
    // single backslashes, a list split at the comma, and addresses whose closing slash the readers
    // take off.
    write(std::string("SOLVANE_TERMINAL=bridge\n") + "SOLVANE_BRIDGE_KEY=" + kKey + "\n" +
          "SOLVANE_BRIDGE_PORT = 5555\n"
          "SOLVANE_TERMINAL_PATH=\"C:\\Program Files\\MT5\\terminal64.exe\"\n"
          "SOLVANE_SIM_SEED=7\n"
          "SOLVANE_SIM_SYMBOLS=EURUSD,XAUUSDm\n"
          "SCALP_TP1_RR=2.5\n"
          "TELEGRAM_BOT_TOKEN=" + kToken + "\n" +
          "TELEGRAM_CHAT_ID=-1001234567890\n"
          "TELEGRAM_MUTED=0\n"
          "TELEGRAM_API_BASE=http://127.0.0.1:9/\n"
          "SOLVANE_UPDATE_URL=https://updates.example/\n"
          "SOLVANE_DOWNLOAD_PAGE=https://updates.example/get\n");
    ASSERT_TRUE(load(workdir.path(), Template::never).found);

    EXPECT_EQ(core::setting("SOLVANE_TERMINAL"), "bridge");
    const auto bridge = bridge_setup::read_bridge_environment();
    EXPECT_EQ(bridge.bridge.key, kKey);
    EXPECT_EQ(bridge.bridge.port, 5555);
    EXPECT_EQ(bridge.terminal_path, "C:\\Program Files\\MT5\\terminal64.exe");
    // The description is meant for display, so the key must not occur anywhere in it.
    EXPECT_EQ(bridge_setup::describe(bridge).find(kKey), std::string::npos);
    const auto sim = sim::read_sim_environment();
    EXPECT_EQ(sim.seed, 7u);
    EXPECT_EQ(sim.settings.symbols, (std::vector<std::string>{"EURUSD", "XAUUSDm"}));
    EXPECT_EQ(tp_optimizer::TP1_RR(), 2.5);
    // Not in the file, so it keeps its default although its neighbour was changed.
    EXPECT_EQ(tp_optimizer::TP2_RR(), tp_optimizer::DEFAULT_TP2_RR);
    EXPECT_EQ(telegram_sender::TELEGRAM_BOT_TOKEN(), kToken);
    EXPECT_EQ(telegram_sender::TELEGRAM_CHAT_ID(), "-1001234567890");
    EXPECT_EQ(telegram_sender::TELEGRAM_API_BASE(), "http://127.0.0.1:9");
    EXPECT_EQ(core::setting("TELEGRAM_MUTED"), "0");
    EXPECT_EQ(version_check::UPDATE_SERVER_URL(), "https://updates.example");
    EXPECT_EQ(version_check::DEFAULT_DOWNLOAD_PAGE(), "https://updates.example/get");

    // The file stays loaded and is not read again; the variables alone change the answers, so the
    // environment is consulted at each read: the seed goes from 7 to 9 and the port from 5555 to
    // 6000.
    const ScopedEnv seed("SOLVANE_SIM_SEED", "9");
    const ScopedEnv port("SOLVANE_BRIDGE_PORT", "6000");
    const ScopedEnv chat("TELEGRAM_CHAT_ID", "-42");
    EXPECT_EQ(sim::read_sim_environment().seed, 9u);
    EXPECT_EQ(bridge_setup::read_bridge_environment().bridge.port, 6000);
    EXPECT_EQ(telegram_sender::TELEGRAM_CHAT_ID(), "-42");
}

// Loading succeeds for each of these files; the refusal comes only when the reader that needs the
// value asks for it. Even then the message leads back to the file and the line.
TEST_F(SettingsFileTest, ABadValueInTheFileIsRefusedNamingTheFileTheLineAndTheSetting) {
    const struct {
        std::string line;
        std::function<void()> read;
        std::string message;
    } cases[] = {
        {"SOLVANE_SIM_SEED=abc", [] { sim::read_sim_environment(); },
         "SOLVANE_SIM_SEED='abc' is not valid: expected a whole number"},
        {"SCALP_TP1_RR=-3", [] { tp_optimizer::validate_tp_settings(); },
         "SCALP_TP1_RR='-3' is out of range: expected a multiple of the risk from 0.1 to 20"},
        {"SOLVANE_TERMINAL=real", [] { terminal_setup::install_from_environment(); },
         "SOLVANE_TERMINAL='real' is not valid: expected sim or bridge"},
        {"SOLVANE_BRIDGE_KEY=short-s3cret", [] { bridge_setup::read_bridge_environment(); },
         "SOLVANE_BRIDGE_KEY is not valid: expected at least 16 printable characters without spaces (the value is not shown)"},
        {"SOLVANE_BRIDGE_PORT=80x", [] { bridge_setup::read_peer_environment(); },
         "SOLVANE_BRIDGE_PORT='80x' is not valid: expected a port number from 1 to 65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Otherwise a take-profit value kept from an earlier read would be used and the bad one in
        // the file never looked at.
        tp_optimizer::reset_tp_settings_for_tests();
        write("# the settings\n" + c.line + "\n" + (c.line.find("KEY") == std::string::npos ? "SOLVANE_BRIDGE_KEY=" + std::string(kKey) + "\n" : ""));
        ASSERT_TRUE(load(workdir.path(), Template::never).found);
        try {
            c.read();
            // Reached only if the reader took the bad value. An exception of another type is not
            // caught here and fails the test too.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).rfind(file().string() + " line 2: " + c.message, 0), 0u) << e.what();
            // Covers the rejected key, which at 12 characters is too short, and the good one in
            // the other files: neither may show up in a message.
            EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos);
        }
    }
}

TEST_F(SettingsFileTest, FilePermissionsAreCheckedAsSshChecksAKeyFile) {
    using P = fs::perms;
    const P owner = P::owner_read | P::owner_write;
    // Two rules apply. Others may read the file unless it holds a secret, and an empty token does
    // not count as one. Others may not write to it at all, secret or not, because it decides which
    // programs are started. The octal number follows from the mode: owner read and write is 0600,
    // group read adds 040 and gives 0640. The names of the secrets come in a fixed order, not in
    // that of the file.
    const struct {
        std::string text;
        P mode;
        std::string refusal;  // empty: used
    } cases[] = {
        {"SOLVANE_SIM_SEED=7\n", owner | P::group_read | P::others_read, ""},
        {"TELEGRAM_BOT_TOKEN=\n", owner | P::group_read | P::others_read, ""},  // no secret in it
        {std::string("TELEGRAM_BOT_TOKEN=") + kToken + "\n", owner, ""},
        {std::string("TELEGRAM_BOT_TOKEN=") + kToken + "\n", owner | P::group_read,
         "permissions 0640 are too open for a file that holds a secret (TELEGRAM_BOT_TOKEN): other users may read it. "
         "Run chmod 600 '" + file().string() + "' and start again"},
        {std::string("TELEGRAM_BOT_TOKEN=") + kToken + "\nSOLVANE_BRIDGE_KEY=" + kKey + "\n", owner | P::others_read,
         "permissions 0604 are too open for a file that holds a secret (SOLVANE_BRIDGE_KEY, TELEGRAM_BOT_TOKEN)"},
        {"SOLVANE_SIM_SEED=7\n", owner | P::group_write,
         "permissions 0620 are too open: other users may change it, and it names the terminal and the programs "
         "Solvane starts. Run chmod go-w '"},
        {"SOLVANE_WINE=/usr/bin/wine\n", owner | P::others_write, "permissions 0602 are too open: other users may change it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write(c.text, c.mode);
        const std::string message = message_of_load();
        if (c.refusal.empty()) {
            EXPECT_EQ(message, "");
            continue;
        }
        EXPECT_EQ(message.rfind(file().string() + ": " + c.refusal, 0), 0u) << message;
        EXPECT_EQ(message.find("AAsecret"), std::string::npos);
        EXPECT_EQ(message.find("s3cret"), std::string::npos);
        // Starts again with no file in use, so the last check shows what the refused load itself
        // left behind and not a value from an earlier one.
        core::use_settings_file(std::nullopt);
        EXPECT_THROW(load(workdir.path(), Template::never), std::invalid_argument);
        EXPECT_EQ(core::setting("SOLVANE_SIM_SEED"), std::nullopt);  // a refused file is not used
    }
}

TEST_F(SettingsFileTest, AFileThatCannotBeReadStopsTheStartWithItsName) {
    fs::create_directory(file());
    EXPECT_EQ(message_of_load(), "cannot read " + file().string() + ": it is a directory, not a regular file");
    // Being allowed to write a template does not help here: the name is taken, so this entry stops
    // as well instead of going on with the environment.
    EXPECT_THROW(load(workdir.path(), Template::write_when_missing), std::invalid_argument);
    fs::remove(file());

    // One byte over the limit of 65536. The text is a single long comment, so its size is the only
    // thing that can be refused.
    write(std::string(MAX_FILE_BYTES + 1, '#'));
    EXPECT_EQ(message_of_load(), "cannot read " + file().string() + ": it is larger than the limit of 64 KiB for this file");
}

TEST(SettingsFileCatalogue, TheReadmeAndTheFileNameTheSameSettings) {
    const auto readme = core::read_file(fs::path(SOLVANE_SOURCE_DIR) / "README.md").value();
    const auto listed = NAMES();
    const std::set<std::string_view> names(listed.begin(), listed.end());
    // The set drops duplicates, so equal sizes mean that no name is listed twice.
    EXPECT_EQ(names.size(), SETTINGS().size());  // each once
    // Every name in the first column of a table of the README that is a variable's.
    std::set<std::string> in_tables;
    std::istringstream lines(readme);
    for (std::string line; std::getline(lines, line);) {
        // A table row counts only if its first cell opens with a backtick; headings and separator
        // rows drop out here.
        if (line.rfind("| `", 0) != 0) continue;
        // Takes the text between the first bar and the next. If there is no second bar, the length
        // becomes huge and substr stops at the end of the line.
        const std::string cell = line.substr(2, line.find('|', 2) - 2);
        // Walks through the backticks in pairs, since one cell may name several settings. In
        // "`A_B`, `C`" the first pair is at 0 and 4; the search then goes on behind 4 and finds
        // the next opening one at 7. An opening backtick without a partner ends the cell.
        for (std::size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', at + 1)) {
            const auto end = cell.find('`', at + 1);
            if (end == std::string::npos) break;
            const std::string name = cell.substr(at + 1, end - at - 1);
            // Keeps names made only of capitals, digits and underscores that begin with a capital,
            // so commands and file names in backticks are passed over.
            if (!name.empty() && std::isupper(static_cast<unsigned char>(name[0])) &&
                name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos)
                in_tables.insert(name);
            at = end;
        }
    }
    // Guards the loop below: if the README's layout changed and no names were found, it would pass
    // without comparing anything.
    EXPECT_GT(in_tables.size(), 25u);
    for (const auto& n : in_tables) EXPECT_TRUE(names.count(n)) << n << " is in the README's tables, not in the settings file";
    // The other direction is looser: a setting may be mentioned anywhere in the README, not just
    // in a table, but it has to stand in backticks on its own.
    for (const auto n : names) EXPECT_NE(readme.find("`" + std::string(n) + "`"), std::string::npos) << n;
}

}  // namespace
}  // namespace solvane::settings_file
