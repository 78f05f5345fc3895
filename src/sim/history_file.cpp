/*
 * Turns the text of exported bar histories into one vector of bars in time order, each time held
 * once. The parser works on views into the file's text: the header row decides the separator and
 * the columns, each later row is checked and appended, and rows are sorted and merged only when
 * one came out of order. Several files are parsed one after another onto the same vector, with
 * index ranges recording which stretch came from which file. Overlaps must be checked before those
 * ranges are joined, because the join keeps one of two bars with equal times without comparing
 * them.
 */
#include "sim/history_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "core/clock.h"
#include "core/files.h"
#include "core/numfmt.h"
#include "core/text.h"

namespace solvane::sim {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Takes off carriage returns as well, since lines are cut at the line feed alone and a CRLF file
// leaves one on its last cell. Quotes go too, so a quoted number reads like a bare one.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\r' || s.front() == '"')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '"')) s.remove_suffix(1);
    return s;
}

// The cells of `line`, into `out` (whose storage is reused from line to line).
void split(std::string_view line, char sep, std::vector<std::string_view>& out) {
    out.clear();
    std::size_t start = 0;
    // Runs one step past the last character so that the final cell is stored too. "a,,b" gives
    // three cells with the middle one empty, and an empty line gives one empty cell.
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == sep) {
            out.push_back(trim(line.substr(start, i - start)));
            start = i + 1;
        }
    }
}

// The cells are views into `line`, so the text behind it must outlive the vector returned.
std::vector<std::string_view> split(std::string_view line, char sep) {
    std::vector<std::string_view> out;
    split(line, sep, out);
    return out;
}

