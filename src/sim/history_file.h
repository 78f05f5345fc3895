// Reading M1 (or any period) bar histories exported from the terminal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "terminal/mt5.h"

namespace solvane::sim {

struct HistoryFile {
    std::vector<mt5::Rate> rates;  // oldest first, times in seconds on the file's clock
    bool has_spread = false;
    // The first line whose time is not later than the row before it (rates are then sorted and a
    // repeated time merged); 0 when every row is later than the one before.
    std::size_t disorder_line = 0;
    // read_history_files: the files as given, in the time order of their first bars.
    std::vector<std::string> files;
};

// What a history may hold: prices above 0 and below MAX_PRICE (so that every price is a whole
// number of points that sums and differences keep exact), volumes from 0 to MAX_VOLUME (a day of
// them adds up without overflow), spreads from 0 to MAX_SPREAD points; files up to
// MAX_HISTORY_FILE_BYTES.
inline constexpr double MAX_PRICE = 1'000'000'000;
inline constexpr std::int64_t MAX_VOLUME = 1'000'000'000'000'000;
inline constexpr std::int64_t MAX_SPREAD = 2'147'483'647;
inline constexpr std::uintmax_t MAX_HISTORY_FILE_BYTES = 256 * 1024 * 1024;

// Reads either export form:
//  - CSV with a header naming the columns (time, open, high, low, close, optional tick_volume,
//    spread, real_volume, volume; any letter case), time "YYYY-MM-DD HH:MM[:SS]" optionally
//    followed by "+00:00";
//  - the tab-separated export with <DATE> <TIME> <OPEN> <HIGH> <LOW> <CLOSE> <TICKVOL> <VOL>
//    <SPREAD> columns (date "YYYY.MM.DD", time "HH:MM[:SS]"), or <DATE> holding both.
// Rows are sorted by time; a repeated time keeps the last row. A missing spread is 0. A row whose
// prices, volumes or spread lie outside the limits above, or whose high and low do not enclose its
// open and close, is refused.
// Throws std::runtime_error naming the file and line on anything it cannot read; only a regular
// file is read (a directory, a named pipe or a device is refused at once, never waited on).
HistoryFile read_history_file(const std::filesystem::path& path);
HistoryFile parse_history_text(const std::string& text, const std::string& source_name);

// A history given as several files (one a year, say; UTF-8 paths): each file read and checked as
// read_history_file reads it (its own order, its rows, at most MAX_HISTORY_FILE_BYTES each), then
// all joined in time order whatever the order given. A time that two files both hold must hold the
// same bar in both, and is kept once; otherwise std::runtime_error names both files and the time.
// The bars are held once: sized before the first file is parsed and joined in place. One file is
// read exactly as read_history_file reads it.
HistoryFile read_history_files(const std::vector<std::string>& files);

// The files of a list as messages and pages name them: "a.csv", or "a.csv, b.csv, c.csv".
std::string files_text(const std::vector<std::string>& files);

}  // namespace solvane::sim
