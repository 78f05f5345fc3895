/*
 * Turns closed bars from the terminal into a CSV history file, newly written or extended, with the
 * reading of the command line and the closing summary. The output path, and a file to be extended,
 * are checked before the terminal is contacted. Bars are then taken newest first in chunks, cut to
 * the asked range or count, tested for gaps against the file's end, turned oldest first and
 * checked one by one. The whole text is built in memory and written in one call near the end, so a
 * refusal before that leaves the disk as it was. Refusals travel as exceptions carrying the exit
 * status.
 */
#include "sim/history_export.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <set>
#include <string_view>

#include "core/arguments.h"
#include "core/clock.h"
#include "core/files.h"
#include "core/numfmt.h"
#include "core/text.h"
#include "sim/history_file.h"
#include "terminal/bridge_terminal.h"
#include "terminal/mt5_data.h"

namespace solvane::history_export {

// The count limit, the status numbers and the column list are spelled out by hand here, so a
// change to MAX_COUNT, the STATUS_ values or HEADER must be repeated in this text.
const char* const USAGE =
    "usage: solvane-history [--symbol NAME] [--timeframe M1|M5|M15|H1]\n"
    "                       (--from DATE --to DATE | --count N) --out FILE [--append]\n"
    "Exports closed bars from the terminal the program uses (SOLVANE_TERMINAL: the simulated terminal\n"
    "of the working folder by default, or your own MetaTrader 5 terminal through the bridge) as the\n"
    "CSV history solvane-replay and solvane-backtest read (time,open,high,low,close,tick_volume,spread,\n"
    "real_volume), times on the trade server's clock as the terminal gives them.\n"
    "  --symbol NAME      the broker's symbol (default: its gold symbol, found as the scan finds it,\n"
    "                     else XAUUSD)\n"
    "  --timeframe TF     M1 (the default), M5, M15 or H1\n"
    "  --from DATE --to DATE\n"
    "                     the bars that open from --from up to, not including, --to. DATE is on the\n"
    "                     trade server's clock (the times the terminal's charts show, not your\n"
    "                     computer's): YYYY-MM-DD (its midnight) or YYYY-MM-DDTHH:MM\n"
    "  --count N          the N newest closed bars (1 to 10000000)\n"
    "  --out FILE         the file to write; it must not exist yet, unless --append\n"
    "  --append           add to FILE only the bars newer than its last one (FILE must hold a history\n"
    "                     of this form and timeframe: the same header, times in order); a FILE that\n"
    "                     does not exist yet is written whole\n"
    "The bar still forming is never exported. The terminal is asked in chunks, from the newest bar\n"
    "back, as far as it keeps bars (its \"Max bars in chart\"). Progress goes to standard error; the\n"
    "file is written only once every bar is in hand (a failed export writes nothing).\n"
    "Status: 0 done, 1 the file could not be written, 2 bad input (arguments, the output, a file\n"
    "--append refuses, a symbol the terminal does not list), 3 the terminal cannot answer or has no\n"
    "bars there.\n";

namespace {

namespace fs = std::filesystem;

// 10000-01-01T00:00:00: the first time a history cannot write with four digits of year.
constexpr std::int64_t kYear10000 = 253402300800;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 0x7F would be where char is signed.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// For messages: a path may hold bytes that are not UTF-8. File operations use the path itself, not
// this text.
std::string shown_path(const fs::path& path) { return core::valid_utf8(path.string()); }

// What a refusal ends with: that nothing changed on disk.
std::string untouched(const Request& request, bool exists) {
    // The condition groups as (exists && append). A file being extended is named as unchanged; in
    // the other cases there is no earlier file to speak of.
    return exists && request.append ? " — " + shown_path(request.out) + " is unchanged" : " — nothing was written";
}

// Prefers the symbol's fixed number of digits, but only when that text reads back as exactly the
// same double. With 2 digits 2650.1 becomes 2650.10, while 2650.125 cannot survive the rounding
// and takes the general form below. Digits of -1, meaning the symbol's digits are unknown, go
// straight to the general form.
void append_price(std::string& out, double value, int digits) {
    if (digits >= 0 && digits <= 10) {
        const std::string fixed = core::format_fixed(value, digits);
        double back = 0;
        const auto res = std::from_chars(fixed.data(), fixed.data() + fixed.size(), back);
        // Three things must hold: no parse error, the text consumed to its end, and a bit of
        // exactness that a tolerance would give away, since a rounded price would silently change
        // the history.
        if (res.ec == std::errc{} && res.ptr == fixed.data() + fixed.size() && back == value) {
            out += fixed;
            return;
        }
    }
    char text[core::kRealTextMax];
    out.append(text, core::format_real_to(text, value));
}

// The text of the installed terminal's last failure, when it keeps one (the bridge does).
std::string terminal_error() {
    // The result begins with a colon so that callers can append it directly to a sentence. The
    // cast yields null for a terminal of another kind, and then nothing is added.
    const auto terminal = mt5::installed_terminal();
    if (const auto* bridge = dynamic_cast<const bridge_terminal::BridgeTerminal*>(terminal.get())) {
        const auto error = bridge->last_error();
        if (error.code != bridge_protocol::RES_S_OK) return ": " + core::valid_utf8(error.text);
    }
    return "";
}

// Whether the terminal answers at all, connected to its trade server: then a position without
// bars is the end of what it keeps, not a failure.
bool terminal_answers() {
    // An exception counts as no answer, so this can be called while another failure is being
    // reported without replacing it.
    try {
        const auto info = mt5::terminal_info();
        return info && info->connected;
    } catch (...) {
        return false;
    }
}

// The bars at `position` on: nothing only after a second try a second later (a terminal may
// still be loading that history); an empty list is the terminal's own "no bars there".
std::optional<std::vector<mt5::Rate>> ask_bars(const std::string& symbol, int timeframe, int position, int count,
                                               std::string& error) {
    // At most two tries. An empty list counts as an answer and returns at once; only a missing one
    // or an exception leads to the pause and the second try.
    for (int attempt = 0;; ++attempt) {
        std::optional<std::vector<mt5::Rate>> bars;
        try {
            bars = mt5::copy_rates_from_pos(symbol, timeframe, position, count);
        } catch (const std::exception& e) {
            error = std::string(": ") + core::valid_utf8(e.what());
        } catch (...) {
            error = ": the terminal's library failed";
        }
        if (bars) return bars;
        // Text already set by an exception is kept, since it describes the failed call more
        // closely than the terminal's stored error.
        if (error.empty()) error = terminal_error();
        if (attempt >= 1) return bars;
        core::sleep_for(1);
    }
}

// What the paging brought and why it stopped. export_history reads below_floor and ended to decide
// whether the user must be told that bars may be missing.
struct Taken {
    std::vector<mt5::Rate> newest_first;  // before `to`, from `floor` on, at most `limit`
    bool below_floor = false;             // a bar older than the floor was reached: nothing is missing
    bool ended = false;                   // the terminal has no older bars
    std::optional<std::int64_t> oldest;   // the oldest bar the terminal gave
};

// Takes bars from position 1 back, a chunk at a time, until a bar older than `floor` or `limit`
// bars are in hand, or the terminal has no older bars. Throws Refused when the terminal cannot
// answer, or has no bars at all.
Taken take_bars(const std::string& symbol, int timeframe, std::optional<std::int64_t> floor,
                std::optional<std::int64_t> to, std::optional<std::size_t> limit, int chunk,
                const ProgressListener& progress) {
    const std::string what = timeframe_name(timeframe) + " bars of " + core::valid_utf8(symbol);
    Taken out;
    std::size_t given = 0;  // different bars the terminal gave
    // A chunk of zero would ask for no bars, and the empty answer would then pass for the end of
    // the terminal's history.
    chunk = std::max(chunk, 1);
    // Position 0 is the bar still forming, so starting at 1 keeps it out of the export.
    int position = 1;
    for (;;) {
        // One more than still needed: a bar formed since the last request gives one seen already.
        int ask = chunk;
        // With a limit of 100 and 90 bars in hand this asks for 11. The subtraction cannot wrap,
        // because the loop has returned once the limit is reached.
        if (limit)
            ask = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(chunk), *limit - out.newest_first.size() + 1));
        std::string error;
        const auto bars = ask_bars(symbol, timeframe, position, ask, error);
        // A missing and an empty answer look alike here; whether the terminal is still connected
        // decides between a failure and the end of its history.
        if (!bars || bars->empty()) {
            if (!terminal_answers()) {
                if (!out.oldest) throw Refused(STATUS_NO_ANSWER, "the terminal cannot answer for " + what + error);
                // Bars already taken are dropped with this exception. A partial export would look
                // complete to whoever reads the file later.
                throw Refused(STATUS_NO_ANSWER, "the terminal stopped answering after giving " +
                                                    std::to_string(given) + " " + what + " (back to " + minute_text(*out.oldest) + ")" + error);
            }
            if (!out.oldest) throw Refused(STATUS_NO_ANSWER, "the terminal has no closed " + what + error);
            out.ended = true;
            return out;
        }
        bool done = false;
        // Within a chunk the bars run oldest first, so it is walked backwards to keep newest_first
        // in order across chunks.
        for (auto bar = bars->rbegin(); bar != bars->rend() && !done; ++bar) {
            // Seen already: bars formed since the last request moved it to a later position.
            if (out.oldest && bar->time >= *out.oldest) continue;
            // Set before the tests against the range, so that bars at or after `to` also move the
            // mark back. The duplicate test above and the notes on where the history starts both
            // rely on it.
            out.oldest = bar->time;
            ++given;
            // The end is exclusive: a bar opening exactly at `to` is skipped, and the paging goes
            // on towards older bars.
            if (to && bar->time >= *to) continue;
            // One bar older than the floor proves that the terminal's history reaches past it.
            // When appending, the floor is the file's last time plus one second, so meeting that
            // last bar again is enough proof.
            if (floor && bar->time < *floor) {
                out.below_floor = true;
                done = true;
            } else {
                out.newest_first.push_back(*bar);
                done = limit && out.newest_first.size() >= *limit;
            }
        }
        // Reported once for each chunk that held bars, with the count kept so far, which stays at
        // 0 while the paging is still passing bars newer than the range.
        if (progress && out.oldest) progress({out.newest_first.size(), *out.oldest});
        if (done) return out;
        // Keeps the next position plus a full chunk within int, so neither the cast below nor the
        // request can overflow.
        if (static_cast<std::size_t>(position) + bars->size() > static_cast<std::size_t>(INT_MAX - chunk)) {
            out.ended = true;  // positions beyond what the interface can name
            return out;
        }
        // Moves by the number of bars received, not asked for, so a short answer leaves no hole.
        // If 10:00 to 10:02 came from positions 1 to 3 and 10:03 closes meanwhile, position 4 is
        // 10:00 again and the duplicate test skips it.
        position += static_cast<int>(bars->size());
    }
}

