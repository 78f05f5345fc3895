/*
 * Fetches a small JSON record over HTTP and turns it into an UpdateInfo only when the version it
 * names is later than this build's. check_for_update wraps ask, which builds the address from the
 * settings, tests the reply step by step and ends with an empty result at the first thing it
 * cannot use. Versions are compared through _version_tuple and VersionPart, which keep numbers as
 * digit text so that their length has no limit. ask fills in download_url without judging it;
 * download_page_for is where is_openable_download_url is applied to it.
 */
#include "notify/version_check.h"

#include <algorithm>
#include <exception>
#include <variant>

#include "core/json_form.h"
#include "core/settings.h"

namespace solvane::version_check {

namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string environment(const char* name) { return std::string(trimmed(core::setting(name).value_or(""))); }

// JSON's idea of "nothing given": null, false, 0, "", [] and {}.
bool is_blank_value(const core::Json& value) {
    if (value.is_null()) return true;
    if (value.is_boolean()) return !value.get<bool>();
    if (value.is_number()) return value.get<double>() == 0;
    if (value.is_string() || value.is_array() || value.is_object()) return value.empty();
    return false;
}

std::optional<UpdateInfo> ask(const std::atomic<bool>* abandon) {
    const std::string url = VERSION_API_URL();
    if (url.empty()) return std::nullopt;
    const auto timeout = request_timeout.get();
    const auto result = http_client::get(url, {timeout, timeout, abandon});
    const auto* reply = std::get_if<http_client::Reply>(&result);
    // A failed request leaves no Reply in the variant, so the pointer is tested before the status
    // is read.
    if (!reply || reply->status != 200) return std::nullopt;

    core::Json data;
    try {
        data = core::json_parse(reply->body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!data.is_object()) return std::nullopt;

    const auto latest = data.find("latest_version");
    if (latest == data.end() || !(latest->is_string() || latest->is_number())) return std::nullopt;
    UpdateInfo info;
    // A version written as a number (2.3, 3) is taken as its shortest text.
    info.latest_version = latest->is_string() ? latest->get<std::string>() : core::json_inline(*latest);
    if (info.latest_version.empty()) return std::nullopt;
    // Against 2.2.3, a reply of "2.3" passes because 3 beats 2 at the second number, while "2.2"
    // is only a prefix and stops here.
    if (!is_newer(info.latest_version)) return std::nullopt;

    if (const auto changelog = data.find("changelog"); changelog != data.end() && !is_blank_value(*changelog)) {
        // Blank values count as no changelog, but a filled-in one of another type, such as a list
        // with entries, rejects the whole reply.
        if (!changelog->is_string()) return std::nullopt;
        info.changelog = std::string(trimmed(changelog->get_ref<const std::string&>()));
    }
    const auto download = data.find("download_url");
    const bool named = download != data.end() && download->is_string() && !download->get_ref<const std::string&>().empty();
    info.download_url = named ? download->get<std::string>() : DEFAULT_DOWNLOAD_PAGE();
    return info;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string UPDATE_SERVER_URL() {
    std::string base = environment("SOLVANE_UPDATE_URL");
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string VERSION_API_URL() {
    const std::string base = UPDATE_SERVER_URL();
    return base.empty() ? std::string() : base + VERSION_API_PATH;
}

std::string DEFAULT_DOWNLOAD_PAGE() {
    if (std::string page = environment("SOLVANE_DOWNLOAD_PAGE"); is_openable_download_url(page)) return page;
    // Without a release server this is just "/", which has no scheme and is refused, so the result
    // is empty text.
    if (std::string home = UPDATE_SERVER_URL() + "/"; is_openable_download_url(home)) return home;
    return "";
}

std::optional<UpdateInfo> check_for_update(const std::atomic<bool>* abandon) {
    try {
        return ask(abandon);
    } catch (...) {
        return std::nullopt;
    }
}

VersionPart::VersionPart(std::int64_t value) : negative_(value < 0) {
    // The magnitude without negating (INT64_MIN has no positive counterpart).
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    digits_ = std::to_string(magnitude);
}

VersionPart VersionPart::parse(std::string_view piece) {
    std::string_view text = trimmed(piece);
    VersionPart part;
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return part;
    const auto first = text.find_first_not_of('0');
    if (first == std::string_view::npos) return part;  // zero, signed or not
    // Dropping leading zeros makes "007" equal "7". Zero has already returned without its sign, so
    // "-0" and "0" are also equal under the defaulted ==.
    part.digits_ = std::string(text.substr(first));
    part.negative_ = negative;
    return part;
}

std::string VersionPart::text() const { return (negative_ ? "-" : "") + digits_; }

std::strong_ordering operator<=>(const VersionPart& a, const VersionPart& b) {
    if (a.negative_ != b.negative_) return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
    // Same sign: more digits is larger in magnitude, then digit by digit.
    auto magnitude = a.digits_.size() <=> b.digits_.size();
    if (magnitude == 0) magnitude = a.digits_.compare(b.digits_) <=> 0;
    // For negatives the larger magnitude is the smaller number: -10 against -9 compares as greater
    // by length, and is turned round to less.
    return a.negative_ ? 0 <=> magnitude : magnitude;
}

std::vector<VersionPart> _version_tuple(std::string_view v) {
    std::vector<VersionPart> parts;
    std::string_view rest = trimmed(v);
    // The text after the last dot is a piece too, so "2." gives 2 and 0, and empty text gives a
    // single 0.
    for (;;) {
        const auto dot = rest.find('.');
        parts.push_back(VersionPart::parse(rest.substr(0, dot)));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return parts;
}

bool is_newer(std::string_view latest, std::string_view current) {
    const auto a = _version_tuple(latest);
    const auto b = _version_tuple(current);
    // Asks whether the current version sorts before the latest, hence the swapped order; equal
    // versions give false.
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

bool is_openable_download_url(std::string_view url) {
    for (const char c : url) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // character without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme;
    for (const char c : url.substr(0, colon)) scheme += lower(c);
    if (scheme != "http" && scheme != "https") return false;
    std::string_view rest = url.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return false;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
    // User information before the last "@" is not the host: "user@" alone leaves an empty
    // authority and is refused.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') {  // an IPv6 address
        const auto close = authority.find(']');
        // The closing bracket of "[]" is at 1, which means no address inside; in "[::1]" it is at
        // 4.
        return close != std::string_view::npos && close > 1;
    }
    // A port does not make a host: "host:8080" leaves "host", but ":8080" leaves nothing.
    return !authority.substr(0, authority.find(':')).empty();
}

std::string download_page_for(const UpdateInfo& info) {
    return is_openable_download_url(info.download_url) ? info.download_url : DEFAULT_DOWNLOAD_PAGE();
}

}  // namespace solvane::version_check
