#include "core/server_clock.h"

#include <algorithm>
#include <stdexcept>

namespace solvane::core {
namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kHour = 3600;

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The civil year holding day `days` since 1970-01-01.
std::int64_t year_of_day(std::int64_t days) {
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    return yoe + era * 400 + (mp >= 10 ? 1 : 0);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// 0 for Sunday ... 6 for Saturday (1970-01-01 was a Thursday).
int weekday_of_day(std::int64_t days) { return static_cast<int>(((days + 4) % 7 + 7) % 7); }

std::int64_t first_sunday(std::int64_t year, int month) {
    const std::int64_t first = days_from_civil(year, month, 1);
    return first + (7 - weekday_of_day(first)) % 7;
}

std::int64_t last_sunday(std::int64_t year, int month) {
    const std::int64_t last = month == 12 ? days_from_civil(year + 1, 1, 1) - 1 : days_from_civil(year, month + 1, 1) - 1;
    return last - weekday_of_day(last);
}

}  // namespace

std::optional<SummerTime> parse_summer_time(std::string_view text) {
    if (text == "none") return SummerTime::none;
    if (text == "us") return SummerTime::us;
    if (text == "eu") return SummerTime::eu;
    return std::nullopt;
}

SummerTime parse_summer_time_option(const std::string& flag, const std::string& text) {
    if (const auto rule = parse_summer_time(text)) return *rule;
    throw std::invalid_argument(flag + " needs us, eu or none, got '" + text + "'");
}

const char* summer_time_name(SummerTime rule) {
    switch (rule) {
        case SummerTime::us: return "us";
        case SummerTime::eu: return "eu";
        case SummerTime::none: break;
    }
    return "none";
}

SummerSpan summer_span(SummerTime rule, int year) {
    switch (rule) {
        case SummerTime::us:
            return {(first_sunday(year, 3) + 7) * kDay + 7 * kHour, first_sunday(year, 11) * kDay + 6 * kHour};
        case SummerTime::eu:
            return {last_sunday(year, 3) * kDay + kHour, last_sunday(year, 10) * kDay + kHour};
        case SummerTime::none: break;
    }
    return {};
}

bool ServerClock::summer_at(std::int64_t utc) const {
    if (rule_ == SummerTime::none) return false;
    const SummerSpan span = summer_span(rule_, static_cast<int>(year_of_day(floor_div(utc, kDay))));
    return span.starts <= utc && utc < span.ends;
}

std::int64_t ServerClock::offset_at(std::int64_t utc) const {
    return offset_hours_ * kHour + (summer_at(utc) ? kHour : 0);
}

std::int64_t ServerClock::to_utc(std::int64_t server) const {
    const std::int64_t standard = server - offset_hours_ * kHour;  // the instant if standard time is kept
    if (rule_ == SummerTime::none) return standard;
    const std::int64_t summer = standard - kHour;  // the instant if summer time is kept
    const bool summer_fits = summer_at(summer), standard_fits = !summer_at(standard);
    if (summer_fits) return summer;  // the earlier one when both fit
    if (standard_fits) return standard;
    // Shown by no instant: the hour skipped when summer time starts; its end is shown at the switch.
    return summer_span(rule_, static_cast<int>(year_of_day(floor_div(standard, kDay)))).starts;
}

std::int64_t ServerClock::shown_at_or_after(std::int64_t server) const {
    return std::max(server, to_server(to_utc(server)));
}

std::string describe(const ServerClock& clock) {
    const auto utc_plus = [](int hours) { return std::string("UTC") + (hours >= 0 ? "+" : "") + std::to_string(hours); };
    std::string text = utc_plus(clock.offset_hours());
    if (clock.rule() == SummerTime::us) text += ", " + utc_plus(clock.offset_hours() + 1) + " in US summer time";
    if (clock.rule() == SummerTime::eu) text += ", " + utc_plus(clock.offset_hours() + 1) + " in EU summer time";
    return text;
}

}  // namespace solvane::core