// The file --append adds to, checked: its text, and its last bar's time.
struct Base {
    // Kept as read, byte order mark and line endings included, because the export writes it back
    // in front of the new rows.
    std::string text;
    std::int64_t last = 0;
};

// Checks run from the cheapest to the most specific: header, rows, order of times, then timeframe.
// Each failure is bad input, reported before the terminal is asked for anything.
Base read_base(const Request& request) {
    const std::string name = shown_path(request.out);
    const std::string unchanged = " — " + name + " is unchanged";
    std::optional<std::string> text;
    try {
        text = core::read_file(request.out, sim::MAX_HISTORY_FILE_BYTES);
    } catch (const core::ReadError& e) {
        throw Refused(STATUS_BAD_INPUT, "--append: " + core::valid_utf8(e.what()) + unchanged);
    }
    // The file was there when check_output looked, so no text here means it vanished in between;
    // hence this message does not end by calling it unchanged.
    if (!text) throw Refused(STATUS_BAD_INPUT, "--append: " + name + " is gone");
    std::string_view header(*text);
    header = header.substr(0, header.find('\n'));
    // Trims the view used for the comparison, not the text, so a file saved with a byte order mark
    // or CRLF line ends still matches.
    if (header.size() >= 3 && header.substr(0, 3) == "\xEF\xBB\xBF") header.remove_prefix(3);
    while (!header.empty() && (header.back() == '\r' || header.back() == ' ')) header.remove_suffix(1);
    // The header's case is ignored, which requires HEADER itself to be in lower case.
    if (lower(header) != HEADER)
        throw Refused(STATUS_BAD_INPUT, "--append: " + name + " has another header ('" + core::excerpt(header, 120) +
                                            "'): only a history whose header is '" + HEADER + "' is added to" + unchanged);
    sim::HistoryFile file;
    try {
        file = sim::parse_history_text(*text, name);
    } catch (const std::exception& e) {
        throw Refused(STATUS_BAD_INPUT, "--append: " + core::valid_utf8(e.what()) + unchanged);
    }
    // The comparison of neighbouring times below counts on this: once past it, each time is later
    // than the one before.
    if (file.disorder_line)
        throw Refused(STATUS_BAD_INPUT, "--append: " + name + ":" + std::to_string(file.disorder_line) +
                                            ": times are not in order (this row is not later than the one before it)" +
                                            unchanged);
    const std::int64_t period = mt5::timeframe_seconds(request.timeframe);
    for (std::size_t i = 0; i < file.rates.size(); ++i) {
        const std::int64_t t = file.rates[i].time;
        // In C++ the remainder of a negative number is negative; adding the period and reducing
        // again brings it into 0 to period - 1. For M5 (300 seconds) a bar at 00:07 leaves 420 %
        // 300 = 120 and is off the grid.
        const bool on_grid = ((t % period) + period) % period == 0;
        // Distances longer than one bar pass, since histories have gaps where the market was
        // closed.
        if (!on_grid || (i > 0 && t - file.rates[i - 1].time < period))
            throw Refused(STATUS_BAD_INPUT, "--append: " + name + " does not hold " + timeframe_name(request.timeframe) +
                                                " bars (" + minute_text(t) +
                                                (on_grid ? " is closer to the bar before it than one bar"
                                                         : " is not a bar opening of that timeframe") +
                                                "): pass its own --timeframe" + unchanged);
    }
    return {std::move(*text), file.rates.back().time};
}

