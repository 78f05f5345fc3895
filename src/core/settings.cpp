#include "core/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/text.h"

namespace solvane::core {
namespace {

std::mutex file_mutex;
std::optional<SettingsFile> file_in_use;

constexpr std::string_view kBlanks = " \t";

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

std::string where(const std::filesystem::path& path, int line) { return path.string() + " line " + std::to_string(line) + ": "; }

std::optional<std::string> from_environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

SettingsFile parse_settings(std::string_view text, const std::filesystem::path& path, std::span<const std::string_view> known) {
    SettingsFile file;
    file.path = path;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    int number = 0;
    while (!text.empty()) {
        ++number;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trimmed(line);
        if (line.empty() || line.front() == '#') continue;

        const auto equals = line.find('=');
        if (equals == std::string_view::npos || trimmed(line.substr(0, equals)).empty()) {
            // The line is not quoted: it may be a secret pasted alone. A setting's name at its start is
            // named.
            const std::string_view word = line.substr(0, line.find_first_of(" \t:"));
            if (std::find(known.begin(), known.end(), word) != known.end())
                throw std::invalid_argument(where(path, number) + std::string(word) + " is not followed by '=': expected " +
                                            std::string(word) + "=value");
            throw std::invalid_argument(where(path, number) +
                                        "expected NAME=value (a setting), or a comment starting with #");
        }
        const std::string_view name = trimmed(line.substr(0, equals));
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            std::string message = where(path, number) + "unknown setting '" + valid_utf8(excerpt(name, 60)) + "'";
            const std::string capitals = upper(name);
            if (std::find(known.begin(), known.end(), capitals) != known.end())
                message += " (names are written in capitals: " + capitals + ")";
            throw std::invalid_argument(message);
        }
        if (const auto it = file.entries.find(name); it != file.entries.end())
            throw std::invalid_argument(where(path, number) + std::string(name) + " is set again (it was set on line " +
                                        std::to_string(it->second.line) + ")");

        std::string_view value = trimmed(line.substr(equals + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!is_valid_utf8(value))
            throw std::invalid_argument(where(path, number) + "the value of " + std::string(name) +
                                        " is not UTF-8 text: save the file as UTF-8");
        file.entries.emplace(std::string(name), SettingsFile::Entry{std::string(value), number});
    }
    return file;
}

std::optional<SettingsFile> use_settings_file(std::optional<SettingsFile> file) {
    std::lock_guard lock(file_mutex);
    std::swap(file_in_use, file);
    return file;
}

std::optional<std::string> setting(std::string_view name) {
    if (auto value = from_environment(name)) return value;
    std::lock_guard lock(file_mutex);
    if (!file_in_use) return std::nullopt;
    const auto it = file_in_use->entries.find(name);
    if (it == file_in_use->entries.end()) return std::nullopt;
    return it->second.value;
}

std::string setting_origin(std::string_view name) {
    if (from_environment(name)) return "";
    std::lock_guard lock(file_mutex);
    if (!file_in_use) return "";
    const auto it = file_in_use->entries.find(name);
    return it == file_in_use->entries.end() ? "" : where(file_in_use->path, it->second.line);
}

std::invalid_argument bad_setting(std::string_view name, const std::string& message) {
    return std::invalid_argument(setting_origin(name) + message);
}

}  // namespace solvane::core
