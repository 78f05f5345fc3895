// The settings file of the data folder (the working folder): every setting the program takes from an
// environment variable may also be given there, as NAME=value lines (core/settings.h), so that a
// window started from a menu, where no variable is set, can be configured. A variable set in the
// environment wins over the file. The first start of the window or of solvane-scan in a folder writes
// the file with every setting commented out and explained; an existing file is never rewritten.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::settings_file {

inline constexpr const char* FILE_NAME = "solvane-settings.txt";
inline constexpr std::uintmax_t MAX_FILE_BYTES = 64 * 1024;

// One setting the file may hold, in the order the written file lists them.
struct Setting {
    std::string_view group;    // the heading it is listed under
    std::string_view name;     // the environment variable's name
    std::string_view shown;    // the value on its commented-out line: its default, or empty
    bool secret = false;       // never shown; the file's permissions are checked when it is set
    std::string_view help;     // what it does, lines separated by '\n'
};
std::span<const Setting> SETTINGS();
std::vector<std::string_view> NAMES();

// The file written on a first start: an introduction, then every setting commented out under its
// heading, its explanation above it.
std::string template_text();

enum class Template { write_when_missing, never };

struct Loaded {
    std::filesystem::path path;       // the file, absolute
    bool found = false;               // it was read and is in use
    bool template_written = false;    // this start wrote it
    std::optional<std::string> note;  // a fault that does not stop the start (the template unwritable)
};

// Puts FILE_NAME in `folder` in use as the settings' second source, first writing the template when
// the file is missing and `write` asks for it (readable by its owner only, on Linux). Throws
// std::invalid_argument when a line is bad (naming the file, the line and the setting), when the
// file cannot be read (not a regular file, larger than MAX_FILE_BYTES, the system's reason), and, on
// Linux, when other users may change it (it names the programs the program starts) or when it
// holds a secret and other users may read it, as ssh refuses a key file.
Loaded load(const std::filesystem::path& folder, Template write);

// On Linux, why the file at `path` with `secrets` set in it must not be used, from its permission
// bits; nothing when they are tight enough (and always nothing on Windows, where the file is as
// private as the user's data folder it lies in).
std::optional<std::string> permission_fault(const std::filesystem::path& path, const std::vector<std::string>& secrets);

}  // namespace solvane::settings_file