// Whether `out` is there already (a regular file); refuses a path that cannot be written as asked.
bool check_output(const Request& request) {
    // Returns true only for a regular file that is to be extended, which is what lets
    // export_history read the file whenever this says it exists.
    const std::string name = shown_path(request.out);
    if (!request.out.has_filename()) throw Refused(STATUS_BAD_INPUT, "--out " + name + " names no file");
    std::error_code ec;
    // The status follows links, so a link to a regular file is accepted as that file.
    const auto status = fs::status(request.out, ec);
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status)) throw Refused(STATUS_BAD_INPUT, name + " is not a regular file");
        if (!request.append)
            throw Refused(STATUS_BAD_INPUT, name + " exists already: --append adds the bars newer than its last one, "
                                                   "or choose another name");
        return true;
    }
    // A dangling link looks absent to the check above, so the link itself has to be examined
    // before the path is treated as new.
    if (fs::is_symlink(fs::symlink_status(request.out, ec)))
        throw Refused(STATUS_BAD_INPUT, name + " is a link to nothing");
    // A bare file name has an empty parent path, which is not a directory; it stands for the
    // working folder.
    const fs::path folder = request.out.parent_path().empty() ? fs::path(".") : request.out.parent_path();
    if (!fs::is_directory(folder, ec))
        throw Refused(STATUS_BAD_INPUT, "the folder of " + name + " does not exist: " + shown_path(folder));
    return false;
}

