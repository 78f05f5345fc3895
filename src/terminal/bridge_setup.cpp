/*
 * Turns environment variables or settings-file entries into checked settings for the bridge and
 * for the reference peer, then wires the bridge into the program. Every lookup goes through one
 * small reader, so parsing and checks are the same whether values come from a supplied function or
 * from the settings. A bad value ends in an exception before any global state is touched.
 * Installing opens the port first and only then replaces the program's terminal, its process
 * control and, if configured, the fallback path.
 */
#include "terminal/bridge_setup.h"

#include <charconv>
#include <stdexcept>

#include "core/settings.h"
#include "terminal/mt5.h"
#include "terminal/mt5_data.h"

namespace solvane::bridge_setup {
namespace {

// Keeps only a reference to the lookup function, so it must not outlive the caller's argument. An
// empty function means the settings are used.
struct Reader {
    const Getenv& getenv_fn;
    // Gives nothing for an unset name but an empty string for one set to nothing; callers decide
    // whether blank counts as unset.
    std::optional<std::string> get(const char* name) const {
        if (!getenv_fn) return core::setting(name);
        const char* value = getenv_fn(name);
        if (!value) return std::nullopt;
        return std::string(value);
    }
};

// Puts the raw value into the message, which is why key() builds its own errors instead.
std::invalid_argument bad(const char* name, const std::string& value, const std::string& expected) {
    return core::bad_setting(name, std::string(name) + "='" + value + "' is not valid: " + expected);
}

// Strips spaces and tabs only. For two spaces, 47800 and a tab, the first kept index is 2 and the
// last 6, so 6 - 2 + 1 = 5 characters remain.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// A missing or blank value yields the fallback, which is not checked against the range.
long long whole(const Reader& env, const char* name, long long fallback, long long min, long long max,
                const std::string& expected) {
    const auto value = env.get(name);
    if (!value || trim(*value).empty()) return fallback;
    const std::string text = trim(*value);
    long long out = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), out);
    // from_chars stops at the first character that is not part of the number, so the end pointer
    // must be compared too: 15s parses as 15 but leaves the s and is refused. Overflow arrives
    // through the error code.
    if (res.ec != std::errc{} || res.ptr != text.data() + text.size() || out < min || out > max)
        throw bad(name, *value, expected);
    return out;
}

std::string key(const Reader& env) {
    const auto value = env.get("SOLVANE_BRIDGE_KEY");
    if (!value || value->empty())
        throw core::bad_setting(
            "SOLVANE_BRIDGE_KEY", "SOLVANE_BRIDGE_KEY is not set: the bridge to the terminal needs the shared key that the Expert Advisor "
            "is given (at least " + std::to_string(MIN_KEY_LENGTH) + " printable characters without spaces)");
    // The key is not trimmed: a stray space fails the check rather than being dropped and leaving
    // the two ends with different keys. Characters from ! to ~ pass; bytes above 127 fail whether
    // char is signed or not.
    bool printable = value->size() >= MIN_KEY_LENGTH;
    for (const char c : *value) printable = printable && c > ' ' && c < 127;
    if (!printable)
        throw core::bad_setting("SOLVANE_BRIDGE_KEY", "SOLVANE_BRIDGE_KEY is not valid: expected at least " + std::to_string(MIN_KEY_LENGTH) +
                                    " printable characters without spaces (the value is not shown)");
    return *value;
}

// The range check makes the narrowing cast lossless. Port 0 is refused, since the other end has to
// know the number beforehand.
std::uint16_t port(const Reader& env) {
    return static_cast<std::uint16_t>(
        whole(env, "SOLVANE_BRIDGE_PORT", DEFAULT_PORT, 1, 65535, "expected a port number from 1 to 65535"));
}

int timeout_ms(const Reader& env) {
    return static_cast<int>(whole(env, "SOLVANE_BRIDGE_TIMEOUT_MS", 15000, 1, 600000,
                                  "expected a whole number of milliseconds from 1 to 600000"));
}

}  // namespace

