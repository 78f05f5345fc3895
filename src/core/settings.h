// The program's settings by name. A setting is read from the environment variable of its name and,
// when the environment does not set it, from the settings file an entry put in use: simple
// NAME=value lines (see parse_settings). Every setting's reader asks here, so that the two sources
// give the same values the same checks and messages.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace solvane::core {

struct SettingsFile {
    struct Entry {
        std::string value;
        int line = 0;
    };
    std::filesystem::path path;
    std::map<std::string, Entry, std::less<>> entries;  // by name
};

// Parses the text of a settings file named `path` (the name only goes into messages). One setting
// per line, NAME=value: blanks around the name and around the value are ignored, and a value
// enclosed in a pair of double (or single) quotes loses them. Blank lines and lines whose first
// character other than a blank is '#' are comments. A UTF-8 byte-order mark and CR LF line ends
// are accepted. `known` holds the names a file may set. Throws std::invalid_argument, naming the
// file, the line and the setting, for a line that is not NAME=value, a name not in `known`, a name
// set twice and a value that is not UTF-8; the message never holds a value, which may be a secret:
//   "<path> line 4: unknown setting 'SOLVANE_SIM_SEEED'"
//   "<path> line 9: SOLVANE_SIM_SEED is set again (it was set on line 3)"
SettingsFile parse_settings(std::string_view text, const std::filesystem::path& path,
                            std::span<const std::string_view> known);

// Makes `file` the settings' second source (nothing: none); returns the one it replaces.
std::optional<SettingsFile> use_settings_file(std::optional<SettingsFile> file);

// A setting's value: the environment's when the variable is set there (even empty), else the
// settings file's, else nothing. Safe from any thread.
std::optional<std::string> setting(std::string_view name);

// Where the value setting(name) gives came from, as the start of a message about it:
// "<path> line <n>: " for a value from the settings file, "" for the environment's or none.
std::string setting_origin(std::string_view name);

// A refusal of setting `name`: `message` (which names the setting) after setting_origin(name).
std::invalid_argument bad_setting(std::string_view name, const std::string& message);

}  // namespace solvane::core
