/*
 * Turns the simulator's settings into a SimEnvironment, builds the simulated terminal from it and
 * words it as one line of text. Reading comes first: a variable that is found replaces a default,
 * and a value that does not parse throws before anything is installed. Installing picks the
 * market, gives it to a SimTerminal and then points the process-wide terminal, process control and
 * fallback path at that one terminal. The description is made from the same SimEnvironment, so it
 * needs no terminal to exist.
 */
#include "sim/sim_setup.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "core/clock.h"
#include "core/files.h"
#include "core/numfmt.h"
#include "core/server_clock.h"
#include "core/settings.h"
#include "sim/history_file.h"
#include "terminal/mt5_data.h"

namespace solvane::sim {
namespace {

// The exception is returned, not thrown: a caller has to write the throw itself, or the bad value
// passes unnoticed.
std::invalid_argument bad(const char* name, const std::string& value, const std::string& expected) {
    return core::bad_setting(name, std::string(name) + "='" + value + "' is not valid: " + expected);
}

// The whole text has to be the number: from_chars stops at the first character it cannot use, so
// "12h" leaves ptr short of the end and is refused. It skips no blanks, takes no plus sign and
// reports overflow through ec. A minus sign is accepted for a signed T only, so "-1" fails for the
// seed but parses for the hours.
template <typename T>
bool parse_whole(const std::string& text, T& out) {
    const auto res = std::from_chars(text.data(), text.data() + text.size(), out);
    return res.ec == std::errc{} && res.ptr == text.data() + text.size();
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    // Text of blanks alone ends here; substr would throw if npos were its start.
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The character check comes first because from_chars would also accept a minus sign, an exponent,
// "inf" or "nan"; "-5" and "1e4" are refused by it. "1.2.3" gets past it, but parsing stops at the
// second point and the end test refuses it.
bool parse_decimal(const std::string& text, double& out) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), out);
    return res.ec == std::errc{} && res.ptr == text.data() + text.size() && std::isfinite(out);
}

// "FOK", "IOC" or both, comma-separated in any order and case: the SYMBOL_FILLING_* flags.
std::optional<int> parse_filling(const std::string& text) {
    // "fok, ioc" is cut at the comma, trimmed and upper-cased, which sets both flags. A repeated
    // name changes nothing, while an empty piece, as in "FOK," or an empty text, voids the whole
    // list. A returned value therefore has at least one flag set.
    int flags = 0;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(',', start);
        std::string name = trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        if (name == "FOK") flags |= mt5::SYMBOL_FILLING_FOK;
        else if (name == "IOC") flags |= mt5::SYMBOL_FILLING_IOC;
        else return std::nullopt;
        if (end == std::string::npos) return flags;
        start = end + 1;
    }
}

// The order is fixed, so flags read from "ioc,fok" are shown as "FOK,IOC".
std::string filling_text(int flags) {
    std::string text;
    if (flags & mt5::SYMBOL_FILLING_FOK) text = "FOK";
    if (flags & mt5::SYMBOL_FILLING_IOC) text += text.empty() ? "IOC" : ",IOC";
    return text;
}

}  // namespace

