// Whole-file rewrite and whole-line append: no reader ever sees half a file or half a line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace solvane::core {

// Writes `content` to a temporary file in the same folder, flushes it to disk and renames it
// over `path`. Throws std::runtime_error (naming the file) when that cannot be done; the old
// file is then left as it was.
void write_file_atomic(const std::filesystem::path& path, std::string_view content);

// Appends `line` and a line feed in one write. Throws std::runtime_error on failure.
void append_line(const std::filesystem::path& path, std::string_view line);

// The whole file, or nothing when it does not exist. Throws when it exists but cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace solvane::core

namespace solvane::core {

// Moves a file aside, never deleting it: renamed in its folder to "<name>.<why>-YYYYMMDDTHHMMSS"
// (the local wall clock from the clock seam; "-2", "-3", ... added when that name is taken).
// Returns the new path. Throws std::runtime_error when it cannot be moved.
std::filesystem::path move_aside(const std::filesystem::path& path, std::string_view why);
// The same for a file that cannot be read: "<name>.damaged-YYYYMMDDTHHMMSS".
std::filesystem::path set_aside_damaged(const std::filesystem::path& path);

}  // namespace solvane::core
