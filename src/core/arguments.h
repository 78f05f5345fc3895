// The values of command-line options every console entry reads the same way: numbers within a
// range and moments of the server clock. Each failure is a std::invalid_argument naming the option
// and what it needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace solvane::core {

// A number from `low` to `high`; `what` says what the option needs ("a lot size from 0 to 200").
double parse_number(const std::string& flag, const std::string& text, double low, double high, const char* what);
// A whole number from `low` to `high`.
int parse_whole(const std::string& flag, const std::string& text, int low, int high, const char* what);

// A minute as YYYY-MM-DDTHH:MM, or a day alone as YYYY-MM-DD (its midnight): seconds since the epoch
// of the same clock; nothing when it is neither.
std::optional<std::int64_t> minute_from_text(const std::string& text);
// The same for an option: its failure names the option and both forms.
std::int64_t parse_minute(const std::string& flag, const std::string& text);

}  // namespace solvane::core