SimEnvironment read_sim_environment(const std::function<const char*(const char*)>& getenv_fn) {
    // An unset variable gives nullopt, which leaves the default in env. An empty one gives an
    // empty string, and the block that reads it decides what that means. With getenv_fn given, the
    // settings are not consulted at all.
    const auto get = [&](const char* name) -> std::optional<std::string> {
        if (!getenv_fn) return core::setting(name);
        const char* value = getenv_fn(name);
        if (!value) return std::nullopt;
        return std::string(value);
    };
    SimEnvironment env;
    if (const auto seed = get("SOLVANE_SIM_SEED")) {
        if (!parse_whole(trim(*seed), env.seed)) throw bad("SOLVANE_SIM_SEED", *seed, "expected a whole number from 0 to 18446744073709551615");
    }
    // An empty value counts as unset and keeps the synthetic market. The pieces are not trimmed,
    // since blanks may belong to a path.
    if (const auto history = get("SOLVANE_SIM_HISTORY"); history && !history->empty()) {
        std::size_t start = 0;
        for (;;) {
            const auto end = history->find(PATH_LIST_SEPARATOR, start);
            const std::string file = history->substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (file.empty())
                throw bad("SOLVANE_SIM_HISTORY", *history,
                          std::string("expected a history file, or several separated by '") + PATH_LIST_SEPARATOR +
                              "', none empty");
            env.history.push_back(file);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    if (const auto symbols = get("SOLVANE_SIM_SYMBOLS")) {
        // The given names replace the default symbol instead of joining it.
        env.settings.symbols.clear();
        std::size_t start = 0;
        // The bound includes size() so that a trailing comma is caught: in "XAUUSD," the second
        // piece starts at 7, the size, and is empty, which throws.
        while (start <= symbols->size()) {
            const auto end = symbols->find(',', start);
            const std::string name = trim(symbols->substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (name.empty()) throw bad("SOLVANE_SIM_SYMBOLS", *symbols, "expected comma-separated symbol names, none empty");
            env.settings.symbols.push_back(name);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    if (const auto offset = get("SOLVANE_SIM_SERVER_OFFSET_HOURS")) {
        int hours = 0;
        if (!parse_whole(trim(*offset), hours) || hours < -12 || hours > 14)
            throw bad("SOLVANE_SIM_SERVER_OFFSET_HOURS", *offset, "expected a whole number of hours from -12 to 14");
        env.settings.server_offset_hours = hours;
    }
    if (const auto dst = get("SOLVANE_SIM_SERVER_DST")) {
        const std::string value = trim(*dst);
        // An empty value means no summer time; other text goes to the parser, whose nullopt
        // becomes the error.
        const auto rule = value.empty() ? std::optional{core::SummerTime::none} : core::parse_summer_time(value);
        if (!rule) throw bad("SOLVANE_SIM_SERVER_DST", *dst, "expected us, eu or none");
        env.settings.server_dst = *rule;
    }
    // Zero is not the same as unset: 0 freezes the feed at the moment the terminal is created,
    // unset lets it run on.
    if (const auto stopped = get("SOLVANE_SIM_FEED_STOPPED_MINUTES"); stopped && !stopped->empty()) {
        int minutes = 0;
        if (!parse_whole(trim(*stopped), minutes) || minutes < 0)
            throw bad("SOLVANE_SIM_FEED_STOPPED_MINUTES", *stopped, "expected a whole number of minutes, 0 or more");
        env.settings.feed_stopped_minutes = minutes;
    }
    if (const auto balance = get("SOLVANE_SIM_BALANCE")) {
        double value = 0;
        if (!parse_decimal(trim(*balance), value) || value <= 0 || value > 1e12)
            throw bad("SOLVANE_SIM_BALANCE", *balance, "expected a positive number of account currency, e.g. 10000");
        env.settings.balance = value;
    }
    if (const auto leverage = get("SOLVANE_SIM_LEVERAGE")) {
        int value = 0;
        if (!parse_whole(trim(*leverage), value) || value < 1)
            throw bad("SOLVANE_SIM_LEVERAGE", *leverage, "expected a whole number, 1 or more (500 for 1:500)");
        env.settings.leverage = value;
    }
    if (const auto level = get("SOLVANE_SIM_STOPS_LEVEL")) {
        int value = 0;
        if (!parse_whole(trim(*level), value) || value < 0)
            throw bad("SOLVANE_SIM_STOPS_LEVEL", *level, "expected a whole number of points, 0 or more");
        env.settings.stops_level = value;
    }
    if (const auto filling = get("SOLVANE_SIM_FILLING")) {
        const auto flags = parse_filling(*filling);
        if (!flags) throw bad("SOLVANE_SIM_FILLING", *filling, "expected FOK, IOC or FOK,IOC");
        env.settings.filling_mode = *flags;
    }
    if (const auto reset = get("SOLVANE_SIM_RESET_ACCOUNT")) {
        const std::string value = trim(*reset);
        if (value != "" && value != "0" && value != "1")
            throw bad("SOLVANE_SIM_RESET_ACCOUNT", *reset, "expected 1 to start a fresh simulated account, or 0");
        // Only "", "0" and "1" get this far, so an empty value keeps the account just as "0" does.
        env.settings.reset_account = value == "1";
    }
    return env;
}

// The seed matters only without a history. The terminal is complete before the first global is
// changed, so an exception while reading the history or building the terminal leaves what was
// installed before in place.
std::shared_ptr<SimTerminal> install_simulated_terminal(const SimEnvironment& environment) {
    std::shared_ptr<M1Source> market;
    if (!environment.history.empty()) {
        auto file = read_history_files(environment.history);
        const auto utc = core::epoch_seconds(core::now_utc());
        const auto server_now =
            core::ServerClock(environment.settings.server_offset_hours, environment.settings.server_dst).to_server(utc);
        // The last bar's time has to be read before the next statement moves the rates into the
        // market. It is compared with the server clock's present, not with UTC.
        const auto shift = week_shift_to_present(file.rates.back().time, server_now);
        market = std::make_shared<HistoryMarket>(std::move(file.rates), shift);
    } else {
        market = std::make_shared<SyntheticMarket>(SyntheticOptions{environment.seed});
    }
    SimSettings settings = environment.settings;
    // Resolved once to an absolute path, so a later change of working folder does not move the
    // account. A folder already in the environment is overridden, in this copy only.
    settings.account_folder = std::filesystem::current_path();
    auto terminal = std::make_shared<SimTerminal>(market, settings);
    mt5::set_terminal(terminal);
    process_control::set_process_control(std::make_shared<SimProcessControl>(terminal));
    // The same path that SimProcessControl reports as existing and agrees to launch; with another
    // one, a relaunch through the fallback would be refused.
    mt5_data::FALLBACK_TERMINAL_PATH = SIM_TERMINAL_EXECUTABLE;
    return terminal;
}

std::string describe(const SimEnvironment& environment) {
    std::string text = "simulated terminal: ";
    text += !environment.history.empty() ? "replay of " + files_text(environment.history)
                                : "synthetic gold market, seed " + std::to_string(environment.seed);
    text += ", server clock " +
            core::describe(core::ServerClock(environment.settings.server_offset_hours, environment.settings.server_dst));
    text += ", symbols ";
    for (std::size_t i = 0; i < environment.settings.symbols.size(); ++i)
        text += (i ? "," : "") + environment.settings.symbols[i];
    // Tests whether a value is present, not its size, so 0 still prints "feed stopped 0 min ago".
    if (environment.settings.feed_stopped_minutes)
        text += ", feed stopped " + std::to_string(*environment.settings.feed_stopped_minutes) + " min ago";
    const auto& s = environment.settings;
    text += "; account in " + std::string(BROKER_STATE_FILE) + (s.reset_account ? " (reset at start)" : "") +
            ", opening balance " + core::format_real(s.balance) + ", leverage 1:" + std::to_string(s.leverage) +
            ", stops level " + std::to_string(s.stops_level) + ", filling " + filling_text(s.filling_mode);
    return text;
}

}  // namespace solvane::sim
