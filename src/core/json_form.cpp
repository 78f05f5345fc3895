/*
 * Turns Json trees into one-line, indented or shortened text, composes the one-line form step by
 * step without a tree, and parses text back. Tree output goes through the recursive write(), whose
 * Writer carries the target string and the limits. JsonLine appends to the caller's string and
 * remembers only the depth, a pending comma and a pending key between calls. Both use write_string
 * for longer texts and format_real_to for reals, which keeps their bytes equal. Parsing checks
 * encoding and nesting before the library's parser sees the text.
 */
#include "core/json_form.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/numfmt.h"
#include "core/text.h"

namespace solvane::core {
namespace {

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// The limit is compared with the whole of `out`, including text that stood there before, so a
// limited Writer has to start with an empty string.
struct Writer {
    std::string& out;
    int indent = 0;                // 0: the one-line form
    std::size_t limit = kNoLimit;  // an excerpt stops once this much is written
    bool cut = false;              // an excerpt stopped before the end of the value

    bool full() {
        if (out.size() < limit) return false;
        cut = true;
        return true;
    }
};

// Runs that need no escape are copied in one append. For a"b the quote at 1 flushes "a", run
// becomes 2, and the last append adds "b". Bytes from 0x80 up pass unchanged, so the text must
// already be valid UTF-8.
void write_escaped(std::string& out, std::string_view text) {
    std::size_t run = 0;  // start of the current run of characters written as they are
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default: {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            }
        }
    }
    out.append(text.substr(run));
}

// Printable ASCII other than '"' and '\\': written as it is.
constexpr auto kPlain = [] {
    // 0x7F counts as plain too, as write_escaped leaves it alone. Bytes from 0x80 up do not, which
    // sends such text through the UTF-8 check.
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

// An excerpt cuts a long text before checking and escaping it, so the cost stays bounded. The cut
// may split a character; the UTF-8 repair below then replaces the broken tail.
void write_string(Writer& w, std::string_view text) {
    if (w.limit != kNoLimit && text.size() > w.limit) {
        text = text.substr(0, w.limit);
        w.cut = true;
    }
    if (std::all_of(text.begin(), text.end(), [](char c) { return kPlain[static_cast<unsigned char>(c)]; })) {
        w.out.reserve(w.out.size() + text.size() + 2);
        w.out.push_back('"');
        w.out.append(text);
        w.out.push_back('"');
        return;
    }
    w.out.push_back('"');
    if (is_valid_utf8(text)) {
        write_escaped(w.out, text);
    } else {
        write_escaped(w.out, valid_utf8(text));
    }
    w.out.push_back('"');
}

template <typename Integer>
void write_integer(std::string& out, Integer number) {
    // The longest 64-bit number takes 20 characters. to_chars writes no terminating zero, so the
    // end pointer it returns marks the length.
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, number).ptr);
}

void write_real(std::string& out, double real) {
    if (!std::isfinite(real)) {  // JSON has no NaN or infinity
        out += "null";
        return;
    }
    char buf[kRealTextMax];
    out.append(buf, format_real_to(buf, real));
}

void write_number(std::string& out, const Json& value) {
    // is_number_integer() is true for unsigned values as well, hence the inner test:
    // 18446744073709551615 read as signed would come out as -1.
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) write_integer(out, value.get<std::uint64_t>());
        else write_integer(out, value.get<std::int64_t>());
        return;
    }
    write_real(out, value.get<double>());
}

