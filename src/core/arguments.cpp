/*
 * Turns option texts into checked numbers and times. The whole-number reader builds on the number
 * reader and the option's time reader on minute_from_text, so each pair accepts the same basic
 * forms.
 */
#include "core/arguments.h"

#include <stdexcept>

#include "core/clock.h"

namespace solvane::core {

double parse_number(const std::string& flag, const std::string& text, double low, double high, const char* what) {
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (...) {
        used = 0;
    }
    // "12x" is refused because only 2 of its 3 characters were read. The range test is written
    // negated so that NaN, which fails every comparison, is refused too.
    if (used != text.size() || !(value >= low && value <= high))
        throw std::invalid_argument(flag + " needs " + what + ", got '" + text + "'");
    return value;
}

int parse_whole(const std::string& flag, const std::string& text, int low, int high, const char* what) {
    const double value = parse_number(flag, text, low, high, what);
    // The range check has already run, so the cast fits an int. 2.5 is refused, while "3.0" and
    // "1e2" pass.
    if (value != static_cast<int>(value)) throw std::invalid_argument(flag + " needs " + what + ", got '" + text + "'");
    return static_cast<int>(value);
}

std::optional<std::int64_t> minute_from_text(const std::string& text) {
    // The length alone picks the form, and parse_iso checks the rest.
    const auto t = text.size() == 16   ? parse_iso(text + ":00")
                   : text.size() == 10 ? parse_iso(text + "T00:00:00")
                                       : std::nullopt;
    if (!t) return std::nullopt;
    return naive_epoch_seconds(*t);
}

std::int64_t parse_minute(const std::string& flag, const std::string& text) {
    const auto minute = minute_from_text(text);
    if (!minute)
        throw std::invalid_argument(flag + " needs a time as YYYY-MM-DDTHH:MM or a date as YYYY-MM-DD, got '" + text + "'");
    return *minute;
}

}  // namespace solvane::core