// Without a name, a failed search falls back to XAUUSD. A given name must be known to the
// terminal, either through its own information or through the list of symbols.
std::string choose_symbol(const Request& request) {
    if (request.symbol.empty()) {
        std::optional<std::string> found;
        try {
            found = mt5_data::resolve_symbol();
        } catch (...) {
        }
        return found.value_or("XAUUSD");
    }
    const std::string& name = request.symbol;
    std::optional<mt5::SymbolInfo> info;
    try {
        info = mt5::symbol_info(name);
    } catch (...) {
    }
    // Missing information alone does not condemn the name. If the list cannot be had either, the
    // terminal is at fault (status 3); if the list lacks the name, the input is (status 2); if it
    // holds the name, the export goes on.
    if (!info) {
        std::optional<std::vector<mt5::SymbolInfo>> listed;
        try {
            listed = mt5::symbols_get();
        } catch (...) {
        }
        if (!listed)
            throw Refused(STATUS_NO_ANSWER, "the terminal cannot answer which symbols it lists" + terminal_error());
        const bool known = std::any_of(listed->begin(), listed->end(), [&](const auto& s) { return s.name == name; });
        if (!known) {
            std::string names;
            // Shows at most eight names as a hint: a terminal listing ten gives eight and then the
            // dots.
            for (std::size_t i = 0; i < listed->size() && i < 8; ++i) names += (i ? ", " : "") + (*listed)[i].name;
            if (listed->size() > 8) names += ", ...";
            throw Refused(STATUS_BAD_INPUT, "the terminal does not list the symbol '" + core::excerpt(name, 64) + "'" +
                                                (names.empty() ? "" : " (it lists " + core::valid_utf8(names) + ")"));
        }
    }
    try {
        // A failure here is ignored: if the bars really cannot be had, take_bars reports it.
        mt5::symbol_select(name, true);  // the terminal keeps the history of the symbols it shows
    } catch (...) {
    }
    return name;
}

}  // namespace

