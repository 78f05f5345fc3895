// The order group's files inside the execution layer: the group file (its form, the group read
// last) and the small state files (cool-down, its message, the losing count, the leg being recorded),
// read and written whole, kept in memory while the process owns its working folder. Callers hold
// the trading lock.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "execution/real_order_manager.h"

namespace solvane::real_order_manager::detail {

// Reads a one-object state file: nothing when it does not exist; a damaged one (too large, not a
// JSON object, or refused by `check`) is moved aside, named in one log line, and counts as absent.
// One that cannot be read at all raises core::ReadError naming the file and the fault.
std::optional<core::Json> read_small_state(const char* file, const std::function<void(const core::Json&)>& check);
// Writes `value` as the file's one line.
void write_one_line(const char* file, const core::Json& value);
void remove_file(const char* path);
// Moves a damaged file aside (kept); its new path.
std::filesystem::path set_aside(const char* path);

// The group file as it is now: the group, or why it cannot be followed; never null.
std::shared_ptr<const GroupFile> read_group_file();
GroupFile load_group_file();
// The log line for a group file that cannot be followed.
std::string damaged_group_line(const std::string& problem);

}  // namespace solvane::real_order_manager::detail
