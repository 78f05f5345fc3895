// The HTTP transport on Windows: the system's WinHTTP, asynchronous, so that the whole request keeps
// to its total timeout and an abandoned one ends at once. Every step is started here and its
// completion awaited; a request past its time or abandoned is ended by closing its handle.
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "notify/http_transport.h"
#include "notify/version_check.h"

namespace solvane::http_client {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Converts in two calls: the first measures, the second writes. The length is passed explicitly,
// so the measured size has no terminating zero in it. A failed conversion gives an empty string,
// which Request::run turns into an error before cracking the URL.
std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return {};
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// Known codes get a sentence, others a general one, and the number is added in both cases:
// ERROR_WINHTTP_TIMEOUT gives "the operation timed out (WinHTTP error 12002)".
std::string failure_text(DWORD code) {
    const char* text = nullptr;
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT: text = "the operation timed out"; break;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: text = "could not resolve the host name"; break;
        case ERROR_WINHTTP_CANNOT_CONNECT: text = "could not connect to the server"; break;
        case ERROR_WINHTTP_CONNECTION_ERROR: text = "the connection was reset or closed"; break;
        case ERROR_WINHTTP_INVALID_URL: text = "the address is not valid"; break;
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: text = "only http: and https: addresses are allowed"; break;
        case ERROR_WINHTTP_SECURE_FAILURE: text = "the secure connection could not be established"; break;
        case ERROR_WINHTTP_REDIRECT_FAILED: text = "a redirect could not be followed"; break;
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: text = "the server's reply is not valid HTTP"; break;
        case ERROR_WINHTTP_OPERATION_CANCELLED: text = "the request was cancelled"; break;
        case ERROR_NOT_ENOUGH_MEMORY: text = "out of memory"; break;
        default: break;
    }
    return std::string(text ? text : "the request failed") + " (WinHTTP error " + std::to_string(code) + ")";
}

struct HandleCloser {
    void operator()(void* handle) const { ::WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// What the request's completions report, shared between this thread and WinHTTP's. It lives until
// WinHTTP says the request's handle is closing, so a completion that comes after a timeout still
// finds it, and so do the body being sent and the buffer being read into.
struct Exchange {
    // Guards completed, bytes and error. The body and buffer are used without it, because WinHTTP
    // has them only while a step is under way and this thread turns to the buffer only after the
    // read has completed.
    std::mutex mutex;
    std::condition_variable changed;
    DWORD completed = 0;  // the last completion's status, 0 while waiting
    DWORD bytes = 0;      // what the last read delivered
    DWORD error = 0;      // the failure of a step that failed
    std::string body;     // the form being sent
    // One read delivers at most this much, 65,536 bytes; Request::run loops for longer replies.
    std::vector<char> buffer = std::vector<char>(64 * 1024);
};

using ExchangeHolder = std::shared_ptr<Exchange>;

// WinHTTP calls this, possibly on a thread of its own, for each notification asked for. The
// context is a heap-allocated shared_ptr made in Request::run, so the Exchange stays alive for as
// long as notifications can come. The outcome is stored under the mutex, then the thread waiting
// in Request::step is woken.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    // Session and connection handles carry no context, nor does a request before its context
    // option is set.
    if (context == 0) return;
    auto* holder = reinterpret_cast<ExchangeHolder*>(context);
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        // Closing is the last notification for a handle, so WinHTTP's share is given up here. The
        // Exchange itself goes when the Request has dropped its share as well.
        delete holder;
        return;
    }
    Exchange& exchange = **holder;
    {
        std::lock_guard lock(exchange.mutex);
        switch (status) {
            case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: break;
            // For a finished read the length is the number of bytes placed in the buffer; 0 means
            // the reply has ended.
            case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: exchange.bytes = length; break;
            case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
                exchange.error = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
                if (exchange.error == 0) exchange.error = ERROR_WINHTTP_INTERNAL_ERROR;
                break;
            // Other notifications, such as progress ones, must leave completed alone, or a step
            // would wake too soon.
            default: return;
        }
        // Set under the same lock as bytes and error, so a waiter that sees the status also sees
        // the values belonging to it.
        exchange.completed = status;
    }
    exchange.changed.notify_all();
}

// One request and its reply, without redirects; transport::perform makes a new one for each
// address it visits. Calls that complete later go through step, one at a time, so the single
// completed field in the Exchange is enough.
class Request {
public:
    Request(Timeouts timeouts, SteadyClock::time_point deadline) : timeouts_(timeouts), deadline_(deadline) {}

