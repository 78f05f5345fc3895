// The JSON file and line forms: one writer for every file the system keeps.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace solvane::core {

using Json = nlohmann::ordered_json;

// One-line form: {"a": 1, "b": [1.5, "x"]} — ", " and ": " separators, key order kept,
// non-ASCII written as is, integers without fraction, reals in shortest round-trip form.
std::string json_inline(const Json& value);

// Indented form with `indent` spaces per level (objects and arrays one member per line,
// "," at line ends, ": " after keys); empty containers stay "{}" / "[]".
std::string json_indented(const Json& value, int indent = 2);

// Parses text; throws std::runtime_error with a readable message on bad input.
Json json_parse(std::string_view text);

// The value, or JSON null when there is none.
template <typename T>
Json json_or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace solvane::core
