// The transport under the HTTP seam: one request, GET (`form_body` null; redirects followed, at most
// 3, to http: or https: only) or a form POST (`form_body`; no redirect followed). libcurl on Linux
// (http_client.cpp), the system's WinHTTP on Windows (http_client_winhttp.cpp). A failure is one line
// of text that never holds the address asked for.
#pragma once

#include <string>

#include "notify/http_client.h"

namespace solvane::http_client::transport {

Result perform(const std::string& url, const std::string* form_body, Timeouts timeouts);

inline constexpr long MAX_REDIRECTS = 3;

inline std::string too_large_text() {
    return "the reply is larger than " + std::to_string(MAX_REPLY_BYTES / 1024) + " KiB";
}
inline std::string abandoned_text() { return "the request was abandoned"; }

}  // namespace solvane::http_client::transport