// The length picks the form: 10 characters for a date, 16 for a date with minutes. A blank is
// accepted in place of the T, so "2024-03-05 08:30" is read as 2024-03-05T08:30; other lengths are
// refused.
std::optional<std::int64_t> parse_date(const std::string& text) {
    if (text.size() == 10) return core::minute_from_text(text);
    if (text.size() == 16 && (text[10] == 'T' || text[10] == ' ')) {
        std::string t = text;
        t[10] = 'T';
        return core::minute_from_text(t);
    }
    return std::nullopt;
}

std::optional<int> timeframe_from_name(const std::string& name) {
    const std::string n = lower(name);
    if (n == "m1") return mt5::TIMEFRAME_M1;
    if (n == "m5") return mt5::TIMEFRAME_M5;
    if (n == "m15") return mt5::TIMEFRAME_M15;
    if (n == "h1") return mt5::TIMEFRAME_H1;
    return std::nullopt;
}

// Must cover the same timeframes as timeframe_from_name, since messages and the summary use the
// result without checking for the empty string.
std::string timeframe_name(int timeframe) {
    switch (timeframe) {
        case mt5::TIMEFRAME_M1: return "M1";
        case mt5::TIMEFRAME_M5: return "M5";
        case mt5::TIMEFRAME_M15: return "M15";
        case mt5::TIMEFRAME_H1: return "H1";
        default: return "";
    }
}

