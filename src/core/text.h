// Text that comes from outside the program (files, arguments, other libraries' messages), made safe
// to write: valid UTF-8 and of bounded length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace solvane::core {

inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";  // U+FFFD "�"

// The offset of the first byte that does not belong to a well-formed UTF-8 sequence, or
// std::string_view::npos when the whole text is valid UTF-8.
std::size_t first_invalid_utf8(std::string_view text);
inline bool is_valid_utf8(std::string_view text) { return first_invalid_utf8(text) == std::string_view::npos; }

// `text` with every damaged piece (each maximal ill-formed subsequence) replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// At most about `max_bytes` of `text`, cut at a character boundary with "…" added when cut, and
// made valid UTF-8: the form in which a message shows a value read from outside.
std::string excerpt(std::string_view text, std::size_t max_bytes);

// `text` safe inside an HTML page, as element text or a quoted attribute.
std::string escape_html(std::string_view text);

// `bytes` in base64 (with padding), as a data: address needs them.
std::string base64(std::string_view bytes);

// 1-based line and column (in bytes) of `offset` in `text`, as "line L, column C".
std::string line_and_column(std::string_view text, std::size_t offset);

}  // namespace solvane::core
