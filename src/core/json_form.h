// The JSON file and line forms: one writer for every file the system keeps.
#pragma once

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::core {

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects that is read or written. Every file the system keeps
// needs a handful of levels; anything deeper is refused before it is parsed.
inline constexpr int MAX_JSON_DEPTH = 64;

// One-line form: {"a": 1, "b": [1.5, "x"]} — ", " and ": " separators, key order kept,
// non-ASCII written as is, integers without fraction, reals in shortest round-trip form.
// What every writer guarantees: text that is not valid UTF-8 is written with U+FFFD in place of
// each damaged piece, a number that is not finite is written as null, and a value nested deeper
// than MAX_JSON_DEPTH throws std::runtime_error.
std::string json_inline(const Json& value);

// The one-line form written straight into a text, value by value, without building a tree: the
// same bytes json_inline gives for the equal tree (separators, key order, text repair, reals,
// non-finite numbers as null, the depth limit). Members and elements are separated as they come;
// after key() exactly one value follows. Integers are written as integers, doubles as reals,
// as a tree holding the same C++ values would.
class JsonLine {
public:
    explicit JsonLine(std::string& out) : out_(&out) {}
    // A writer that goes on after the members already in `members` (the one-line form of
    // "\"a\": 1, \"b\": 2", possibly empty), inside an object that is a line's top level.
    static JsonLine continuing_members(std::string& members);

    JsonLine& begin_object();
    JsonLine& end_object();
    JsonLine& begin_array();
    JsonLine& end_array();
    JsonLine& key(std::string_view name);

    JsonLine& value(std::string_view text);
    JsonLine& value(const std::string& text) { return value(std::string_view(text)); }
    JsonLine& value(const char* text) { return value(std::string_view(text)); }
    JsonLine& value(double number);
    JsonLine& value(bool flag);
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    JsonLine& value(T number) {
        if constexpr (std::is_signed_v<T>) return integer(static_cast<std::int64_t>(number));
        else return unsigned_integer(static_cast<std::uint64_t>(number));
    }
    JsonLine& null();
    JsonLine& value(const Json& tree);
    JsonLine& value(const std::vector<std::string>& texts);  // an array of texts
    template <typename T>
    JsonLine& value(const std::optional<T>& v) { return v ? value(*v) : null(); }
    template <typename T>
    JsonLine& member(std::string_view name, const T& v) { key(name); return value(v); }

    // A value already written in this form.
    JsonLine& raw_value(std::string_view written);
    // Members already written in this form, possibly none, spliced into the open object.
    JsonLine& raw_members(std::string_view written);

private:
    JsonLine& integer(std::int64_t number);
    JsonLine& unsigned_integer(std::uint64_t number);
    struct Piece;  // one separator, key or value composed before it is appended
    void separate();
    void separator(Piece& piece);
    // A key or text value in quotes (escaped as needed), followed by `after`.
    void quoted(std::string_view text, std::string_view after);
    // A whole number as its decimal digits.
    template <typename Int>
    JsonLine& whole(Int number);
    void open(char bracket);

    std::string* out_;
    int depth_ = 0;
    bool need_comma_ = false;
    bool after_key_ = false;
};

// Indented form with `indent` spaces per level (objects and arrays one member per line,
// "," at line ends, ": " after keys); empty containers stay "{}" / "[]".
std::string json_indented(const Json& value, int indent = 2);
// The same for a value that stands `depth` levels deep in a larger text: its inner lines indented
// as they are there, its first line not (where it goes after its key).
std::string json_indented(const Json& value, int indent, int depth);

// The one-line form cut after about `max_bytes` (with "…"): how a message shows a value read from
// outside, whatever its size or depth.
std::string json_excerpt(const Json& value, std::size_t max_bytes = 60);

// Parses text; throws std::runtime_error with a readable one-line message on bad input, always
// starting "invalid JSON: ": text that is not UTF-8 (where), nesting deeper than MAX_JSON_DEPTH
// (where), or the reader's own account ("parse error at line 1, column 5: ...").
Json json_parse(std::string_view text);

// The value, or JSON null when there is none.
template <typename T>
Json json_or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace solvane::core
