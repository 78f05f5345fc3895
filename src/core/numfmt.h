// Number texts: the only functions that turn a number into text for a user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace solvane::core {

// Shortest decimal text that reads back to the same double, with at least one digit
// after the point: 12.0, 23.5, 0.1, 1e-05, 1e+16 (exponent forms as a round-trip repr gives them).
std::string format_real(double value);

// The same text written at `out` (room for kRealTextMax characters); returns its end.
inline constexpr std::size_t kRealTextMax = 32;
char* format_real_to(char* out, double value);

// Rounds to `decimals` places on the stored binary value, exact ties to even
// (2.675 -> 2.67 because 2.675 is stored just below; 0.125 -> 0.12; 0.375 -> 0.38).
double round_to(double value, int decimals);

// Exactly `decimals` places, rounded as round_to does ("%.2f").
std::string format_fixed(double value, int decimals);

// Signed one-decimal form: +0.0, +12.3, -12.3.
std::string format_signed1(double value);

// Plain integer text.
std::string format_int(std::int64_t value);

}  // namespace solvane::core