// The whole cell must be a number: "12.5x" and an empty cell give nothing. std::from_chars ignores
// the locale, so the decimal point is always a dot, and it accepts "inf" and "nan", which the
// isfinite test turns away.
std::optional<double> parse_double(std::string_view s) {
    double value = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), value);
    if (res.ec != std::errc{} || res.ptr != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A whole number from 0 to `max` (digits, or a real without fraction such as "12.0" or "1e3").
std::optional<std::int64_t> parse_whole(std::string_view s, std::int64_t max) {
    const auto d = parse_double(s);
    // The range is tested before the cast, because converting a double that does not fit the
    // integer type is undefined. The limits passed here lie below 2^53, so they convert to double
    // exactly.
    if (!d || std::floor(*d) != *d || *d < 0 || *d > static_cast<double>(max)) return std::nullopt;
    return static_cast<std::int64_t>(*d);
}

// A cell as a message shows it: quoted, bounded, damaged UTF-8 replaced and said so.
std::string shown(std::string_view cell) {
    std::string text = "'" + core::excerpt(cell, 40) + "'";
    if (!core::is_valid_utf8(cell)) text += " (not UTF-8: damaged bytes shown as �)";
    return text;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(int y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the very end; January and February
    // belong to the year before. Example: 2018-01-01 has y = 2017, era 5, yoe 17, doy 306 and doe
    // 6515, and 5 * 146097 + 6515 - 719468 = 17532.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Five months from March hold 153 days, so this integer formula gives the days before month m.
    // Adding -3 to the unsigned m wraps and still comes out right: March gives 0, January gives
    // 10.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The common form "YYYY-MM-DD HH:MM[:SS]" (or with dots in the date), read without copying; nothing
// for anything else (parse_time then reads it the general way).
std::optional<std::int64_t> parse_plain_time(std::string_view t) {
    // Length is settled first, since the fixed positions read below exist only in a text of 16
    // characters (to the minute) or 19 (with seconds).
    if (t.size() != 16 && t.size() != 19) return std::nullopt;
    const auto digit = [&t](std::size_t i) { return t[i] >= '0' && t[i] <= '9'; };
    for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u}) {
        if (!digit(i)) return std::nullopt;
    }
    // Both date separators must be the same character; a mixed date such as "2024-01.02" is left
    // to the general reading.
    if ((t[4] != '-' && t[4] != '.') || t[7] != t[4] || (t[10] != ' ' && t[10] != 'T') || t[13] != ':')
        return std::nullopt;
    const auto two = [&t](std::size_t i) { return (t[i] - '0') * 10 + (t[i + 1] - '0'); };
    int second = 0;
    if (t.size() == 19) {
        if (t[16] != ':' || !digit(17) || !digit(18)) return std::nullopt;
        second = two(17);
    }
    const int year = two(0) * 100 + two(2), month = two(5), day = two(8), hour = two(11), minute = two(14);
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes the table. February passes with 29 days here, and the
    // next test refuses the 29th outside leap years: 2000 has one, 1900 has none.
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    if (month == 2 && day == 29 && !(year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return std::nullopt;
    return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
           minute * 60 + second;
}

// "YYYY-MM-DD HH:MM[:SS][+00:00]" or "YYYY.MM.DD" + "HH:MM[:SS]".
std::optional<std::int64_t> parse_time(std::string_view date_time) {
    if (const auto plain = parse_plain_time(date_time)) return plain;
    std::string text(trim(date_time));
    // Only a zero offset or a closing Z is cut off; any other offset stays in the text for
    // core::parse_iso to judge.
    if (text.size() > 6) {
        const auto tail = std::string_view(text).substr(text.size() - 6);
        if (tail == "+00:00" || tail == "-00:00") text.resize(text.size() - 6);
        else if (text.back() == 'Z') text.pop_back();
    }
    for (char& c : text) if (c == '.') c = '-';
    // Restore a fraction point after the seconds, if any ("...:SS-fff" -> "...:SS.fff").
    if (text.size() > 19 && text[19] == '-') text[19] = '.';
    // A time given to the minute gets its seconds here. "2024.01.02 10:15+00:00" is 22 characters
    // long, loses its offset, has its dots turned to dashes and becomes "2024-01-02 10:15:00".
    if (text.size() == 16) text += ":00";
    const auto t = core::parse_iso(text);
    if (!t) return std::nullopt;
    return core::naive_epoch_seconds(*t);
}

// Being noreturn, it lets the code after a failed check rely on what was checked, such as
// dereferencing an optional just tested.
[[noreturn]] void fail(const std::string& source, std::size_t line, const std::string& what) {
    throw std::runtime_error(source + ":" + std::to_string(line) + ": " + what);
}

}  // namespace

namespace {

// Parses `text` (the file `source`) onto the end of `out.rates`, sorting its own rows by time and
// merging a repeated time (the last row kept) without touching the bars already there.
void parse_onto(const std::string& text, const std::string& source, HistoryFile& out) {
    const std::size_t first = out.rates.size();
    // Sized from the file: one bar per line at most (a no-op when the caller reserved for it).
    out.rates.reserve(first + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t pos = 0, line_no = 0;
    // Hands out the next line as a view into `text`, without its line feed; a last line with no
    // line feed is still delivered. Blank lines count in line_no, so the number in a message
    // matches what an editor shows.
    auto next_line = [&](std::string_view& line) {
        if (pos >= text.size()) return false;
        const std::size_t end = text.find('\n', pos);
        line = std::string_view(text).substr(pos, (end == std::string::npos ? text.size() : end) - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        ++line_no;
        return true;
    };
    std::string_view header;
    do {
        if (!next_line(header)) throw std::runtime_error(source + ": the file is empty");
    } while (trim(header).empty());
    // The mark has to go before the names are compared: left on, it would cling to the first one,
    // and "time" would not be recognised.
    if (header.size() >= 3 && static_cast<unsigned char>(header[0]) == 0xEF) header.remove_prefix(3);  // BOM
    // The separator is chosen once from the header, tab before comma before semicolon, and applies
    // to all rows that follow.
    const char sep = header.find('\t') != std::string_view::npos ? '\t'
                     : header.find(',') != std::string_view::npos ? ','
                                                                    : ';';
    const auto names = split(header, sep);
    int col_time = -1, col_date = -1, col_clock = -1, col_open = -1, col_high = -1, col_low = -1, col_close = -1;
    int col_tickvol = -1, col_spread = -1, col_realvol = -1, col_volume = -1;
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
        std::string n = lower(names[static_cast<std::size_t>(i)]);
        n.erase(std::remove_if(n.begin(), n.end(), [](char c) { return c == '<' || c == '>'; }), n.end());
        // A "time" column counts as the time of day only when a date column stands to its left, as
        // in "<DATE>" then "<TIME>"; otherwise its cell must hold date and time together. Unknown
        // names are passed over, and of a repeated name the last column wins.
        if (n == "time" && col_date >= 0) col_clock = i;
        else if (n == "time" || n == "datetime" || n == "date_time") col_time = i;
        else if (n == "date") col_date = i;
        else if (n == "open") col_open = i;
        else if (n == "high") col_high = i;
        else if (n == "low") col_low = i;
        else if (n == "close") col_close = i;
        else if (n == "tick_volume" || n == "tickvol") col_tickvol = i;
        else if (n == "spread") col_spread = i;
        else if (n == "real_volume" || n == "vol") col_realvol = i;
        else if (n == "volume") col_volume = i;
    }
    if (col_time < 0 && col_date < 0) fail(source, line_no, "no time column in the header");
    if (col_open < 0 || col_high < 0 || col_low < 0 || col_close < 0)
        fail(source, line_no, "the header needs open, high, low and close columns");
    // A plain "volume" column is used for the tick volume when the header has no tick volume
    // column; otherwise it is ignored.
    if (col_tickvol < 0) col_tickvol = col_volume;
    // Joined with the earlier value, because several files may be parsed onto one result: a single
    // file with a spread column sets it for the whole.
    out.has_spread = out.has_spread || col_spread >= 0;

    std::string_view line;
    std::vector<std::string_view> cells;
    std::size_t disorder_line = 0;
    while (next_line(line)) {
        if (trim(line).empty()) continue;
        split(line, sep, cells);
        auto cell = [&](int col) -> std::string_view {
            // An absent optional column reads as an empty cell, while a column the header names
            // but the row is too short for is an error. A row may thus lack cells that are never
            // asked for.
            if (col < 0) return {};
            if (col >= static_cast<int>(cells.size())) fail(source, line_no, "too few columns");
            return cells[static_cast<std::size_t>(col)];
        };
        std::optional<std::int64_t> time;
        if (col_time >= 0) time = parse_time(cell(col_time));
        else if (col_clock >= 0) time = parse_time(std::string(cell(col_date)) + " " + std::string(cell(col_clock)));
        else time = parse_time(cell(col_date));
        if (!time) fail(source, line_no, "unreadable time " + shown(cell(col_time >= 0 ? col_time : col_date)));
        mt5::Rate r;
        r.time = *time;
        const auto o = parse_double(cell(col_open)), h = parse_double(cell(col_high)), l = parse_double(cell(col_low)),
                   c = parse_double(cell(col_close));
        // Needed before the loop below, which dereferences all four values.
        if (!o || !h || !l || !c) fail(source, line_no, "unreadable price");
        for (const auto& [name, col, value] : {std::tuple{"open", col_open, *o}, std::tuple{"high", col_high, *h},
                                               std::tuple{"low", col_low, *l}, std::tuple{"close", col_close, *c}}) {
            if (!(value > 0 && value < MAX_PRICE))
                fail(source, line_no, std::string(name) + " " + shown(cell(col)) + " is not a positive price below " +
                                          core::format_int(static_cast<std::int64_t>(MAX_PRICE)));
        }
        r.open = *o; r.high = *h; r.low = *l; r.close = *c;
        // Equality is allowed, so a minute without movement, with four equal prices, passes.
        if (r.high < std::max({r.open, r.close, r.low}) || r.low > std::min(r.open, r.close))
            fail(source, line_no, "high/low do not enclose open and close");
        // An absent column or an empty cell gives nothing and the bar keeps its default; a cell
        // that holds something unreadable or out of range stops the reading instead of passing as
        // zero.
        const auto whole = [&](const char* name, int col, std::int64_t max) -> std::optional<std::int64_t> {
            if (col < 0 || cell(col).empty()) return std::nullopt;
            const auto v = parse_whole(cell(col), max);
            if (!v) fail(source, line_no, std::string(name) + " " + shown(cell(col)) + " is not a whole number from 0 to " +
                                              core::format_int(max));
            return v;
        };
        if (const auto v = whole("tick volume", col_tickvol, MAX_VOLUME)) r.tick_volume = *v;
        // MAX_SPREAD is the largest 32-bit signed value, so the cast loses nothing.
        if (const auto v = whole("spread", col_spread, MAX_SPREAD)) r.spread = static_cast<std::int32_t>(*v);
        if (const auto v = whole("real volume", col_realvol, MAX_VOLUME)) r.real_volume = *v;
        // Equal times count as disorder too, because they need the merge below. The first row of
        // this file is not compared with the bar before it, which would belong to another file.
        if (!disorder_line && out.rates.size() > first && r.time <= out.rates.back().time) disorder_line = line_no;
        out.rates.push_back(r);
    }
    // A file with a header alone is refused. check_overlaps and join_parts depend on this: they
    // read the first and last bar of each part without testing for an empty one.
    if (out.rates.size() == first) throw std::runtime_error(source + ": no bars in the file");
    out.disorder_line = disorder_line;
    // An export is in order already: nothing to sort or merge then.
    if (!disorder_line) return;
    const auto begin = out.rates.begin() + static_cast<std::ptrdiff_t>(first);
    // The sort must be stable: rows of equal time then stay in file order, so the last of a run is
    // the one that came last in the file. Rows timed 3, 1, 3 become 1, 3, 3, and the second 3
    // overwrites the first.
    std::stable_sort(begin, out.rates.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    // A repeated time keeps the last row.
    auto kept = begin;
    for (auto it = begin; it != out.rates.end(); ++it) {
        if (kept != begin && std::prev(kept)->time == it->time) *std::prev(kept) = *it;
        else *kept++ = *it;
    }
    out.rates.erase(kept, out.rates.end());
}

std::string read_history_text(const std::filesystem::path& path) {
    std::optional<std::string> text;
    try {
        text = core::read_file(path, MAX_HISTORY_FILE_BYTES);
    } catch (const core::ReadError& e) {
        throw std::runtime_error("cannot read history file " + path.string() + ": " + e.reason());
    }
    if (!text) throw std::runtime_error("history file not found: " + path.string());
    // Moved explicitly, since a string inside an optional would otherwise be copied, and it can be
    // as large as the file limit.
    return std::move(*text);
}

// Exact comparison of doubles is right here because both come from parsing: "1.10" and "1.1" give
// the same number. Spread and volumes count as well, so a file without a spread column differs
// from one that gives a spread above 0 for the same minute.
bool same_bar(const mt5::Rate& a, const mt5::Rate& b) {
    return a.time == b.time && a.open == b.open && a.high == b.high && a.low == b.low && a.close == b.close &&
           a.tick_volume == b.tick_volume && a.spread == b.spread && a.real_volume == b.real_volume;
}

bool earlier(const mt5::Rate& a, const mt5::Rate& b) { return a.time < b.time; }

// One file's bars in the joined vector: [begin, end), in order, each time once.
struct Part {
    std::string file;       // as messages name it
    std::size_t given = 0;  // its place in the list given
    std::size_t begin = 0, end = 0;
};

// Refuses two files that give different bars for the same time.
void check_overlaps(const std::vector<mt5::Rate>& rates, const std::vector<Part>& parts) {
    const auto at = [&](std::size_t i) { return rates.begin() + static_cast<std::ptrdiff_t>(i); };
    for (std::size_t i = 0; i < parts.size(); ++i) {
        for (std::size_t j = i + 1; j < parts.size(); ++j) {
            const Part& a = parts[i];
            const Part& b = parts[j];
            // The stretch both files cover, ends included: with days 1 to 5 in one and 4 to 8 in
            // the other it is 4 to 5. No overlap leaves `from` after `to`.
            const std::int64_t from = std::max(rates[a.begin].time, rates[b.begin].time);
            const std::int64_t to = std::min(rates[a.end - 1].time, rates[b.end - 1].time);
            if (from > to) continue;
            mt5::Rate probe;
            probe.time = from;
            auto x = std::lower_bound(at(a.begin), at(a.end), probe, earlier);
            auto y = std::lower_bound(at(b.begin), at(b.end), probe, earlier);
            // Walks both stretches side by side. A time found in one file alone is stepped over
            // without complaint, so one file may fill gaps in the other.
            while (x != at(a.end) && y != at(b.end) && x->time <= to && y->time <= to) {
                if (x->time < y->time) ++x;
                else if (y->time < x->time) ++y;
                else if (same_bar(*x, *y)) ++x, ++y;
                else
                    throw std::runtime_error("history files " + a.file + " and " + b.file + " hold different bars of " +
                                             core::iso_seconds(core::naive_from_epoch(x->time)) +
                                             ": a time given in two files must hold the same bar in both");
            }
        }
    }
}

// Lays the parts out in the order of their first bars (by rotating them in place), then merges
// each into the bars before it where they overlap, keeping a time held twice once.
void join_parts(std::vector<mt5::Rate>& rates, std::vector<Part>& parts) {
    const auto at = [&](std::size_t i) { return rates.begin() + static_cast<std::ptrdiff_t>(i); };
    // Files whose first bars have the same time keep the order they were given in.
    std::stable_sort(parts.begin(), parts.end(),
                     [&](const Part& a, const Part& b) { return rates[a.begin].time < rates[b.begin].time; });
    // parts[k] is moved to where the parts before it end; the ones it passes move up by its length.
    std::size_t placed = 0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        Part& p = parts[k];
        const std::size_t length = p.end - p.begin;
        if (p.begin != placed) {
            std::rotate(at(placed), at(p.begin), at(p.end));
            // p.begin must still hold the old place during this loop, so it is updated afterwards.
            // Example: A at [0, 3) and B at [3, 5) with B earlier: the rotation puts B at [0, 2)
            // and A moves up by 2 to [2, 5).
            for (std::size_t m = k + 1; m < parts.size(); ++m) {
                if (parts[m].begin < p.begin) parts[m].begin += length, parts[m].end += length;
            }
            p.begin = placed, p.end = placed + length;
        }
        placed += length;
    }
    std::size_t joined = parts.front().end;  // [0, joined): in order, each time once
    for (std::size_t k = 1; k < parts.size(); ++k) {
        const std::size_t begin = joined, end = joined + (parts[k].end - parts[k].begin);
        // Strictly later than everything joined so far: the part already lies in its place, and
        // the joined stretch just grows over it.
        if (rates[begin].time > rates[begin - 1].time) {
            joined = end;
            continue;
        }
        // Only the stretch where the two overlap is merged.
        const auto from = std::lower_bound(at(0), at(begin), rates[begin], earlier);
        const auto to = std::upper_bound(at(begin), at(end), rates[begin - 1], earlier);
        // Joined times 1, 2, 3, 4 followed by a part 3, 4, 5: `from` points at the first 3, `to`
        // at the 5, and the merge gives 3, 3, 4, 4. Two bars are then dropped, leaving 1 to 5.
        std::inplace_merge(from, at(begin), to, earlier);
        const auto kept = std::unique(from, to, [](const mt5::Rate& a, const mt5::Rate& b) { return a.time == b.time; });
        // Counted before the erase, which invalidates both iterators.
        const auto dropped = static_cast<std::size_t>(to - kept);
        rates.erase(kept, to);
        for (std::size_t m = k + 1; m < parts.size(); ++m) parts[m].begin -= dropped, parts[m].end -= dropped;
        joined = end - dropped;
    }
}

}  // namespace

HistoryFile parse_history_text(const std::string& text, const std::string& source) {
    HistoryFile out;
    parse_onto(text, source, out);
    return out;
}


HistoryFile read_history_file(const std::filesystem::path& path) {
    return parse_history_text(read_history_text(path), path.string());
}

HistoryFile read_history_files(const std::vector<std::string>& files) {
    // A single file keeps its disorder_line, which the joined result below does not carry.
    if (files.size() == 1) {
        HistoryFile one = read_history_file(core::path_from_utf8(files.front()));
        one.files = files;
        return one;
    }
    if (files.empty()) throw std::invalid_argument("no history file given");
    // The bars of every file go into one vector sized once (one bar per line at most), each file read
    // first to count its lines: years of bars are never held twice, nor copied as they grow.
    std::size_t lines = 0;
    for (const auto& file : files) {
        // The text is released at the end of each round, so the texts of two files are not in
        // memory together.
        const std::string text = read_history_text(core::path_from_utf8(file));
        lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    }
    HistoryFile out;
    out.rates.reserve(lines);
    std::vector<Part> parts;
    for (const auto& file : files) {
        const std::size_t begin = out.rates.size();
        const std::filesystem::path path = core::path_from_utf8(file);
        parse_onto(read_history_text(path), path.string(), out);
        // The end is taken after parsing, when the file's repeated times are already merged, so
        // the range covers just the bars that remain.
        parts.push_back({path.string(), parts.size(), begin, out.rates.size()});
    }
    // parse_onto leaves the last file's line here, and a line number says nothing once several
    // files are joined.
    out.disorder_line = 0;
    check_overlaps(out.rates, parts);
    join_parts(out.rates, parts);
    // join_parts has sorted the parts by first bar; `given` leads back to the name as the caller
    // wrote it.
    for (const auto& part : parts) out.files.push_back(files[part.given]);
    return out;
}

std::string files_text(const std::vector<std::string>& files) {
    std::string text;
    for (const auto& file : files) text += (text.empty() ? "" : ", ") + file;
    return text;
}

}  // namespace solvane::sim
