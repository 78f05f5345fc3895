/*
 * Checks the conversion between UTC and a server clock that has a whole-hour base offset and may
 * add an hour of summer time. summer_span gives a year's two switch moments as UTC seconds, and
 * ServerClock uses the rule to convert either way. The hard cases are the two switches: in autumn
 * an hour of server time is shown twice, and in spring an hour is never shown. The tests fix one
 * answer for each and then walk whole days minute by minute to show that the answers stay in
 * order.
 */
#include "core/server_clock.h"

#include <gtest/gtest.h>

#include "core/clock.h"

namespace solvane::core {
namespace {

std::int64_t utc(int y, int mo, int d, int h, int mi = 0, int s = 0) { return epoch_seconds(make_utc(y, mo, d, h, mi, s)); }
// Prints the seconds as they stand, with no offset applied, so it serves for UTC moments and
// server readings alike.
std::string text(std::int64_t seconds) { return iso_seconds(naive_from_epoch(seconds)); }

// The US moments differ by an hour, 07:00 and 06:00 UTC, because the change comes at 02:00 local
// time, first in standard and then in summer time. The EU changes at 01:00 UTC both times.
TEST(ServerClock, SwitchMomentsAcrossYears) {
    struct Case {
        SummerTime rule;
        int year;
        const char* starts;  // UTC
        const char* ends;
    };
    const Case cases[] = {
        {SummerTime::us, 2015, "2015-03-08T07:00:00", "2015-11-01T06:00:00"},
        {SummerTime::us, 2016, "2016-03-13T07:00:00", "2016-11-06T06:00:00"},
        {SummerTime::us, 2017, "2017-03-12T07:00:00", "2017-11-05T06:00:00"},
        {SummerTime::us, 2018, "2018-03-11T07:00:00", "2018-11-04T06:00:00"},
        {SummerTime::us, 2019, "2019-03-10T07:00:00", "2019-11-03T06:00:00"},
        {SummerTime::us, 2020, "2020-03-08T07:00:00", "2020-11-01T06:00:00"},  // leap year, March 1 a Sunday
        {SummerTime::us, 2026, "2026-03-08T07:00:00", "2026-11-01T06:00:00"},
        {SummerTime::us, 2028, "2028-03-12T07:00:00", "2028-11-05T06:00:00"},
        {SummerTime::eu, 2015, "2015-03-29T01:00:00", "2015-10-25T01:00:00"},
        {SummerTime::eu, 2016, "2016-03-27T01:00:00", "2016-10-30T01:00:00"},
        {SummerTime::eu, 2017, "2017-03-26T01:00:00", "2017-10-29T01:00:00"},
        {SummerTime::eu, 2018, "2018-03-25T01:00:00", "2018-10-28T01:00:00"},
        {SummerTime::eu, 2019, "2019-03-31T01:00:00", "2019-10-27T01:00:00"},  // March 31 itself a Sunday
        {SummerTime::eu, 2020, "2020-03-29T01:00:00", "2020-10-25T01:00:00"},
        {SummerTime::eu, 2026, "2026-03-29T01:00:00", "2026-10-25T01:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(summer_time_name(c.rule)) + " " + std::to_string(c.year));
        const SummerSpan span = summer_span(c.rule, c.year);
        EXPECT_EQ(text(span.starts), c.starts);
        EXPECT_EQ(text(span.ends), c.ends);
        const ServerClock clock(2, c.rule);
        // The span includes its first second and excludes its last bound: at span.ends standard
        // time already holds.
        EXPECT_FALSE(clock.summer_at(span.starts - 1));
        EXPECT_TRUE(clock.summer_at(span.starts));
        EXPECT_TRUE(clock.summer_at(span.ends - 1));
        EXPECT_FALSE(clock.summer_at(span.ends));
    }
}

TEST(ServerClock, ConvertsBothWaysOutsideTheSwitches) {
    // Base offset and summer rule are independent, so the EU rule is also tried with UTC-5.
    const ServerClock none(2), us(2, SummerTime::us), eu(-5, SummerTime::eu), west(-3, SummerTime::us);
    // UTC -> server -> UTC at moments of winter, summer, and around the new year.
    for (const auto t : {utc(2019, 1, 15, 12), utc(2019, 7, 1, 23, 30), utc(2019, 12, 31, 23, 59, 59), utc(1969, 6, 1, 0)}) {
        // The 1969 moment is a negative count of seconds, so the year and day arithmetic must also
        // work before the epoch.
        for (const ServerClock* c : {&none, &us, &eu, &west}) EXPECT_EQ(c->to_utc(c->to_server(t)), t) << text(t);
    }
    EXPECT_EQ(text(us.to_server(utc(2019, 1, 15, 12))), "2019-01-15T14:00:00");
    EXPECT_EQ(text(us.to_server(utc(2019, 7, 1, 12))), "2019-07-01T15:00:00");
    EXPECT_EQ(text(none.to_server(utc(2019, 7, 1, 12))), "2019-07-01T14:00:00");
    // In summer UTC-5 becomes UTC-4, so 12:00 gives 08:00.
    EXPECT_EQ(text(eu.to_server(utc(2019, 7, 1, 12))), "2019-07-01T08:00:00");
    // Between the EU's and the US's switches the two rules disagree.
    const ServerClock eu2(2, SummerTime::eu);
    // On 20 March 2019 the US has been in summer time since the 10th and the EU waits until the
    // 31st: 12:00 UTC is 15:00 under one rule and 14:00 under the other.
    EXPECT_EQ(text(us.to_server(utc(2019, 3, 20, 12))), "2019-03-20T15:00:00");
    EXPECT_EQ(text(eu2.to_server(utc(2019, 3, 20, 12))), "2019-03-20T14:00:00");
    EXPECT_EQ(text(us.to_server(utc(2019, 10, 30, 12))), "2019-10-30T15:00:00");
    EXPECT_EQ(text(eu2.to_server(utc(2019, 10, 30, 12))), "2019-10-30T14:00:00");
}

TEST(ServerClock, RepeatedAndSkippedServerTimes) {
    const ServerClock us(2, SummerTime::us);
    // Turns a reading of the server's clock in 2019 into the plain seconds that to_utc takes. No
    // zone is applied, so these are not UTC seconds.
    const auto server = [](int mo, int d, int h, int mi) { return naive_epoch_seconds(make_local(2019, mo, d, h, mi)); };
    // Autumn: 09:00 in summer time becomes 08:00 (06:00 UTC); 08:00-08:59 is shown twice, and gives
    // its earlier instant.
    EXPECT_EQ(text(us.to_server(utc(2019, 11, 3, 5, 30))), "2019-11-03T08:30:00");
    EXPECT_EQ(text(us.to_server(utc(2019, 11, 3, 6, 30))), "2019-11-03T08:30:00");
    // 08:30 fits both 05:30 UTC at UTC+3 and 06:30 UTC at UTC+2; the earlier one is returned.
    EXPECT_EQ(text(us.to_utc(server(11, 3, 8, 30))), "2019-11-03T05:30:00");
    EXPECT_EQ(text(us.to_utc(server(11, 3, 7, 59))), "2019-11-03T04:59:00");
    // The clock jumps back just as it would reach 09:00, so 09:00 is first shown at UTC+2, at
    // 07:00 UTC. From 08:59 to 09:00 the UTC result therefore moves on by 61 minutes.
    EXPECT_EQ(text(us.to_utc(server(11, 3, 9, 0))), "2019-11-03T07:00:00");
    EXPECT_EQ(us.shown_at_or_after(server(11, 3, 8, 30)), server(11, 3, 8, 30));
    // Spring: 09:00 in standard time becomes 10:00 (07:00 UTC); 09:00-09:59 is never shown and maps
    // to the switch moment.
    EXPECT_EQ(text(us.to_server(utc(2019, 3, 10, 6, 59, 59))), "2019-03-10T08:59:59");
    EXPECT_EQ(text(us.to_server(utc(2019, 3, 10, 7))), "2019-03-10T10:00:00");
    EXPECT_EQ(text(us.to_utc(server(3, 10, 9, 0))), "2019-03-10T07:00:00");
    EXPECT_EQ(text(us.to_utc(server(3, 10, 9, 59))), "2019-03-10T07:00:00");
    EXPECT_EQ(text(us.to_utc(server(3, 10, 10, 0))), "2019-03-10T07:00:00");
    EXPECT_EQ(text(us.to_utc(server(3, 10, 8, 59))), "2019-03-10T06:59:00");
    // A skipped time moves forward to the first reading the clock does show after the gap, here
    // 10:00.
    EXPECT_EQ(us.shown_at_or_after(server(3, 10, 9, 30)), server(3, 10, 10, 0));
    EXPECT_EQ(us.shown_at_or_after(server(3, 10, 10, 1)), server(3, 10, 10, 1));

    // Server to UTC never goes backwards, minute by minute over both switch days of both rules.
    for (const ServerClock c : {us, ServerClock(2, SummerTime::eu), ServerClock(-7, SummerTime::us)}) {
        for (const auto day : {server(3, 10, 0, 0), server(11, 3, 0, 0), server(3, 31, 0, 0), server(10, 27, 0, 0)}) {
            // The walk begins a day early because the offset can push a switch across midnight.
            // With UTC-7 and the US rule, the autumn change takes the clock from 00:00 on 3
            // November back to 23:00 on the 2nd.
            std::int64_t previous = c.to_utc(day - 86400);
            for (std::int64_t s = day - 86400; s < day + 2 * 86400; s += 60) {
                const std::int64_t u = c.to_utc(s);
                // Equal results are allowed, since the minutes of a skipped hour all map to the
                // one switch moment.
                ASSERT_GE(u, previous) << summer_time_name(c.rule()) << " " << text(s);
                ASSERT_GE(c.to_server(u), s) << text(s);  // a shown time maps back to itself, a skipped one later
                if (c.shown_at_or_after(s) == s) {
                    ASSERT_EQ(c.to_server(u), s) << text(s);
                }
                previous = u;
            }
        }
    }
}

TEST(ServerClock, NamesAndDescriptions) {
    EXPECT_EQ(parse_summer_time("us"), SummerTime::us);
    EXPECT_EQ(parse_summer_time("eu"), SummerTime::eu);
    EXPECT_EQ(parse_summer_time("none"), SummerTime::none);
    // Names must match exactly: capitals, a trailing space or an empty text give no rule.
    for (const char* bad : {"", "US", "uk", "us ", "1"}) EXPECT_FALSE(parse_summer_time(bad)) << bad;
    EXPECT_EQ(describe(ServerClock(2)), "UTC+2");
    EXPECT_EQ(describe(ServerClock(2, SummerTime::us)), "UTC+2, UTC+3 in US summer time");
    // Zero is written with a plus sign: UTC-1 and one summer hour make UTC+0.
    EXPECT_EQ(describe(ServerClock(-1, SummerTime::eu)), "UTC-1, UTC+0 in EU summer time");
}

}  // namespace
}  // namespace solvane::core