// `depth` is the number of containers around this value. It sets the indentation and counts
// towards the nesting limit, so a caller that starts above 0 has fewer levels left.
void write(Writer& w, const Json& value, int depth) {
    if (w.full()) return;
    const bool pretty = w.indent > 0;
    auto newline = [&](int level) {
        w.out.push_back('\n');
        w.out.append(static_cast<std::size_t>(level * w.indent), ' ');
    };
    // The outermost container has depth 0, so 64 nested levels pass and the 65th is refused, even
    // when it is empty. too_deep_at draws the same line for reading.
    if (value.is_structured() && depth >= MAX_JSON_DEPTH) {
        if (w.limit != kNoLimit) {
            w.cut = true;
            // Lowering the limit to the present size makes full() true in every enclosing call, so
            // all the loops end and no closing bracket follows.
            w.limit = w.out.size();
            return;
        }
        throw std::runtime_error("JSON nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    }
    switch (value.type()) {
        case Json::value_t::object: {
            if (value.empty()) { w.out += "{}"; return; }
            w.out.push_back('{');
            bool first = true;
            for (auto it = value.begin(); it != value.end() && !w.full(); ++it) {
                if (!first) w.out += pretty ? "," : ", ";
                first = false;
                if (pretty) newline(depth + 1);
                write_string(w, it.key());
                w.out += ": ";
                write(w, it.value(), depth + 1);
            }
            // A value that was cut gets no closing bracket; json_excerpt marks the end instead.
            if (w.full()) return;
            if (pretty) newline(depth);
            w.out.push_back('}');
            return;
        }
        case Json::value_t::array: {
            if (value.empty()) { w.out += "[]"; return; }
            w.out.push_back('[');
            bool first = true;
            for (auto it = value.begin(); it != value.end() && !w.full(); ++it) {
                if (!first) w.out += pretty ? "," : ", ";
                first = false;
                if (pretty) newline(depth + 1);
                write(w, *it, depth + 1);
            }
            if (w.full()) return;
            if (pretty) newline(depth);
            w.out.push_back(']');
            return;
        }
        case Json::value_t::string: write_string(w, value.get_ref<const std::string&>()); return;
        case Json::value_t::boolean: w.out += value.get<bool>() ? "true" : "false"; return;
        case Json::value_t::null:
        case Json::value_t::discarded: w.out += "null"; return;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: write_number(w.out, value); return;
        case Json::value_t::binary: throw std::logic_error("binary values have no JSON text form");
    }
}

// The deepest nesting of [ and { in `text` (strings skipped), stopping at the first place deeper
// than MAX_JSON_DEPTH: its offset, or npos.
std::size_t too_deep_at(std::string_view text) {
    // Only counts brackets and does not match their kinds. A stray closing bracket never takes the
    // count below 0, and malformed text is left for the parser to report.
    int depth = 0;
    bool in_string = false, escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and brackets after it are still ignored.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH) return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::string_view::npos;
}

[[noreturn]] void refuse(const std::string& what) { throw std::runtime_error("invalid JSON: " + what); }

}  // namespace

std::string json_inline(const Json& value) {
    std::string out;
    out.reserve(256);
    Writer w{out};
    write(w, value, 0);
    return out;
}

std::string json_indented(const Json& value, int indent) { return json_indented(value, indent, 0); }

std::string json_indented(const Json& value, int indent, int depth) {
    std::string out;
    Writer w{out};
    // An indent of 0 would select the one-line form in write(), so smaller values are raised to 1.
    w.indent = indent < 1 ? 1 : indent;
    write(w, value, depth);
    return out;
}

std::string json_excerpt(const Json& value, std::size_t max_bytes) {
    std::string out;
    Writer w{out};
    w.limit = max_bytes;
    write(w, value, 0);
    // The limit is tested between pieces, so the text can run past it and is shortened here. If it
    // stopped exactly at the limit, only the mark is added: [1, 2, 3] with 5 bytes gives "[1, 2…".
    if (out.size() > max_bytes) return excerpt(out, max_bytes);
    return w.cut ? out + "…" : out;
}

JsonLine JsonLine::continuing_members(std::string& members) {
    JsonLine line(members);
    // Depth 1 stands for the enclosing object, whose braces are not written here. A comma is due
    // only if members are already there.
    line.depth_ = 1;
    line.need_comma_ = !members.empty();
    return line;
}

// One piece of the line (separator, key or value) composed on the stack and appended at once.
struct JsonLine::Piece {
    // put() does not check for room. The largest piece is a quoted key: a separator of 2, two
    // quotes, at most 160 characters and ": " make 166.
    static constexpr std::size_t kRoom = 256;
    char* at() { return buf_ + n_; }
    void put(char c) { buf_[n_++] = c; }
    void put(std::string_view text) {
        std::memcpy(buf_ + n_, text.data(), text.size());
        n_ += text.size();
    }
    // Takes over the end of digits that a formatter wrote directly at at().
    void moved_to(char* end) { n_ = static_cast<std::size_t>(end - buf_); }
    void append_to(std::string& out) const { out.append(buf_, n_); }

    // Left uninitialised on purpose of speed: only the first n_ bytes are ever read.
    char buf_[kRoom];
    std::size_t n_ = 0;
};

namespace {

// Short printable ASCII without '"' and '\\': what keys and most texts are.
bool plain_and_short(std::string_view text) {
    return text.size() <= 160 &&
           std::all_of(text.begin(), text.end(), [](char c) { return kPlain[static_cast<unsigned char>(c)]; });
}

}  // namespace

// The counterpart of separator() for values written straight to the string. need_comma_ can still
// be true from the member before the key, so after_key_ is tested first; otherwise a comma would
// land between key and value.
void JsonLine::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (need_comma_) *out_ += ", ";
}

