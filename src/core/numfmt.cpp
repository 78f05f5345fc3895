#include "core/numfmt.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace solvane::core {

char* format_real_to(char* out, double value) {
    auto put = [&out](std::string_view text) {
        for (const char c : text) *out++ = c;
        return out;
    };
    if (std::isnan(value)) return put("nan");
    if (std::isinf(value)) return put(value > 0 ? "inf" : "-inf");
    // Round-trip repr: plain notation for 1e-4 <= |x| < 1e16, else scientific (to_chars gives
    // "1e-05"/"1e+16" like a round-trip repr).
    const double magnitude = std::fabs(value);
    if (magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16))
        return std::to_chars(out, out + kRealTextMax, value, std::chars_format::scientific).ptr;
    char* const start = out;
    char* const end = std::to_chars(out, out + kRealTextMax, value, std::chars_format::fixed).ptr;
    if (std::find(start, end, '.') != end) return end;
    end[0] = '.';
    end[1] = '0';
    return end + 2;
}

std::string format_real(double value) {
    char buf[kRealTextMax];
    return std::string(buf, format_real_to(buf, value));
}

namespace {

// The rounding as printf's "%.*f" and strtod give it: correctly rounded decimal text read back.
double round_by_text(double value, int decimals) {
    std::array<char, 400> buf{};
    std::snprintf(buf.data(), buf.size(), "%.*f", decimals, value);
    return std::strtod(buf.data(), nullptr);
}

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};

}  // namespace

double round_to(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    // Fast exact path: with the scale 10^d (at most 24 significant bits) the product value * 10^d
    // splits exactly into p + e (Dekker's product). The integer n nearest to p + e, ties to even,
    // is the one printf's exact decimal rounding picks, and n / 10^d, one correctly rounded
    // division, is the double strtod reads back from that text. Larger values or scales take the
    // text route.
    if (decimals < 0 || decimals > 7) return round_by_text(value, decimals);
    const double scale = kPowersOfTen[decimals];
    const double p = value * scale;
    if (!(std::fabs(p) < 0x1p50)) return round_by_text(value, decimals);
    const double split = value * 134217729.0;  // 2^27 + 1: Veltkamp's split of value
    const double hi = split - (split - value);
    const double lo = value - hi;
    const double e = (hi * scale - p) + lo * scale;  // p + e == value * scale exactly
    double n = std::nearbyint(p);
    const double past = p - n;  // exact
    if (past == 0.5 || past == -0.5) {
        // p lies on a half: the exact product is off it by e, or is the tie itself (to even).
        if (e > 0) n = std::ceil(p);
        else if (e < 0) n = std::floor(p);
    }
    return n / scale;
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
