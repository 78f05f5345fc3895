/*
 * Turns a GET or a form POST into one call of the transport and hands back either a reply or one
 * line of text. Both public calls run through a wrapper that changes exceptions into the text side
 * of Result. With libcurl compiled in, the transport is here as well: it sets up one handle per
 * request, and while the transfer runs libcurl calls back to collect the body and to look at the
 * abandon flag. Without libcurl, outside Windows, a stub answers with an error text.
 */
#include "notify/http_client.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "notify/http_transport.h"
#include "notify/version_check.h"

#if SOLVANE_HAVE_CURL
#include <curl/curl.h>

#include <mutex>
#endif

namespace solvane::http_client {

std::string form_encode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Room for the worst case, in which each byte becomes three characters.
    out.reserve(value.size() * 3);
    for (const char ch : value) {
        // Plain char may be signed; without the cast a byte from 0x80 up could give a negative
        // index into kHex below.
        const auto byte = static_cast<unsigned char>(ch);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            out += ch;
        } else if (byte == ' ') {
            out += '+';
        } else {
            out += '%';
            // High half first: "&" is 0x26, so the digits are 2 and 6 and the output is "%26".
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

namespace {

std::string encode_form(const FormFields& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        // Works as the "is this the first field" test because a field adds at least its "=", even
        // when name and value are both empty.
        if (!body.empty()) body += '&';
        body += form_encode(name);
        body += '=';
        body += form_encode(value);
    }
    return body;
}

}  // namespace

#if SOLVANE_HAVE_CURL

namespace {

struct Sink {
    std::string body;
    bool too_large = false;
};

size_t write_reply(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    // Tested before appending, so the body never grows past the limit; a reply of exactly
    // MAX_REPLY_BYTES is still accepted.
    if (sink->body.size() + bytes > MAX_REPLY_BYTES) {
        sink->too_large = true;
        return 0;  // ends the transfer with a write error
    }
    sink->body.append(data, bytes);
    return bytes;
}

// Sets libcurl up once per process, whichever thread comes first. The code is kept, so a failed
// start is reported to later requests too and not tried again.
CURLcode global_init() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return code;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

int check_abandon(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* abandon = static_cast<const std::atomic<bool>*>(user);
    return abandon && abandon->load() ? 1 : 0;  // non-zero ends the transfer
}

// At least 1, because libcurl reads 0 as "no limit" for the total time and as its own default for
// connecting. The upper end, 24 hours or 86,400,000 ms, fits a 32-bit long.
long clamp_ms(std::chrono::milliseconds value) {
    return static_cast<long>(std::clamp<std::int64_t>(value.count(), 1, 24LL * 3600 * 1000));
}

}  // namespace

Result transport::perform(const std::string& url, const std::string* form_body, Timeouts timeouts) {
    if (const CURLcode code = global_init(); code != CURLE_OK) return std::string(curl_easy_strerror(code));
    const std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) return std::string("cannot start an HTTP request");
    CURL* curl = handle.get();

    char error[CURL_ERROR_SIZE] = {};
    Sink sink;
    static const std::string user_agent = std::string("Solvane/") + version_check::CURRENT_VERSION;

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
    // The string options exist from libcurl 7.85.0 on, which is 0x075500 in the version number
    // (0x55 is 85); older ones take the bit masks below.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, clamp_ms(timeouts.connect));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, clamp_ms(timeouts.total));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_reply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (timeouts.abandon) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_abandon);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(timeouts.abandon));
        // Progress callbacks are off by default; without this line check_abandon would not be
        // called.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    std::unique_ptr<curl_slist, ListDeleter> headers;
    if (form_body) {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        // The explicit size lets the body hold zero bytes. libcurl doesn't copy what POSTFIELDS
        // points to, so form_body has to live until the transfer ends.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form_body->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form_body->c_str());
        // The whole body goes at once, without waiting for a "100 Continue" first.
        headers.reset(curl_slist_append(nullptr, "Expect:"));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, transport::MAX_REDIRECTS);
    }

    // A request abandoned before it starts opens no connection.
    if (timeouts.abandon && timeouts.abandon->load()) return transport::abandoned_text();
    const CURLcode code = curl_easy_perform(curl);
    // Looked at before the code, since libcurl reports the refused write only as a general write
    // error.
    if (sink.too_large) return transport::too_large_text();
    if (code != CURLE_OK) {
        // The error buffer has the more exact text, but libcurl doesn't fill it for each failure.
        std::string text = error[0] != '\0' ? error : curl_easy_strerror(code);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        return text;
    }
    Reply reply;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(sink.body);
    return reply;
}

#elif !defined(_WIN32)

Result transport::perform(const std::string&, const std::string*, Timeouts) {
    return std::string("HTTP is not available in this build");
}

#endif

namespace {

// Lets a failure such as running out of memory reach the caller as text, like a failed connection.
Result guarded(const std::string& url, const std::string* form_body, Timeouts timeouts) {
    try {
        return transport::perform(url, form_body, timeouts);
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("unknown error");
    }
}

}  // namespace

Result get(const std::string& url, Timeouts timeouts) { return guarded(url, nullptr, timeouts); }

// Encoding happens before guarded is entered, so it has its own handler. The body is a local that
// outlives the call, as the transport only borrows it.
Result post_form(const std::string& url, const FormFields& fields, Timeouts timeouts) {
    std::string body;
    try {
        body = encode_form(fields);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return guarded(url, &body, timeouts);
}

}  // namespace solvane::http_client