void JsonLine::open(char bracket) {
    // Checked before anything is appended, so a refusal leaves the string as it was.
    if (depth_ >= MAX_JSON_DEPTH)
        throw std::runtime_error("JSON nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    Piece piece;
    separator(piece);
    piece.put(bracket);
    piece.append_to(*out_);
    ++depth_;
    need_comma_ = false;
}

void JsonLine::separator(Piece& piece) {
    if (after_key_) after_key_ = false;
    else if (need_comma_) piece.put(", ");
}

JsonLine& JsonLine::begin_object() {
    open('{');
    return *this;
}

JsonLine& JsonLine::begin_array() {
    open('[');
    return *this;
}

JsonLine& JsonLine::end_object() {
    // The kind of the open container is not remembered, so the caller must pair begin and end
    // calls correctly. The closed container is itself an element of its parent, hence the comma
    // due next.
    --depth_;
    out_->push_back('}');
    need_comma_ = true;
    return *this;
}

JsonLine& JsonLine::end_array() {
    --depth_;
    out_->push_back(']');
    need_comma_ = true;
    return *this;
}

void JsonLine::quoted(std::string_view text, std::string_view after) {
    // Text that needs escaping or repair, or is too long for a Piece, goes through write_string
    // without a limit.
    if (!plain_and_short(text)) {
        separate();
        Writer w{*out_};
        write_string(w, text);
        *out_ += after;
        return;
    }
    Piece piece;
    separator(piece);
    piece.put('"');
    piece.put(text);
    piece.put('"');
    piece.put(after);
    piece.append_to(*out_);
}

JsonLine& JsonLine::key(std::string_view name) {
    quoted(name, ": ");
    // Set after quoted(), which would otherwise take the key for a value and leave out the comma
    // before it.
    after_key_ = true;
    return *this;
}

JsonLine& JsonLine::value(std::string_view text) {
    quoted(text, "");
    need_comma_ = true;
    return *this;
}

JsonLine& JsonLine::value(double number) {
    Piece piece;
    separator(piece);
    if (std::isfinite(number)) piece.moved_to(format_real_to(piece.at(), number));
    else piece.put("null");  // JSON has no NaN or infinity
    piece.append_to(*out_);
    need_comma_ = true;
    return *this;
}

JsonLine& JsonLine::value(bool flag) {
    Piece piece;
    separator(piece);
    piece.put(flag ? std::string_view("true") : std::string_view("false"));
    piece.append_to(*out_);
    need_comma_ = true;
    return *this;
}

template <typename Int>
JsonLine& JsonLine::whole(Int number) {
    Piece piece;
    separator(piece);
    piece.moved_to(std::to_chars(piece.at(), piece.at() + 24, number).ptr);
    piece.append_to(*out_);
    need_comma_ = true;
    return *this;
}

JsonLine& JsonLine::integer(std::int64_t number) { return whole(number); }

JsonLine& JsonLine::unsigned_integer(std::uint64_t number) { return whole(number); }

JsonLine& JsonLine::null() {
    Piece piece;
    separator(piece);
    piece.put("null");
    piece.append_to(*out_);
    need_comma_ = true;
    return *this;
}

JsonLine& JsonLine::value(const Json& tree) {
    separate();
    Writer w{*out_};
    // Passing depth_ makes the tree's levels count on top of those already open in the line.
    // depth_ itself stays, since write() closes what it opens.
    write(w, tree, depth_);
    need_comma_ = true;
    return *this;
}

JsonLine& JsonLine::value(const std::vector<std::string>& texts) {
    begin_array();
    for (const auto& text : texts) value(std::string_view(text));
    return end_array();
}

// The text is appended unchecked, so it must be exactly one complete value.
JsonLine& JsonLine::raw_value(std::string_view written) {
    separate();
    out_->append(written);
    need_comma_ = true;
    return *this;
}

JsonLine& JsonLine::raw_members(std::string_view written) {
    // With no members a separator would leave a dangling comma, so the state stays untouched for
    // the next member.
    if (written.empty()) return *this;
    separate();
    out_->append(written);
    need_comma_ = true;
    return *this;
}

Json json_parse(std::string_view text) {
    // The order matters: the depth scan and the parser only get valid UTF-8, and the parser only
    // gets text within the nesting limit.
    if (const auto bad = first_invalid_utf8(text); bad != std::string_view::npos) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[bad]));
        refuse(std::string("byte ") + byte + " at " + line_and_column(text, bad) + " is not UTF-8");
    }
    if (const auto deep = too_deep_at(text); deep != std::string_view::npos)
        refuse("nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels at " + line_and_column(text, deep));
    try {
        // No callback, exceptions on, comments not accepted: a comment in the text is a parse
        // error.
        return Json::parse(text.begin(), text.end(), nullptr, true, false);
    } catch (const Json::exception& e) {
        // The reader's own words ("parse error at line 3, column 12: ..."), not its codes.
        std::string detail = e.what();
        // "[json.exception.parse_error.101] parse error at ..." loses everything up to and
        // including "] ". The message can quote input, so it is also cut to about 200 bytes.
        if (detail.rfind("[json.exception.", 0) == 0) {
            if (const auto end = detail.find("] "); end != std::string::npos) detail.erase(0, end + 2);
        }
        refuse(excerpt(detail, 200));
    }
}

}  // namespace solvane::core
