// The update check: asks the release server once whether a newer release than this build exists.
// Every failure counts as "no update": nothing is printed and nothing is thrown.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "notify/http_client.h"

namespace solvane::version_check {

// The release this build is.
inline constexpr const char* CURRENT_VERSION = "2.2.3";

// The release server's base address: the setting SOLVANE_UPDATE_URL (blanks around it
// and trailing "/" removed); empty while no release server is configured, and then no check is made.
std::string UPDATE_SERVER_URL();
inline constexpr const char* VERSION_API_PATH = "/wp-json/solvane/v1/version";
// The release-information endpoint, {UPDATE_SERVER_URL}/wp-json/solvane/v1/version, or empty text
// while no release server is configured.
std::string VERSION_API_URL();
// The page offered when the release record names no usable download address: the setting
// SOLVANE_DOWNLOAD_PAGE when it holds an http: or https: address, else the release
// server's home page ({UPDATE_SERVER_URL}/), else empty text.
std::string DEFAULT_DOWNLOAD_PAGE();

// Timeout for connecting and for the whole request. Tests shorten `request_timeout` for a scope
// with http_client::ScopedTimeout; the program never changes it.
inline constexpr int REQUEST_TIMEOUT_SECONDS = 8;
inline http_client::TimeoutSetting request_timeout{std::chrono::seconds{REQUEST_TIMEOUT_SECONDS}};

// What the window is told when a newer release exists.
struct UpdateInfo {
    std::string latest_version;
    std::string download_url;  // the reply's address, or DEFAULT_DOWNLOAD_PAGE() when it gave none
    std::string changelog;     // trimmed; empty when the reply had none
    bool operator==(const UpdateInfo&) const = default;
};

// Asks the release server (GET VERSION_API_URL(), no parameters) and returns the update
// information only when its reply (status 200, a JSON object) names a release newer than
// CURRENT_VERSION. Blocks for up to the request timeout; makes no request while no release server
// is configured. Never prints, never throws.
// `abandon`, when given and set by another thread, makes the check give up within about a second.
std::optional<UpdateInfo> check_for_update(const std::atomic<bool>* abandon = nullptr);

// One whole number of a version text, of any size; compared by value.
class VersionPart {
public:
    VersionPart(std::int64_t value = 0);  // NOLINT: {2, 10, 1} reads as a version
    // The piece as a whole number (an optional sign, blanks around it allowed), or 0 when it is none.
    static VersionPart parse(std::string_view piece);
    std::string text() const;
    friend bool operator==(const VersionPart&, const VersionPart&) = default;
    friend std::strong_ordering operator<=>(const VersionPart& a, const VersionPart& b);
    friend std::ostream& operator<<(std::ostream& out, const VersionPart& part) { return out << part.text(); }

private:
    bool negative_ = false;
    std::string digits_ = "0";  // without leading zeros
};

// The numbers of a version text: trimmed, split at every ".", each piece a whole number or 0
// ("2.10.1" -> 2, 10, 1; "2..3" -> 2, 0, 3; "v2.3" -> 0, 3).
std::vector<VersionPart> _version_tuple(std::string_view v);

// Whether `latest` is a later version than `current`: the first differing number decides; when one
// is a prefix of the other, the longer is the later ("2.2.3.0" after "2.2.3").
bool is_newer(std::string_view latest, std::string_view current = CURRENT_VERSION);

// Whether the window may open `url` in the browser: an http: or https: address (scheme in any case)
// with a host, and no blanks or control characters.
bool is_openable_download_url(std::string_view url);

// The address the update prompt opens: the record's download_url when it is openable, else
// DEFAULT_DOWNLOAD_PAGE().
std::string download_page_for(const UpdateInfo& info);

}  // namespace solvane::version_check
