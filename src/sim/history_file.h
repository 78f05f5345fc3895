// Reading M1 (or any period) bar histories exported from the terminal.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "terminal/mt5.h"

namespace solvane::sim {

struct HistoryFile {
    std::vector<mt5::Rate> rates;  // oldest first, times in seconds on the file's clock
    bool has_spread = false;
};

// Reads either export form:
//  - CSV with a header naming the columns (time, open, high, low, close, optional tick_volume,
//    spread, real_volume, volume; any letter case), time "YYYY-MM-DD HH:MM[:SS]" optionally
//    followed by "+00:00";
//  - the tab-separated export with <DATE> <TIME> <OPEN> <HIGH> <LOW> <CLOSE> <TICKVOL> <VOL>
//    <SPREAD> columns (date "YYYY.MM.DD", time "HH:MM[:SS]"), or <DATE> holding both.
// Rows are sorted by time; a repeated time keeps the last row. A missing spread is 0.
// Throws std::runtime_error naming the file and line on anything it cannot read.
HistoryFile read_history_file(const std::filesystem::path& path);
HistoryFile parse_history_text(const std::string& text, const std::string& source_name);

}  // namespace solvane::sim
