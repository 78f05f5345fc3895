// The HTTP seam: a GET and a form-encoded POST with timeouts, over http: and https: only.
// libcurl does the work on Linux, the system's WinHTTP on Windows. Nothing here prints: the caller
// decides what the user sees.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace solvane::http_client {

// The largest reply body kept; a longer one makes the request fail.
inline constexpr std::size_t MAX_REPLY_BYTES = 1 << 20;

struct Timeouts {
    std::chrono::milliseconds connect;  // to establish the connection (name lookup included)
    std::chrono::milliseconds total;    // for the whole request, from start to the last byte of the reply
    // When given and set (by another thread), the request gives up within about a second.
    const std::atomic<bool>* abandon = nullptr;
};

// What the server answered, whatever the status.
struct Reply {
    long status = 0;
    std::string body;
};

// A reply, or why there is none (no connection, timeout, invalid address, ...): the library's own
// one-line text.
using Result = std::variant<Reply, std::string>;

using FormFields = std::vector<std::pair<std::string, std::string>>;

// GET `url`. Redirects are followed (at most 3, to http: or https: only).
Result get(const std::string& url, Timeouts timeouts);

// POST `fields` to `url` as application/x-www-form-urlencoded, in the order given. Redirects are
// not followed: the reply to the first request is the answer.
Result post_form(const std::string& url, const FormFields& fields, Timeouts timeouts);

// application/x-www-form-urlencoded form of one value: letters, digits and "-._~" as they are,
// a blank as "+", every other byte as %XX (upper-case hex).
std::string form_encode(std::string_view value);

// A timeout setting: its shipped value, which a test may replace for a scope with ScopedTimeout.
class TimeoutSetting {
public:
    explicit TimeoutSetting(std::chrono::milliseconds shipped) : ms_(shipped.count()) {}
    std::chrono::milliseconds get() const { return std::chrono::milliseconds{ms_.load()}; }
    std::chrono::milliseconds exchange(std::chrono::milliseconds value) {
        return std::chrono::milliseconds{ms_.exchange(value.count())};
    }

private:
    std::atomic<std::int64_t> ms_;
};

class ScopedTimeout {
public:
    ScopedTimeout(TimeoutSetting& setting, std::chrono::milliseconds value)
        : setting_(setting), previous_(setting.exchange(value)) {}
    ~ScopedTimeout() { setting_.exchange(previous_); }
    ScopedTimeout(const ScopedTimeout&) = delete;
    ScopedTimeout& operator=(const ScopedTimeout&) = delete;

private:
    TimeoutSetting& setting_;
    std::chrono::milliseconds previous_;
};

}  // namespace solvane::http_client
