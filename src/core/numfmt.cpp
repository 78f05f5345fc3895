#include "core/numfmt.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace solvane::core {

std::string format_real(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Round-trip repr: plain notation for 1e-4 <= |x| < 1e16, else scientific.
    std::array<char, 64> buf{};
    const double magnitude = std::fabs(value);
    std::to_chars_result res{};
    if (magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
        res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
        std::string text(buf.data(), res.ptr);
        // to_chars gives "1e-05"/"1e+16" like a round-trip repr; keep as is.
        return text;
    }
    res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    std::string text(buf.data(), res.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

double round_to(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    std::array<char, 400> buf{};
    std::snprintf(buf.data(), buf.size(), "%.*f", decimals, value);
    return std::strtod(buf.data(), nullptr);
}

std::string format_fixed(double value, int decimals) {
    std::array<char, 400> buf{};
    std::snprintf(buf.data(), buf.size(), "%.*f", decimals, value);
    return buf.data();
}

std::string format_signed1(double value) {
    std::array<char, 400> buf{};
    std::snprintf(buf.data(), buf.size(), "%+.1f", value);
    return buf.data();
}

std::string format_int(std::int64_t value) { return std::to_string(value); }

}  // namespace solvane::core