BridgeEnvironment read_bridge_environment(const Getenv& getenv_fn) {
    const Reader env{getenv_fn};
    BridgeEnvironment out;
    out.bridge.key = key(env);
    out.bridge.port = port(env);
    out.bridge.timeout_ms = timeout_ms(env);
    // Zero is allowed here: initialize() then accepts only an Advisor that is already connected.
    out.bridge.connect_wait_ms = static_cast<int>(whole(env, "SOLVANE_BRIDGE_CONNECT_WAIT_MS", 60000, 0, 3600000,
                                                        "expected a whole number of milliseconds from 0 to 3600000"));
#ifdef _WIN32
    out.process = ProcessKind::windows;
#else
    out.process = ProcessKind::wine;
#endif
    // Names are compared exactly after trimming, so Wine with a capital is refused. A blank value
    // keeps the platform default set above.
    if (const auto kind = env.get("SOLVANE_TERMINAL_PROCESS"); kind && !trim(*kind).empty()) {
        const std::string name = trim(*kind);
        if (name == "wine") out.process = ProcessKind::wine;
        else if (name == "peer") out.process = ProcessKind::peer;
#ifdef _WIN32
        else if (name == "windows") out.process = ProcessKind::windows;
        else throw bad("SOLVANE_TERMINAL_PROCESS", *kind, "expected windows, wine or peer");
#else
        else throw bad("SOLVANE_TERMINAL_PROCESS", *kind, "expected wine or peer (windows only on Windows)");
#endif
    }
    if (const auto path = env.get("SOLVANE_TERMINAL_PATH"); path && !trim(*path).empty()) out.terminal_path = trim(*path);
    if (const auto wine = env.get("SOLVANE_WINE"); wine && !trim(*wine).empty()) out.wine.wine = trim(*wine);
    // The first source that is set wins. Only the program's own setting is trimmed; the two
    // general variables are taken as they stand. With none of them set, the prefix keeps its
    // initial value.
    if (const auto prefix = env.get("SOLVANE_WINE_PREFIX"); prefix && !trim(*prefix).empty()) {
        out.wine.prefix = trim(*prefix);
    } else if (const auto wineprefix = env.get("WINEPREFIX"); wineprefix && !wineprefix->empty()) {
        out.wine.prefix = *wineprefix;
    } else if (const auto home = env.get("HOME"); home && !home->empty()) {
        out.wine.prefix = std::filesystem::path(*home) / ".wine";
    }
    return out;
}

// Uses the same key, port and timeout readers as the program, so both ends accept and refuse the
// same values.
bridge_peer::PeerSettings read_peer_environment(const Getenv& getenv_fn) {
    const Reader env{getenv_fn};
    bridge_peer::PeerSettings out;
    out.key = key(env);
    out.port = port(env);
    out.timeout_ms = timeout_ms(env);
    out.reconnect_ms = static_cast<int>(whole(env, "SOLVANE_BRIDGE_RECONNECT_MS", 1000, 1, 600000,
                                              "expected a whole number of milliseconds from 1 to 600000"));
    return out;
}

std::shared_ptr<bridge_terminal::BridgeTerminal> install_bridge_terminal(const BridgeEnvironment& environment) {
    // The constructor binds the port and may throw, so it runs before the globals below are
    // changed; a failure leaves the earlier terminal in place.
    auto bridge = std::make_shared<bridge_terminal::BridgeTerminal>(environment.bridge);
    std::shared_ptr<process_control::ProcessControl> processes;
    switch (environment.process) {
        // The peer has no process to end, so its control works on the bridge object itself and
        // shares ownership of it.
        case ProcessKind::peer: processes = std::make_shared<terminal_processes::PeerProcessControl>(bridge); break;
        case ProcessKind::wine: processes = std::make_shared<terminal_processes::WineProcessControl>(environment.wine); break;
        case ProcessKind::windows:
#ifdef _WIN32
            processes = std::make_shared<terminal_processes::WindowsProcessControl>();
#endif
            break;
    }
    mt5::set_terminal(bridge);
    process_control::set_process_control(processes);
    if (environment.terminal_path) mt5_data::FALLBACK_TERMINAL_PATH = *environment.terminal_path;
    return bridge;
}

std::string describe(const BridgeEnvironment& environment) {
    std::string text = "terminal bridge on 127.0.0.1:" + std::to_string(environment.bridge.port) +
                       ", request timeout " + std::to_string(environment.bridge.timeout_ms) + " ms, waits " +
                       std::to_string(environment.bridge.connect_wait_ms) + " ms for the Expert Advisor; restart ";
    switch (environment.process) {
        case ProcessKind::windows: text += "through taskkill"; break;
        case ProcessKind::wine:
            text += "under Wine (" + environment.wine.wine + ", prefix " + environment.wine.prefix.string() + ")";
            break;
        case ProcessKind::peer: text += "of the reference peer's connection"; break;
    }
    if (environment.terminal_path) text += "; terminal " + *environment.terminal_path;
    return text;
}

}  // namespace solvane::bridge_setup
