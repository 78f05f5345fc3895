/*
 * Checks that now_gmt7 adds seven hours to the installed server time, and to the machine's clock
 * when no source is installed, the source has no answer or it throws. The fixture pins the clock
 * and clears the source before each test, then restores what it changed.
 */
#include "core/market_time.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace solvane::core {
namespace {

// The scripted source takes no arguments, so the test steers it through these two variables; the
// fixture's destructor resets both.
std::optional<UtcTime> server_answer;
bool server_throws = false;

std::optional<UtcTime> scripted_server() {
    if (server_throws) throw std::runtime_error("terminal gone");
    return server_answer;
}

class MarketTime : public ::testing::Test {
protected:
    // The machine's clock: 2026-12-15 02:00 UTC.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(make_utc(2026, 12, 15, 2, 0, 0));
    ScopedClock scoped{clock};
    ServerTimeSource previous = set_server_time_source(nullptr);
    ~MarketTime() override {
        set_server_time_source(previous);
        server_answer.reset();
        server_throws = false;
    }
};

TEST_F(MarketTime, Gmt7FollowsTheInstalledServerTimeElseTheSystemClockInUtc) {
    EXPECT_EQ(iso_seconds(now_gmt7()), "2026-12-15T09:00:00");  // nothing installed

    set_server_time_source(&scripted_server);
    // 01:58:30 UTC plus seven hours is 08:58:30, 90 seconds behind what the machine's clock would
    // give.
    server_answer = make_utc(2026, 12, 15, 1, 58, 30);  // the server's clock runs behind the machine's
    EXPECT_EQ(iso_seconds(now_gmt7()), "2026-12-15T08:58:30");

    server_answer.reset();  // no tick to read
    EXPECT_EQ(iso_seconds(now_gmt7()), "2026-12-15T09:00:00");
    server_throws = true;
    EXPECT_EQ(iso_seconds(now_gmt7()), "2026-12-15T09:00:00");

    // Installing a source hands back the one it replaces, which the fixture relies on to restore
    // the earlier one.
    EXPECT_EQ(set_server_time_source(nullptr), &scripted_server);
}

}  // namespace
}  // namespace solvane::core