// Throws std::invalid_argument with text meant for the user. Flags are read left to right, and
// rules that join several flags wait until the end, so their order does not matter.
Arguments parse_arguments(const std::vector<std::string>& args) {
    Arguments out;
    Request& r = out.request;
    static const std::set<std::string> kValued{"--symbol", "--timeframe", "--from", "--to", "--count", "--out"};
    std::set<std::string> given;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Returns before the closing checks, so help works without --out or a range. A mistake to
        // its left is still reported first.
        if (flag == "-h" || flag == "--help") {
            out.help = true;
            return out;
        }
        if (flag == "--append") {
            r.append = true;
            continue;
        }
        if (!kValued.count(flag)) throw std::invalid_argument("unknown argument '" + core::excerpt(flag, 200) + "'");
        if (i + 1 >= args.size()) throw std::invalid_argument(flag + " needs a value");
        if (!given.insert(flag).second) throw std::invalid_argument(flag + " is given twice");
        // The next argument is taken as the value whatever it looks like, even when it begins with
        // dashes.
        const std::string& value = args[++i];
        if (flag == "--symbol") {
            // Bytes from 0x80 up pass, so names in UTF-8 are possible; control characters would
            // break up messages.
            const bool printable = !value.empty() && std::none_of(value.begin(), value.end(), [](unsigned char c) {
                return c < 0x20 || c == 0x7F;
            });
            if (!printable) throw std::invalid_argument("--symbol needs the symbol's name as the terminal lists it");
            r.symbol = value;
        } else if (flag == "--timeframe") {
            const auto timeframe = timeframe_from_name(value);
            if (!timeframe)
                throw std::invalid_argument("--timeframe needs M1, M5, M15 or H1, got '" + core::excerpt(value, 40) + "'");
            r.timeframe = *timeframe;
        } else if (flag == "--from" || flag == "--to") {
            const auto time = parse_date(value);
            if (!time)
                throw std::invalid_argument(flag + " needs a date of the trade server's clock as YYYY-MM-DD or "
                                                   "YYYY-MM-DDTHH:MM, got '" + core::excerpt(value, 40) + "'");
            (flag == "--from" ? r.from : r.to) = *time;
        } else if (flag == "--count") {
            r.count = core::parse_whole(flag, value, 1, MAX_COUNT, "a whole number of bars from 1 to 10000000");
        } else if (flag == "--out") {
            if (value.empty()) throw std::invalid_argument("--out needs a file name");
            r.out = core::path_from_utf8(value);
        }
    }
    // After the four tests that follow, either both dates are set or the count is, never a
    // mixture; export_history reads *request.to on the strength of --from alone.
    const bool range = r.from || r.to;
    if (range && r.count) throw std::invalid_argument("give either --from and --to, or --count, not both");
    if (!range && !r.count) throw std::invalid_argument("say which bars: --from DATE --to DATE, or --count N");
    if (range && !r.to) throw std::invalid_argument("--from needs --to");
    if (range && !r.from) throw std::invalid_argument("--to needs --from");
    // Equal dates are refused too: with an exclusive end they would name an empty range.
    if (range && *r.from >= *r.to) throw std::invalid_argument("--from must lie before --to");
    if (r.out.empty()) throw std::invalid_argument("--out FILE is required");
    return out;
}

std::string minute_text(std::int64_t server_seconds) {
    return core::format_time(core::naive_from_epoch(server_seconds), "%Y-%m-%d %H:%M");
}

// Expects a bar that bar_fault has passed: its limit on the year keeps the date at ten characters,
// so that index 10 is the T replaced by a blank. The order of the fields must follow HEADER.
std::string csv_row(const mt5::Rate& bar, int digits) {
    std::string row = core::iso_seconds(core::naive_from_epoch(bar.time));
    row[10] = ' ';
    for (const double price : {bar.open, bar.high, bar.low, bar.close}) {
        row += ',';
        append_price(row, price, digits);
    }
    row += ',' + std::to_string(bar.tick_volume) + ',' + std::to_string(bar.spread) + ',' + std::to_string(bar.real_volume);
    return row;
}

// Gives the first fault found, or nothing when a history can hold the bar. The caller leaves a
// faulty bar out and goes on.
std::optional<std::string> bar_fault(const mt5::Rate& bar) {
    if (bar.time < 0 || bar.time >= kYear10000) return std::string("its time lies outside the years 1970 to 9999");
    for (const auto& [name, value] : {std::pair{"open", bar.open}, std::pair{"high", bar.high}, std::pair{"low", bar.low},
                                      std::pair{"close", bar.close}}) {
        // Written as a negated range so that NaN, for which every such comparison is false, is
        // refused as well.
        if (!(value > 0 && value < sim::MAX_PRICE))
            return std::string(name) + " " + core::format_real(value) + " is not a positive price below " +
                   core::format_int(static_cast<std::int64_t>(sim::MAX_PRICE));
    }
    // With open 2650, close 2655 and high 2654 the bar is refused, because its high lies below its
    // close.
    if (bar.high < std::max({bar.open, bar.close, bar.low}) || bar.low > std::min(bar.open, bar.close))
        return std::string("high/low do not enclose open and close");
    if (bar.tick_volume < 0 || bar.tick_volume > sim::MAX_VOLUME || bar.real_volume < 0 || bar.real_volume > sim::MAX_VOLUME)
        return "a volume is not a whole number from 0 to " + core::format_int(sim::MAX_VOLUME);
    if (bar.spread < 0) return "its spread " + std::to_string(bar.spread) + " is below 0";
    return std::nullopt;
}

