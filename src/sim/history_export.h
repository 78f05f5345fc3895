// Exporting bars from the installed terminal into the CSV history that solvane-replay and
// solvane-backtest read (sim/history_file.h): the engine of solvane-history.
//
// The terminal gives bars only by position counted back from the present bar
// (copy_rates_from_pos), in requests it caps, and keeps only so many (its "Max bars in chart").
// The export asks from position 1 (the newest closed bar: the bar still forming is never
// exported) back in chunks until it has the asked range, and stops cleanly where the terminal
// has no older bars. Bars that form meanwhile push every position back; a bar seen twice is
// taken once. Times are the terminal's own, on the trade server's clock.
//
// Nothing is written until every bar is in hand; the file is then written whole through a
// temporary file in its folder and a rename, so a failed export leaves no half-written file, and
// with --append the original stays as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "terminal/mt5.h"

namespace solvane::history_export {

// The header written, the one --append requires.
inline constexpr const char* HEADER = "time,open,high,low,close,tick_volume,spread,real_volume";
// Bars asked for in one request: an answer the bridge carries well within its limits and its
// request timeout.
inline constexpr int DEFAULT_CHUNK = 5000;
inline constexpr int MAX_COUNT = 10'000'000;

// Exit statuses of solvane-history.
inline constexpr int STATUS_DONE = 0;
inline constexpr int STATUS_NOT_WRITTEN = 1;  // the file could not be written
inline constexpr int STATUS_BAD_INPUT = 2;    // arguments, the output path, a file --append refuses
inline constexpr int STATUS_NO_ANSWER = 3;    // the terminal cannot answer, or has no bars there

extern const char* const USAGE;

struct Request {
    std::string symbol;  // empty: the broker's gold symbol, found as the scan finds it (else XAUUSD)
    int timeframe = mt5::TIMEFRAME_M1;
    std::optional<std::int64_t> from, to;  // server seconds: bars opening at or after from, before to
    std::optional<int> count;              // the newest closed bars
    std::filesystem::path out;
    bool append = false;
    int chunk = DEFAULT_CHUNK;
};

struct Arguments {
    bool help = false;
    Request request;
};

// Throws std::invalid_argument naming the argument and what it needs.
Arguments parse_arguments(const std::vector<std::string>& args);

// A DATE of the server clock: YYYY-MM-DD (its midnight), YYYY-MM-DDTHH:MM or YYYY-MM-DD HH:MM.
std::optional<std::int64_t> parse_date(const std::string& text);

// "M1", "M5", "M15", "H1" and back; nothing / "" for another.
std::optional<int> timeframe_from_name(const std::string& name);
std::string timeframe_name(int timeframe);

// One row of the CSV for `bar`, prices with `digits` decimals where that reads back to the very
// same number (else with every digit that does), no line feed.
std::string csv_row(const mt5::Rate& bar, int digits);

// Why a history may not hold `bar` (a price out of range, high and low not enclosing open and
// close, a volume or spread out of range, a time outside the years 1970 to 9999); nothing when
// it may.
std::optional<std::string> bar_fault(const mt5::Rate& bar);

// An export that did not happen: the message to show and the exit status.
class Refused : public std::runtime_error {
public:
    Refused(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

struct Progress {
    std::size_t bars = 0;      // taken so far
    std::int64_t reached = 0;  // the oldest bar's time reached so far
};
using ProgressListener = std::function<void(const Progress&)>;

struct Outcome {
    std::string symbol;
    int timeframe = mt5::TIMEFRAME_M1;
    std::size_t written = 0;                 // bars written (added, with --append)
    std::optional<std::int64_t> first, last;  // the first and last of them
    std::optional<std::int64_t> file_last;    // with --append: the file's last bar before
    bool appended = false;                    // added to an existing file
    std::vector<std::string> notes;           // what the reader should know (a range cut short, bars left out)
};

// Checks the output (and with --append the file), connects the installed terminal, takes the
// bars and writes the file. Throws Refused for everything that stops it; nothing is written then.
Outcome export_history(const Request& request, const ProgressListener& progress = {});

// The closing line: how many bars, of what, from when to when, written where.
std::string summary(const Request& request, const Outcome& outcome);

// "2026-04-01 10:15" of server seconds.
std::string minute_text(std::int64_t server_seconds);

}  // namespace solvane::history_export
