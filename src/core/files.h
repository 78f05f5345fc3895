// Whole-file rewrite and whole-line append: no reader ever sees half a file or half a line.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::core {

// The path named by `text` as the program holds every text (arguments, settings, JSON): UTF-8. On
// Windows its letters are the text's ("Nguyễn Văn A/lịch sử.csv"), where std::filesystem::path made
// from a std::string would read the bytes one by one as the C library's locale has them; damaged
// UTF-8 becomes U+FFFD there. Elsewhere the path holds the same bytes. The way back is
// path.string(), which gives UTF-8 on Windows too.
std::filesystem::path path_from_utf8(std::string_view text);

// True (the default): every write below reaches the disk before it returns. A run whose files are
// all made again by running it again (a backtest) turns it off for speed.
inline std::atomic<bool> DURABLE_WRITES{true};

// Writes `content` to a temporary file in the same folder, flushes it to disk and renames it
// over `path`. Throws std::runtime_error (naming the file) when that cannot be done; the old
// file is then left as it was. Without durable writes, a file that already holds exactly
// `content` is not written again.
void write_file_atomic(const std::filesystem::path& path, std::string_view content);

// Appends `line` and a line feed in one write. Throws std::runtime_error on failure.
void append_line(const std::filesystem::path& path, std::string_view line);
// The same, first ending a last line that has no line feed (a write cut short), so that the new
// line never runs into it and both stay whole. Throws std::runtime_error on failure.
void append_whole_line(const std::filesystem::path& path, std::string_view line);

// What a file is now, seen in one look: whether it is there (a regular file, or a link to one),
// its size, when it last changed, and which file it is. The same stamp twice: the same file, its
// size and time unchanged.
struct FileStamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::int64_t modified = 0;      // the system's time of the last change, in its own units
    std::uint64_t device = 0, number = 0;  // which file (where the system numbers its files)
    std::filesystem::path absolute;        // which file (where it does not)
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// Never throws: a file that cannot be looked at counts as not there.
FileStamp file_stamp(const std::filesystem::path& path);

// Size limits of the files the system reads whole.
inline constexpr std::uintmax_t MiB = 1024 * 1024;
inline constexpr std::uintmax_t MAX_FILE_BYTES = 256 * MiB;     // any file read whole (histories, the account)
inline constexpr std::uintmax_t MAX_SETTINGS_FILE_BYTES = 1 * MiB;  // the weights file
inline constexpr std::uintmax_t MAX_STATE_FILE_BYTES = 1 * MiB;     // restart time, pause, message time, count

// The whole file, or nothing when it does not exist. Only a regular file (or a link to one) is
// read, and only up to `max_bytes`; it is opened without waiting, so a named pipe never blocks.
// Throws ReadError naming the file and the fault when it exists but cannot be read:
// "cannot read x: it is a directory, not a regular file", "... a named pipe ...",
// "cannot read x: it is larger than the limit of 1 MiB for this file", or the system's reason.
class ReadError : public std::runtime_error {
public:
    enum class Fault { system, not_regular, too_large };
    ReadError(const std::filesystem::path& path, Fault fault, std::string reason)
        : std::runtime_error("cannot read " + path.string() + ": " + reason), fault_(fault), reason_(std::move(reason)) {}
    Fault fault() const { return fault_; }
    const std::string& reason() const { return reason_; }  // the fault alone: "it is a directory, ..."

private:
    Fault fault_;
    std::string reason_;
};
std::optional<std::string> read_file(const std::filesystem::path& path, std::uintmax_t max_bytes = MAX_FILE_BYTES);

// "256 MiB", "1 MiB", "64 KiB", "100 bytes".
std::string size_text(std::uintmax_t bytes);

// Removes the temporary files that write_file_atomic left in `folder` when its process was killed
// between writing and renaming: names ".<file>.tmp<pid>_<n>" whose process no longer runs.
// Returns the names removed. Never throws.
std::vector<std::string> remove_stale_temporary_files(const std::filesystem::path& folder);

}  // namespace solvane::core

namespace solvane::core {

// Moves a file aside, never deleting it: renamed in its folder to "<name>.<why>-YYYYMMDDTHHMMSS"
// (the local wall clock from the clock seam; "-2", "-3", ... added when that name is taken).
// Returns the new path. Throws std::runtime_error when it cannot be moved.
std::filesystem::path move_aside(const std::filesystem::path& path, std::string_view why);
// The same for a file that cannot be read: "<name>.damaged-YYYYMMDDTHHMMSS".
std::filesystem::path set_aside_damaged(const std::filesystem::path& path);

}  // namespace solvane::core