Outcome export_history(const Request& request, const ProgressListener& progress) {
    const bool exists = check_output(request);
    std::optional<Base> base;
    if (exists) base = read_base(request);  // only with --append: check_output refuses it otherwise

    // Adds the state of the disk to a refusal while keeping its status, as the helpers that talk
    // to the terminal do not know about the output file.
    const auto refused = [&](const Refused& r) { return Refused(r.status(), r.what() + untouched(request, exists)); };
    Outcome out;
    out.timeframe = request.timeframe;
    Taken taken;
    // Stays -1 when the symbol's information cannot be had; prices are then written in the general
    // form instead of failing the export.
    int digits = -1;
    try {
        bool connected = false;
        try {
            connected = mt5::initialize();
        } catch (...) {
        }
        if (!connected) throw Refused(STATUS_NO_ANSWER, "the terminal cannot be reached" + terminal_error());
        out.symbol = choose_symbol(request);
        try {
            if (const auto info = mt5::symbol_info(out.symbol)) digits = info->digits;
        } catch (...) {
        }
        // With --append every bar newer than the file's end is taken, so that a range leaving a gap
        // after it is seen.
        const std::optional<std::int64_t> floor = base ? std::optional<std::int64_t>(base->last + 1) : request.from;
        // When appending, the count does not limit the taking: the paging must run back to the
        // file's end for a gap to be seen. The count is applied to the kept bars afterwards.
        std::optional<std::size_t> limit;
        if (request.count && !base) limit = static_cast<std::size_t>(*request.count);
        taken = take_bars(out.symbol, request.timeframe, floor, request.to, limit, request.chunk, progress);
    } catch (const Refused& r) {
        throw refused(r);
    }

    const std::string what = timeframe_name(request.timeframe) + " bars of " + core::valid_utf8(out.symbol);
    std::vector<mt5::Rate> kept;  // newest first
    // Needed when appending, where the floor was the file's end and may lie before the asked
    // start.
    for (const auto& bar : taken.newest_first)
        if (!request.from || bar.time >= *request.from) kept.push_back(bar);
    // The list is newest first, so shrinking it drops the oldest bars and leaves the N newest.
    if (base && request.count && kept.size() > static_cast<std::size_t>(*request.count))
        kept.resize(static_cast<std::size_t>(*request.count));
    if (base) {
        out.file_last = base->last;
        // Bars newer than the file's end but older than the first one kept: a gap the file would keep.
        const auto left_out = static_cast<std::size_t>(
            kept.empty() ? 0
                         : std::count_if(taken.newest_first.begin(), taken.newest_first.end(),
                                         [&](const mt5::Rate& bar) { return bar.time < kept.back().time; }));
        // If the file ends at 10:00, the terminal has 10:01 to 10:10 and the count is 3, then
        // 10:08 to 10:10 are kept and 7 are left out. The message proposes a count of 3 + 7 = 10,
        // which closes the gap.
        if (left_out > 0)
            throw Refused(STATUS_BAD_INPUT,
                          "--append: " + shown_path(request.out) + " ends at " + minute_text(base->last) +
                              ", the asked bars start at " + minute_text(kept.back().time) + ", and the terminal has " +
                              std::to_string(left_out) + " " + what + " in between: they would be missing. Ask from the "
                              "file's end (--from " + core::format_time(core::naive_from_epoch(base->last), "%Y-%m-%d") +
                              ") or for more bars (--count " + std::to_string(kept.size() + left_out) + ")" +
                              untouched(request, exists));
    }
    // The terminal ran out of bars before anything older than the floor was seen, so whether
    // something is missing cannot be known. This earns a note and not a refusal, since asking
    // again would not bring older bars.
    if (taken.ended && taken.oldest && !taken.below_floor) {
        if (base && !kept.empty())
            out.notes.push_back("the terminal's oldest " + what + " opens at " + minute_text(*taken.oldest) +
                                ", after the file's last bar (" + minute_text(base->last) +
                                "): bars in between, if there were any, are not in the terminal (its \"Max bars in "
                                "chart\" or the broker's history)");
        else if (!base && request.from)
            out.notes.push_back("the terminal has no " + what + " before " + minute_text(*taken.oldest) +
                                " (its \"Max bars in chart\" or the broker's history): the export starts there");
        else if (!base && request.count && taken.newest_first.size() < static_cast<std::size_t>(*request.count))
            out.notes.push_back("the terminal holds only " + std::to_string(taken.newest_first.size()) + " closed " + what +
                                " (its \"Max bars in chart\" or the broker's history)");
    }

    std::vector<mt5::Rate> rows;  // oldest first, each one a history may hold
    rows.reserve(kept.size());
    std::size_t faulty = 0;
    for (auto bar = kept.rbegin(); bar != kept.rend(); ++bar) {
        if (const auto fault = bar_fault(*bar)) {
            // Only the first faulty bar is described; the others are counted, so three faulty bars
            // give one note ending in "2 more bars".
            if (faulty++ == 0)
                out.notes.push_back("left out the " + what + " at " + minute_text(bar->time) + ": " + *fault);
            continue;
        }
        rows.push_back(*bar);
    }
    // Relies on the note about the first faulty bar being the last one added; a note pushed
    // between the loop and this line would get the ending instead.
    if (faulty > 1) out.notes.back() += " (and " + std::to_string(faulty - 1) + " more bars a history cannot hold)";
    // Also reached when each kept bar was faulty. An append then returns with nothing written and
    // its notes intact, while a new file is refused, as it would hold just a header.
    if (rows.empty()) {
        if (base) return out;  // nothing newer: the file stays as it is
        const std::string range = request.from ? " from " + minute_text(*request.from) + " to " + minute_text(*request.to) : "";
        throw Refused(STATUS_NO_ANSWER, "the terminal has no closed " + what + range + untouched(request, exists));
    }

    std::string text;
    if (base) {
        // Moving the text leaves base itself engaged, so base.has_value() still tells below that
        // this was an append.
        text = std::move(base->text);
        if (!text.empty() && text.back() != '\n') text += '\n';  // a last row without its line feed stays whole
    } else {
        text = std::string(HEADER) + "\n";
    }
    // A reservation, not a limit: rows averaging more than 72 bytes make the string grow as usual.
    text.reserve(text.size() + rows.size() * 72);
    for (const auto& bar : rows) {
        text += csv_row(bar, digits);
        text += '\n';
    }
    try {
        // The old rows are written again together with the new ones, so memory must hold the whole
        // file.
        core::write_file_atomic(request.out, text);
    } catch (const std::exception& e) {
        throw Refused(STATUS_NOT_WRITTEN, core::valid_utf8(e.what()) + untouched(request, exists));
    }
    // Tested after writing and reported as a note: the file is kept although it is over the limit.
    if (text.size() > sim::MAX_HISTORY_FILE_BYTES)
        out.notes.push_back(shown_path(request.out) + " is larger than the " + core::size_text(sim::MAX_HISTORY_FILE_BYTES) +
                            " a history may be: solvane-replay and solvane-backtest refuse it; export a shorter range");
    // These describe the rows added by this run, not the whole file when appending.
    out.written = rows.size();
    out.first = rows.front().time;
    out.last = rows.back().time;
    out.appended = base.has_value();
    return out;
}

std::string summary(const Request& request, const Outcome& outcome) {
    const std::string what = timeframe_name(outcome.timeframe) + " bar" + (outcome.written == 1 ? "" : "s") + " of " +
                             core::valid_utf8(outcome.symbol);
    const std::string name = shown_path(request.out);
    // Nothing written means an append that found no usable newer bar, the one case where
    // export_history returns without first and last. They must not be read before this return.
    if (outcome.written == 0)
        return "no " + timeframe_name(outcome.timeframe) + " bar of " + core::valid_utf8(outcome.symbol) +
               " in the asked range is newer than the file's last (" + minute_text(outcome.file_last.value_or(0)) + "): " +
               name + " is unchanged";
    return std::to_string(outcome.written) + " " + what + " from " + minute_text(*outcome.first) + " to " +
           minute_text(*outcome.last) + (outcome.appended ? " added to " : " written to ") + name;
}

}  // namespace solvane::history_export
