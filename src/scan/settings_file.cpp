/*
 * Keeps the table of known settings and uses it both to write the explained template file and to
 * read the user's file back. load drives the rest: it may create the template, reads the file,
 * parses it against the table's names, checks its permissions and only then hands it to
 * core::use_settings_file. The parse has to come before the permission check, because how strict
 * that check is depends on which secrets the file sets. A template that cannot be written only
 * leaves a note, while a file that cannot be read or must be refused throws.
 */
#include "scan/settings_file.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/files.h"
#include "core/settings.h"

namespace solvane::settings_file {
namespace {

// Headings of the written file. template_text starts a new heading whenever this text changes from
// one setting to the next, so the settings of a group must stay next to each other in the table.
constexpr std::string_view kWhich = "Which terminal";
constexpr std::string_view kSim = "The simulated terminal (SOLVANE_TERMINAL=sim)";
constexpr std::string_view kBridge = "A real MetaTrader 5 terminal (SOLVANE_TERMINAL=bridge)";
constexpr std::string_view kTakeProfits = "Take-profits";
constexpr std::string_view kTelegram = "Telegram";
constexpr std::string_view kUpdate = "Update check";

// The one list behind the template, the names the parser is given and the secrets check. A new
// setting needs its row here for all three; its place in the table is its place in the file, and
// an empty shown value is written as a bare "#NAME=".
constexpr Setting kSettings[] = {
    {kWhich, "SOLVANE_TERMINAL", "sim", false,
     "sim: the simulated terminal, whose account is kept in this folder (sim_broker.json);\n"
     "bridge: a real MetaTrader 5 terminal through the SolvaneBridge Expert Advisor."},

    {kSim, "SOLVANE_SIM_SEED", "20250722", false,
     "Seed of the synthetic market: the same seed gives the same prices for the same minute."},
    {kSim, "SOLVANE_SIM_HISTORY", "", false,
     "An M1 history file (the terminal's CSV export) to replay instead of the synthetic market;\n"
     "several files (one a year, say) separated by ':' (';' on Windows) are joined in time order."},
    {kSim, "SOLVANE_SIM_SYMBOLS", "XAUUSD", false,
     "Comma-separated broker symbol names, e.g. EURUSD,XAUUSDm; names containing XAU carry gold."},
    {kSim, "SOLVANE_SIM_SERVER_OFFSET_HOURS", "2", false,
     "The trade server's clock in whole hours from UTC (-12 to 14), in standard time."},
    {kSim, "SOLVANE_SIM_SERVER_DST", "none", false,
     "Summer time on the server's clock, one hour more while it is kept: us (second Sunday of\n"
     "March to first Sunday of November, as New York switches), eu (last Sunday of March to last\n"
     "Sunday of October, 01:00 UTC) or none."},
    {kSim, "SOLVANE_SIM_FEED_STOPPED_MINUTES", "", false,
     "The price feed stopped this many minutes before the program started (empty: it runs)."},
    {kSim, "SOLVANE_SIM_BALANCE", "10000", false,
     "Opening balance (USD) of a new simulated account; an existing account keeps its own."},
    {kSim, "SOLVANE_SIM_LEVERAGE", "500", false, "The account's leverage (500 for 1:500), a whole number of 1 or more."},
    {kSim, "SOLVANE_SIM_STOPS_LEVEL", "0", false,
     "The symbols' stops level in points: how far stops and pending prices stay from the market."},
    {kSim, "SOLVANE_SIM_FILLING", "FOK,IOC", false, "The filling modes the symbols allow: FOK, IOC or both."},
    {kSim, "SOLVANE_SIM_RESET_ACCOUNT", "0", false,
     "1 starts a fresh account (the kept one is moved aside, never deleted). Here it does so at\n"
     "every start: set it back to 0 after one start."},

    {kBridge, "SOLVANE_BRIDGE_KEY", "", true,
     "The shared key, the same as the Advisor's BridgeKey input (required with bridge): at least 16\n"
     "printable characters without spaces. A secret: never shown."},
    {kBridge, "SOLVANE_BRIDGE_PORT", "47800", false,
     "The port the program listens on, on 127.0.0.1 only (the Advisor's BridgePort)."},
    {kBridge, "SOLVANE_BRIDGE_TIMEOUT_MS", "15000", false, "How long one request waits for the Advisor's answer."},
    {kBridge, "SOLVANE_BRIDGE_CONNECT_WAIT_MS", "60000", false,
     "How long connecting waits for the Advisor after the terminal was started again."},
    {kBridge, "SOLVANE_TERMINAL_PATH", "C:\\Program Files\\MetaTrader 5 EXNESS\\terminal64.exe", false,
     "The terminal executable, used when the terminal's own folder holds none."},
    {kBridge, "SOLVANE_TERMINAL_PROCESS", "", false,
     "How the terminal is restarted every cycle: windows (the default on Windows), wine (the\n"
     "default elsewhere) or peer (solvane-bridge-peer)."},
    {kBridge, "SOLVANE_WINE", "wine", false, "Linux: the Wine program that runs the terminal."},
    {kBridge, "SOLVANE_WINE_PREFIX", "", false, "Linux: the Wine prefix (empty: $WINEPREFIX, else ~/.wine)."},
    {kBridge, "SOLVANE_BRIDGE_RECONNECT_MS", "1000", false,
     "solvane-bridge-peer only: its pause before connecting again."},

    {kTakeProfits, "SCALP_TP1_RR", "3.0", false,
     "TP1 (the market leg) in multiples of the risk, a decimal number from 0.1 to 20."},
    {kTakeProfits, "SCALP_TP2_RR", "5.0", false,
     "TP2 (the limit leg) in multiples of the risk, a decimal number from 0.1 to 20."},

    {kTelegram, "TELEGRAM_BOT_TOKEN", "", true, "The bot's token from @BotFather. A secret: never shown."},
    {kTelegram, "TELEGRAM_CHAT_ID", "", false, "The channel or group to post to, e.g. -1001234567890."},
    {kTelegram, "TELEGRAM_MUTED", "1", false, "0 sends the texts to Telegram; any other value keeps them muted."},
    {kTelegram, "TELEGRAM_API_BASE", "https://api.telegram.org", false, "The Bot API's address."},

    {kUpdate, "SOLVANE_UPDATE_URL", "", false,
     "The release server asked once per start for a newer version (empty: no check)."},
    {kUpdate, "SOLVANE_DOWNLOAD_PAGE", "", false,
     "The page offered when the release server names no download address."},
};

// Copied into the file as it stands, so each line needs its own leading '#'; a line without one
// would be read back as a setting.
constexpr std::string_view kIntroduction =
    "# Solvane's settings for this folder\n"
    "#\n"
    "# One setting per line: NAME=value. A line starting with # is a comment. Every setting below is\n"
    "# commented out, so it has the default shown; to change one, remove the # in front of it and\n"
    "# write its value. Blanks around the name and the value are ignored, and so are quotes around the\n"
    "# value (\"...\"). Save the file as UTF-8 text. Solvane wrote it on its first start in this\n"
    "# folder and never rewrites it: delete it to have it written afresh.\n"
    "#\n"
    "# An environment variable of the same name, when set, wins over this file. Every setting is\n"
    "# checked at start: a bad line stops the program with a message naming this file, the line and\n"
    "# the setting. The README's \"Settings\" section tells more about each.\n"
    "#\n"
    "# The bridge key and the Telegram token are secrets: they are never shown in the window or the\n"
    "# log. Keep this file to yourself. On Linux the program refuses it while other users may change\n"
    "# it, or read it while it holds a secret (chmod 600 solvane-settings.txt).\n"
    "#\n"
    "# Read by the window and by solvane-scan, solvane-account and solvane-bridge-peer started in this\n"
    "# folder; solvane-replay, solvane-backtest and solvane-optimize take the environment only.\n";

// strerror may reuse its buffer on a later call, so the text is copied into a string at once.
std::string errno_text(int error) { return std::strerror(error); }

// Creates `path` holding `content`, never replacing a file that exists. Returns 0 when written,
// EEXIST when the file was there, or the system's error (nothing is left behind then).
int create_new_file(const std::filesystem::path& path, std::string_view content) {
#ifdef _WIN32
    // CREATE_NEW makes the test for an existing file and the creation one step, and the share mode
    // 0 keeps other programs from opening the file while it is half written.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // Windows errors are mapped to errno values, so that load can compare with EEXIST and
        // errno_text can word the rest on either system.
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST
               : error == ERROR_ACCESS_DENIED                              ? EACCES
                                                                           : EIO;
    }
    DWORD written = 0;
    // A write that succeeds but stores fewer bytes than asked counts as a failure, so a cut-off
    // template is not left in place.
    const bool ok = ::WriteFile(handle, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == content.size();
    // The handle is closed before the file is deleted below: it was opened without sharing, and
    // deleting would fail while it is open.
    const bool closed = ::CloseHandle(handle);
    if (ok && closed) return 0;
    ::DeleteFileW(path.c_str());
    return EIO;
#else
    // O_CREAT with O_EXCL fails with EEXIST when the name is taken, even by a symbolic link, so
    // two programs starting together cannot overwrite each other. Mode 0600 leaves the file to its
    // owner from the first moment, since the user may later put a secret in it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    int error = 0;
    // write may store only part of what it is given: after 4096 of 10000 bytes the next turn goes
    // on at byte 4096 with 5904 left. An interruption by a signal (EINTR) is no error; the same
    // piece is tried again.
    for (std::size_t done = 0; done < content.size() && error == 0;) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    // close can report a write error that came late, so its result counts too; an earlier error is
    // kept, as it is nearer to the cause.
    if (::close(fd) != 0 && error == 0) error = errno;
    // Removes the partial file; otherwise the next start would find it, take it for the user's own
    // and leave it unfinished.
    if (error != 0) ::unlink(path.c_str());
    return error;
#endif
}

}  // namespace

// A view of the constant table, valid for the whole run of the program.
std::span<const Setting> SETTINGS() { return kSettings; }

std::vector<std::string_view> NAMES() {
    std::vector<std::string_view> names;
    for (const Setting& s : kSettings) names.push_back(s.name);
    return names;
}

// Walks the table once and builds the whole text in memory, so that create_new_file can write it
// in one go.
std::string template_text() {
    std::string text(kIntroduction);
    std::string_view group;
    for (const Setting& s : kSettings) {
        if (s.group != group) {
            group = s.group;
            std::string heading = "\n\n# --- " + std::string(group) + " ";
            // Pads with dashes to 100 characters, the two leading line breaks included, so the
            // visible line has 98. For "Telegram" the text before the dashes has 17 characters and
            // 83 dashes follow. A longer heading is left as it is; without the test the
            // subtraction would wrap around.
            if (heading.size() < 100) heading.append(100 - heading.size(), '-');
            text += heading + "\n";
        }
        text += "\n";
        // Gives each line of the help its own "# ". For "a\nb" the first turn takes "a" and moves
        // start to 2, the second finds no further line break, takes "b" and leaves the loop.
        for (std::size_t start = 0; start <= s.help.size();) {
            const auto end = s.help.find('\n', start);
            text += "# " + std::string(s.help.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)) + "\n";
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
        // No blank after the '#', unlike the help lines: removing that one character leaves a
        // valid NAME=value line.
        text += "#" + std::string(s.name) + "=" + std::string(s.shown) + "\n";
    }
    return text;
}

// Tests the write bits first and whatever the file holds, the read bits only when a secret is set.
// So mode 0664 is refused in any case, 0644 passes without a secret and is refused with one, and
// 0600 passes both tests.
std::optional<std::string> permission_fault(const std::filesystem::path& path, const std::vector<std::string>& secrets) {
#ifdef _WIN32
    (void)path;
    (void)secrets;
    return std::nullopt;
#else
    // stat follows symbolic links, so the bits judged are those of the file that is really read.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;  // the read that follows says why
    // The mask 07777 leaves at most four octal digits, which fit here with the closing zero.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const std::string quoted = "'" + path.string() + "'";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return path.string() + ": permissions " + mode +
               " are too open: other users may change it, and it names the terminal and the programs "
               "Solvane starts. Run chmod go-w " + quoted + " and start again";
    if (!secrets.empty() && (st.st_mode & (S_IRGRP | S_IROTH))) {
        // Only the names of the secrets go into the message, not their values.
        std::string names;
        for (const auto& name : secrets) names += (names.empty() ? "" : ", ") + name;
        return path.string() + ": permissions " + mode + " are too open for a file that holds a secret (" + names +
               "): other users may read it. Run chmod 600 " + quoted + " and start again";
    }
    return std::nullopt;
#endif
}

// On a throw before the final use_settings_file call, the file has not been put in use. The
// returned flags are independent: after a first start both template_written and found are set,
// since the fresh template is read like any other file.
Loaded load(const std::filesystem::path& folder, Template write) {
    Loaded out;
    std::error_code ec;
    // The absolute path keeps the messages clear about which file is meant; if it cannot be worked
    // out, the plain joined path is used instead.
    out.path = std::filesystem::absolute(folder / FILE_NAME, ec).lexically_normal();
    if (ec) out.path = folder / FILE_NAME;

    // symlink_status looks at the link itself, so a link to a missing target counts as an existing
    // file and no template is attempted.
    if (write == Template::write_when_missing && !std::filesystem::exists(std::filesystem::symlink_status(out.path, ec))) {
        // EEXIST here means that the file appeared after the test above, for instance from a
        // second program starting at the same time. That is no fault: no note is made and the file
        // is read below.
        const int error = create_new_file(out.path, template_text());
        if (error == 0) out.template_written = true;
        else if (error != EEXIST)
            out.note = "cannot write the settings file " + out.path.string() + ": " + errno_text(error) +
                       " (the settings come from the environment only)";
    }

    std::optional<std::string> text;
    try {
        text = core::read_file(out.path, MAX_FILE_BYTES);
    } catch (const core::ReadError& e) {
        // Read failures take the same exception type as bad lines and loose permissions, so a
        // caller has one type to catch and show.
        throw std::invalid_argument(e.what());
    }
    if (!text) {
        core::use_settings_file(std::nullopt);
        return out;
    }
    const auto names = NAMES();
    // The table's names are handed over with the text, so the parser knows which settings exist.
    core::SettingsFile file = core::parse_settings(*text, out.path, names);
    std::vector<std::string> secrets;
    for (const Setting& s : kSettings) {
        const auto it = file.entries.find(s.name);
        // A secret written with an empty value does not count: a file with mode 0644 and a bare
        // "TELEGRAM_BOT_TOKEN=" is still accepted.
        if (s.secret && it != file.entries.end() && !it->second.value.empty()) secrets.emplace_back(s.name);
    }
    // Comes before use_settings_file, so the values of a refused file do not come into use.
    if (auto fault = permission_fault(out.path, secrets)) throw std::invalid_argument(*fault);
    // The parsed file is moved away here; neither it nor an iterator into it may be used
    // afterwards.
    core::use_settings_file(std::move(file));
    out.found = true;
    return out;
}

}  // namespace solvane::settings_file