    Result run(const std::string& url, const std::string* form_body);
    // The Location header of the reply, when it had one.
    const std::string& location() const { return location_; }

private:
    // Starts one step (the call given) and waits until it completes with `expected`; nullopt on
    // success, else why not. A step past the total time or abandoned ends the request.
    template <typename Start>
    std::optional<std::string> step(Start start, DWORD expected);
    std::optional<std::string> ended_early() const;
    std::string last_failure() const { return failure_text(::GetLastError()); }

    Timeouts timeouts_;
    // Fixed by the caller and not counted from here, so that a chain of redirects shares one time
    // limit.
    SteadyClock::time_point deadline_;
    std::shared_ptr<Exchange> exchange_ = std::make_shared<Exchange>();
    // Members are destroyed in reverse order, so the request closes before its connection and the
    // connection before its session.
    Handle session_, connection_, request_;
    std::string location_;
};

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

bool starts_with_nocase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// Where a redirect's Location leads from `url`: an http: or https: address, or nothing for any
// other scheme.
std::optional<std::string> redirect_target(const std::string& url, const std::string& location) {
    if (starts_with_nocase(location, "http://") || starts_with_nocase(location, "https://")) return location;
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return std::nullopt;
    // A location starting with "//" keeps only the scheme: for an https address scheme_end is 5,
    // so the first six characters, "https:", are put before it.
    if (location.rfind("//", 0) == 0) return url.substr(0, scheme_end + 1) + location;
    const auto colon = location.find(':');
    // A colon ahead of any "/", "?" or "#" ends a scheme, as in "ftp:x". With none of the three
    // the search gives npos, which is larger than the colon's position, so "mailto:x" is refused
    // too, while "a/b:c" passes as a path.
    if (colon != std::string::npos && location.find_first_of("/?#") > colon) return std::nullopt;  // another scheme
    // The 3 skips "://", so this finds the slash that starts the path. When there is none, the
    // whole address becomes the origin below.
    const auto path_start = url.find('/', scheme_end + 3);
    const std::string origin = url.substr(0, path_start);
    if (location.rfind('/', 0) == 0) return origin + location;
    std::string path = path_start == std::string::npos ? "/" : url.substr(path_start);
    path = path.substr(0, path.find_first_of("?#"));
    // A relative location replaces what follows the last slash: from "/a/b?x=1" the query is cut
    // to leave "/a/b", then "/a/" is kept, and the location "c" gives "/a/c".
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

// The flag is looked at first, so a request that is both abandoned and past its time is reported
// as abandoned.
std::optional<std::string> Request::ended_early() const {
    if (timeouts_.abandon && timeouts_.abandon->load()) return transport::abandoned_text();
    if (SteadyClock::now() >= deadline_)
        return "no complete reply within " + std::to_string(timeouts_.total.count()) + " ms";
    return std::nullopt;
}

template <typename Start>
std::optional<std::string> Request::step(Start start, DWORD expected) {
    // Keeps a new step from starting once the time is up, even if the step before it completed
    // normally.
    if (auto early = ended_early()) return early;
    {
        std::lock_guard lock(exchange_->mutex);
        // Cleared before the start, because the completion can arrive before start() returns;
        // clearing afterwards would lose it and leave the loop waiting until the deadline.
        exchange_->completed = 0;
    }
    // Called without the mutex, since WinHTTP may run on_status inside this very call and that
    // takes the mutex. When the call itself fails, the reason is in GetLastError and there is
    // nothing to wait for.
    if (!start()) return last_failure();
    std::unique_lock lock(exchange_->mutex);
    while (exchange_->completed == 0) {
        // Looks at the abandon flag at least every 100 ms.
        const auto until = std::min(deadline_, SteadyClock::now() + std::chrono::milliseconds{100});
        // The condition covers both a wake-up without cause and a completion that came before the
        // wait began.
        exchange_->changed.wait_until(lock, until, [&] { return exchange_->completed != 0; });
        if (exchange_->completed != 0) break;
        // Released before the handle may be closed: closing can bring a notification that needs
        // this mutex, and waiting for it while holding the lock could block for good.
        lock.unlock();
        if (auto early = ended_early()) {
            request_.reset();  // ends whatever is under way; its completions find the exchange still there
            return early;
        }
        // A completion may have come while the lock was open; the loop condition looks again under
        // the lock before waiting.
        lock.lock();
    }
    if (exchange_->completed == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) return failure_text(exchange_->error);
    // Steps run one by one, so a completion of another kind means the sequence is broken and its
    // data can't be used.
    if (exchange_->completed != expected) return failure_text(ERROR_WINHTTP_INTERNAL_ERROR);
    return std::nullopt;
}

// WinHTTP takes 0 as no time limit, hence at least 1. The upper end, 86,400,000 ms, fits an int.
int clamp_ms(std::chrono::milliseconds value) {
    return static_cast<int>(std::clamp<std::int64_t>(value.count(), 1, 24LL * 3600 * 1000));
}

// Goes through the request in the order WinHTTP requires: split the address, open session,
// connection and request, send, receive the headers, then read the body. Any failure returns at
// once and leaves closing the handles to the members' destructors.
Result Request::run(const std::string& url, const std::string* form_body) {
    const std::wstring wide_url = widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // With null pointers and a length of -1, WinHttpCrackUrl returns pointers into wide_url
    // instead of copying. The parts are therefore not zero-terminated and are copied with their
    // lengths below.
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (wide_url.empty() || !::WinHttpCrackUrl(wide_url.c_str(), static_cast<DWORD>(wide_url.size()), 0, &parts))
        return last_failure();
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return failure_text(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query comes separately from the path: "/a?x=1" is split into "/a" and "?x=1" and joined
    // again here.
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    static const std::wstring user_agent = widen(std::string("Solvane/") + version_check::CURRENT_VERSION);
    // The asynchronous flag makes sending, receiving and reading return at once and report through
    // on_status, which is what lets step keep the deadline.
    session_.reset(::WinHttpOpen(user_agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session_) return last_failure();
    // Set before the connection and request are made, as they inherit the callback from the
    // session. The handle notifications are needed for the closing one, without which the holder
    // made below would never be deleted.
    if (::WinHttpSetStatusCallback(session_.get(), on_status, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                                                   WINHTTP_CALLBACK_FLAG_HANDLES, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK)
        return last_failure();
    connection_.reset(::WinHttpConnect(session_.get(), host.c_str(), parts.nPort, 0));
    if (!connection_) return last_failure();
    request_.reset(::WinHttpOpenRequest(connection_.get(), form_body ? L"POST" : L"GET", path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (!request_) return last_failure();

    // From here on the exchange is WinHTTP's too, until the handle closes.
    auto* holder = new ExchangeHolder(exchange_);
    // Attached before sending, so that the closing notification finds the holder even if the
    // request never gets as far as being sent.
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(holder);
    if (!::WinHttpSetOption(request_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
        // Without the option on_status never sees this pointer, so it is freed here. After success
        // only on_status may delete it.
        delete holder;
        return last_failure();
    }

    // The connect limit is applied to name lookup and to connecting, the total limit to sending
    // and to receiving. Each counts on its own, so together they could run longer; the deadline in
    // step bounds the sum.
    const int connect_ms = clamp_ms(timeouts_.connect);
    const int total_ms = clamp_ms(timeouts_.total);
    ::WinHttpSetTimeouts(request_.get(), connect_ms, connect_ms, total_ms, total_ms);
    // Redirects are looked at here (transport::perform), never followed by WinHTTP on its own.
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    ::WinHttpSetOption(request_.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);

    static const wchar_t kFormHeader[] = L"Content-Type: application/x-www-form-urlencoded\r\n";
    // Copied because WinHTTP may still be reading the body after a timeout has returned to the
    // caller, whose string may be gone by then.
    if (form_body) exchange_->body = *form_body;
    const DWORD body_size = static_cast<DWORD>(exchange_->body.size());
    void* body = body_size ? exchange_->body.data() : WINHTTP_NO_REQUEST_DATA;
    if (auto failed = step(
            [&] {
                // A header length of -1 tells WinHTTP that the text is zero-terminated. The two
                // equal sizes say that the data given here is the whole body and no further writes
                // follow.
                return ::WinHttpSendRequest(request_.get(), form_body ? kFormHeader : WINHTTP_NO_ADDITIONAL_HEADERS,
                                            form_body ? static_cast<DWORD>(-1) : 0, body, body_size, body_size,
                                            context) != FALSE;
            },
            WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE))
        return *failed;
    if (auto failed = step([&] { return ::WinHttpReceiveResponse(request_.get(), nullptr) != FALSE; },
                           WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE))
        return *failed;

    Reply reply;
    DWORD status = 0;
    DWORD size = sizeof status;
    // The number flag gives the status as a DWORD instead of text. These queries are answered at
    // once, because the headers have already arrived.
    if (!::WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return last_failure();
    reply.status = static_cast<long>(status);
    // Stays empty when the reply gives no length; then the end of the reading alone marks the end
    // of the body.
    std::optional<std::uint64_t> promised;
    wchar_t length_text[32] = {};
    DWORD length_size = sizeof length_text;
    if (::WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length_text,
                              &length_size, WINHTTP_NO_HEADER_INDEX))
        promised = std::wcstoull(length_text, nullptr, 10);
    // Refuses an announced oversize reply before any of its body is read.
    if (promised && *promised > MAX_REPLY_BYTES) return transport::too_large_text();
    // The first query has no buffer and only asks for the size in bytes; it stays 0 when there is
    // no Location header.
    DWORD location_size = 0;
    ::WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                          &location_size, WINHTTP_NO_HEADER_INDEX);
    if (location_size > 0 && location_size < 64 * 1024) {
        // Bytes to characters, with one to spare: 40 bytes are 20 characters of two bytes, so 21
        // are allocated.
        std::wstring location(location_size / sizeof(wchar_t) + 1, L'\0');
        DWORD got_size = static_cast<DWORD>(location.size() * sizeof(wchar_t));
        if (::WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location.data(),
                                  &got_size, WINHTTP_NO_HEADER_INDEX)) {
            // On success the size no longer counts the terminating zero, so this cuts off the
            // spare characters.
            location.resize(got_size / sizeof(wchar_t));
            location_ = narrow(location);
        }
    }

    while (true) {
        if (auto failed = step(
                [&] {
                    return ::WinHttpReadData(request_.get(), exchange_->buffer.data(),
                                             static_cast<DWORD>(exchange_->buffer.size()), nullptr) != FALSE;
                },
                WINHTTP_CALLBACK_STATUS_READ_COMPLETE))
            return *failed;
        DWORD got = 0;
        {
            std::lock_guard lock(exchange_->mutex);
            got = exchange_->bytes;
        }
        if (got == 0) break;
        // Needed besides the check of the announced length, since a reply may announce none.
        if (reply.body.size() + got > MAX_REPLY_BYTES) return transport::too_large_text();
        reply.body.append(exchange_->buffer.data(), got);
    }
    // Reading can end early without an error: 600 bytes received of 1000 announced gives a failure
    // that names the 400 still to come, not a shortened reply.
    if (promised && reply.body.size() < *promised)
        return "the connection closed with " + std::to_string(*promised - reply.body.size()) +
               " bytes of the reply still to come";
    return reply;
}

}  // namespace

// Follows redirects by hand, one Request per address. Each pass closes its handles before the next
// begins, and a failure on any hop is returned as the result of the whole.
Result transport::perform(const std::string& url, const std::string* form_body, Timeouts timeouts) {
    if (timeouts.abandon && timeouts.abandon->load()) return transport::abandoned_text();
    // One deadline for the request and the redirects it follows.
    const auto deadline = SteadyClock::now() + timeouts.total;
    std::string current = url;
    for (long redirects = 0;; ++redirects) {
        Request request(timeouts, deadline);
        Result result = request.run(current, form_body);
        const auto* reply = std::get_if<Reply>(&result);
        // A redirect status without a Location has nowhere to lead and is returned as an ordinary
        // reply.
        const bool redirect = reply && (reply->status == 301 || reply->status == 302 || reply->status == 303 ||
                                        reply->status == 307 || reply->status == 308) &&
                              !request.location().empty();
        // A form POST is answered by its first reply, a redirect included.
        if (!redirect || form_body) return result;
        // Counts redirects already followed: with a limit of 3, up to four requests are sent, and
        // a redirect in the fourth reply is the one refused.
        if (redirects == transport::MAX_REDIRECTS)
            return "more than " + std::to_string(transport::MAX_REDIRECTS) + " redirects";
        const auto next = redirect_target(current, request.location());
        if (!next) return std::string("a redirect to an address that is not http: or https: is not followed");
        current = *next;
    }
}

}  // namespace solvane::http_client

#endif  // _WIN32
