// The trade server's clock: a whole-hour offset from UTC, one hour more while summer time is kept
// under a rule (the United States', the European Union's, or none). Pure arithmetic on seconds
// since 1970; no time-zone database.
//
// Rules, every year alike:
//   us    summer time from the second Sunday of March to the first Sunday of November, switching
//         when New York does: 07:00 UTC in March (02:00 local standard time) and 06:00 UTC in
//         November (02:00 local summer time). Brokers on "UTC+2, UTC+3 in US summer time" follow
//         New York, whose market hours gold keeps.
//   eu    summer time from the last Sunday of March to the last Sunday of October, switching at
//         01:00 UTC both times.
//   none  the offset all year.
//
// At the spring switch the server clock skips an hour (its times there are shown by no instant);
// at the autumn switch it shows an hour twice. Server-to-UTC is defined for every server time:
// a time shown twice gives its earlier instant; a skipped time gives the switch moment (the
// instant the clock shows the end of the skipped hour). So server-to-UTC never goes backwards as
// server time goes forward.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace solvane::core {

enum class SummerTime { none, us, eu };

// "us", "eu" or "none" (exactly those), else nothing.
std::optional<SummerTime> parse_summer_time(std::string_view text);
const char* summer_time_name(SummerTime rule);
// The same for an option's value: std::invalid_argument "--server-dst needs us, eu or none, got 'x'".
SummerTime parse_summer_time_option(const std::string& flag, const std::string& text);

// The moments (UTC seconds) summer time starts and ends in `year` under `rule` (not none).
struct SummerSpan {
    std::int64_t starts = 0, ends = 0;
};
SummerSpan summer_span(SummerTime rule, int year);

class ServerClock {
public:
    explicit ServerClock(int offset_hours = 2, SummerTime rule = SummerTime::none)
        : offset_hours_(offset_hours), rule_(rule) {}

    int offset_hours() const { return offset_hours_; }
    SummerTime rule() const { return rule_; }

    // Whether summer time is kept at UTC instant `utc`.
    bool summer_at(std::int64_t utc) const;
    // The offset in seconds the server clock shows at UTC instant `utc`.
    std::int64_t offset_at(std::int64_t utc) const;
    std::int64_t to_server(std::int64_t utc) const { return utc + offset_at(utc); }
    // The instant the server clock shows `server` (see above for repeated and skipped times).
    std::int64_t to_utc(std::int64_t server) const;
    // `server` when the clock shows it, else (a skipped time) the end of the skipped hour.
    std::int64_t shown_at_or_after(std::int64_t server) const;

private:
    int offset_hours_;
    SummerTime rule_;
};

// "UTC+2" or, with summer time, "UTC+2, UTC+3 in US summer time".
std::string describe(const ServerClock& clock);

}  // namespace solvane::core
