// The update check against a release server on 127.0.0.1, and the version comparison it rests on.
#include "notify/version_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/print.h"
#include "notify/local_http_server.h"

namespace solvane::version_check {
namespace {

using testing::Answer;
using testing::LocalHttpServer;
using testing::ScopedEnv;
using namespace std::chrono_literals;

// Doubles as the expected url of an offered update whose reply names no usable page of its own.
const std::string kDownloadPage = "https://downloads.example/solvane";

// Members are built in the order they stand: server has to come first because update_env asks it
// for its address, and output has to come before capture, which is handed the sink. They are
// destroyed in reverse order.
class UpdateCheck : public ::testing::Test {
protected:
    LocalHttpServer server;
    // The trailing slash is deliberate: the path the server sees must still begin with a single
    // slash.
    ScopedEnv update_env{"SOLVANE_UPDATE_URL", server.base() + "/"};
    ScopedEnv page_env{"SOLVANE_DOWNLOAD_PAGE", kDownloadPage};
    // Short enough that a held connection ends quickly, and the source of the 250ms lower bound
    // that the held case checks.
    http_client::ScopedTimeout short_timeout{request_timeout, 300ms};
    std::shared_ptr<core::CaptureSink> output = std::make_shared<core::CaptureSink>();
    core::ScopedPrintSink capture{output};
};

// Pastes raw JSON text, with no escaping. `more` goes in after the version and so has to begin
// with its own comma: release("3", R"(, "changelog": null)") gives {"latest_version": "3",
// "changelog": null}.
std::string release(const std::string& version, const std::string& more = "") {
    return R"({"latest_version": ")" + version + "\"" + more + "}";
}

TEST_F(UpdateCheck, OffersOnlyANewerReleaseFromAUsableReply) {
    // Stopped before the first case runs; only its address is used, as the place where a
    // connection is refused.
    LocalHttpServer closed;
    closed.stop();
    const std::string page = R"(, "download_url": "https://example.com/solvane-2.3.zip")";
    // The defaults are what the check fills in when a reply leaves these out: the default page and
    // an empty changelog.
    const auto update = [](std::string version, std::string url = kDownloadPage, std::string changelog = "") {
        return std::optional<UpdateInfo>(UpdateInfo{std::move(version), std::move(url), std::move(changelog)});
    };
    const struct {
        const char* name;
        Answer answer;
        std::optional<UpdateInfo> expected;
        bool refused = false;
    } cases[] = {
        {"same release", Answer::reply(200, release("2.2.3", page)), std::nullopt},
        {"next patch", Answer::reply(200, release("2.2.4")), update("2.2.4")},
        {"next minor, with its page and notes",
         Answer::reply(200, release("2.3", page + R"(, "changelog": "  Sửa lỗi trailing stop.\n  ", "extra": [1])")),
         update("2.3", "https://example.com/solvane-2.3.zip", "Sửa lỗi trailing stop.")},
        {"a fourth number", Answer::reply(200, release("2.2.3.1")), update("2.2.3.1")},
        {"numbers, not text, compared", Answer::reply(200, release("2.10.0")), update("2.10.0")},
        {"shorter, older", Answer::reply(200, release("2.2")), std::nullopt},
        {"older", Answer::reply(200, release("1.99.99")), std::nullopt},
        {"empty download_url offers the default page", Answer::reply(200, release("3", R"(, "download_url": "")")), update("3")},
        {"download_url not text", Answer::reply(200, release("3", R"(, "download_url": 7)")), update("3")},
        {"blank changelog", Answer::reply(200, release("3", R"(, "changelog": " \t\n ")")), update("3")},
        {"null changelog", Answer::reply(200, release("3", R"(, "changelog": null)")), update("3")},
        {"changelog not text", Answer::reply(200, release("3", R"(, "changelog": ["a"])")), std::nullopt},
        {"status 404", Answer::reply(404, release("3")), std::nullopt},
        {"status 500", Answer::reply(500, release("3")), std::nullopt},
        {"status 204", Answer::reply(204, ""), std::nullopt},
        {"not JSON", Answer::reply(200, "<html>3.0</html>", "text/html"), std::nullopt},
        {"not UTF-8", Answer::reply(200, release("3", ", \"changelog\": \"\xff\"")), std::nullopt},
        {"a JSON list", Answer::reply(200, R"([{"latest_version": "3"}])"), std::nullopt},
        {"no latest_version", Answer::reply(200, R"({"download_url": "https://example.com"})"), std::nullopt},
        {"empty latest_version", Answer::reply(200, release("")), std::nullopt},
        {"latest_version a number", Answer::reply(200, R"({"latest_version": 2.3})"), update("2.3")},
        {"latest_version a whole number", Answer::reply(200, R"({"latest_version": 3})"), update("3")},
        {"latest_version an older number", Answer::reply(200, R"({"latest_version": 2.2})"), std::nullopt},
        {"latest_version neither text nor number", Answer::reply(200, R"({"latest_version": [3]})"), std::nullopt},
        {"redirected to a file", Answer::redirect("file:///etc/passwd"), std::nullopt},
        {"connection dropped", Answer::drop(), std::nullopt},
        {"no answer within the timeout", Answer::hold(), std::nullopt},
        {"connection refused", Answer::reply(200, release("3")), std::nullopt, true},
    };
    // The server's list of requests grows over the whole table, so each case is checked against a
    // running total.
    std::size_t expected_requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set even for the refused case, where release 3 would be offered if the check reached
        // this server by mistake.
        server.answer(c.answer);
        ScopedEnv refused("SOLVANE_UPDATE_URL", c.refused ? closed.base() : server.base() + "/");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(check_for_update(), c.expected);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_LT(elapsed, 2s);
        // Without a lower bound, a check that failed at once would pass too. 250ms leaves some
        // slack below the 300ms timeout.
        if (c.answer.kind == Answer::Kind::hold) {
            EXPECT_GE(elapsed, 250ms) << "gave up only at the timeout";
        }
        // A refused connection never reaches this server, so the total stays put and
        // requests.back() is still the case before it. A dropped connection or a redirect to a
        // file adds exactly one request, which rules out a silent retry.
        if (!c.refused) ++expected_requests;
        const auto requests = server.requests();
        // Has to stop the test on a mismatch, since back() on an empty list is undefined.
        ASSERT_EQ(requests.size(), expected_requests);
        EXPECT_EQ(requests.back().method, "GET");
        EXPECT_EQ(requests.back().path, "/wp-json/solvane/v1/version");
        EXPECT_EQ(requests.back().body, "");
    }
    EXPECT_TRUE(output->lines().empty()) << "the check never prints";
}

TEST_F(UpdateCheck, FollowsARedirectWithinHttp) {
    // Each answer is tied to one path. Release 2.4 is served only at the second, so getting it
    // proves that the redirect was followed.
    server.answer(Answer::redirect(server.base() + "/v2/version"), "/wp-json/solvane/v1/version");
    server.answer(Answer::reply(200, release("2.4")), "/v2/version");
    EXPECT_EQ(check_for_update(), (UpdateInfo{"2.4", kDownloadPage, ""}));
}

TEST_F(UpdateCheck, AnAbandonedCheckGivesUpWithoutWaitingForItsTimeout) {
    // Replaces the fixture's 300ms. A check that ignored the flag would now hold on for about 20s
    // and miss the 5s bound below.
    http_client::ScopedTimeout long_timeout{request_timeout, 20s};
    server.answer(Answer::hold());
    std::atomic<bool> abandon{false};
    // Raises the flag only once the server has seen the request, so that the check is abandoned
    // while it waits for an answer and not before it starts.
    std::thread ending([&] {
        while (server.requests().empty()) std::this_thread::sleep_for(5ms);
        abandon = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(check_for_update(&abandon), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The thread uses locals of this test by reference, and destroying a std::thread that is still
    // joinable ends the program. The checks above are EXPECT and not ASSERT so that a failure
    // still gets here.
    ending.join();
}

TEST_F(UpdateCheck, WithoutAReleaseServerNoRequestIsMade) {
    // A lone slash counts as no address, just like a missing or blank value.
    const std::optional<std::string> values[] = {std::nullopt, "", "  ", "/"};
    for (const auto& value : values) {
        ScopedEnv unset("SOLVANE_UPDATE_URL", value);
        EXPECT_EQ(VERSION_API_URL(), "");
        EXPECT_EQ(check_for_update(), std::nullopt);
    }
    EXPECT_TRUE(server.requests().empty());
    // Still 8 although the fixture has shortened request_timeout to 300ms: the constant does not
    // follow the override.
    EXPECT_EQ(REQUEST_TIMEOUT_SECONDS, 8);
}

TEST_F(UpdateCheck, ThePromptOpensOnlyWebAddresses) {
    const struct {
        std::string url;
        bool openable;
    } urls[] = {
        {"https://example.com/download", true},
        {"HTTP://EXAMPLE.COM", true},
        {"http://user@example.com:8080/a?b#c", true},
        {"http://[::1]/", true},
        {"http://", false},
        {"https:///path", false},
        {"https:example.com", false},
        {"http://:80/", false},
        {"http://[]/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/x", false},
        {"mailto:a@example.com", false},
        {" https://example.com", false},
        {"https://example.com/a b", false},
        {"", false},
    };
    for (const auto& u : urls) EXPECT_EQ(is_openable_download_url(u.url), u.openable) << u.url;

    // What the prompt opens: the record's address when it may, else the default page.
    EXPECT_EQ(download_page_for({"3", "https://example.com/3.zip", ""}), "https://example.com/3.zip");
    EXPECT_EQ(download_page_for({"3", "file:///C:/Windows/calc.exe", ""}), kDownloadPage);
    EXPECT_EQ(download_page_for({"3", "", ""}), kDownloadPage);
    {
        // Without its own setting (or with one that is no web address) the default page is the
        // release server's home page.
        ScopedEnv page("SOLVANE_DOWNLOAD_PAGE", "file:///tmp/x");
        // The file: setting is passed over here, and the one below takes the setting away; both
        // end at the release server's address.
        EXPECT_EQ(DEFAULT_DOWNLOAD_PAGE(), server.base() + "/");
        ScopedEnv unset("SOLVANE_DOWNLOAD_PAGE", std::nullopt);
        EXPECT_EQ(download_page_for({"3", "javascript:alert(1)", ""}), server.base() + "/");
    }
}

TEST(VersionNumbers, EachPieceIsAWholeNumberOrZero) {
    // The text is split at the dots and blanks around a piece are dropped, so "+2. -1 .007" reads
    // as 2, -1, 7. A piece with anything else in it counts as 0 as a whole: "3-beta" gives 0, not
    // 3. Empty text is still one piece, hence {0}.
    const struct {
        std::string text;
        std::vector<VersionPart> parts;
    } cases[] = {
        {"2.10.1", {2, 10, 1}},
        {"  2.2.3 \n", {2, 2, 3}},
        {"2..3", {2, 0, 3}},
        {"v2.3", {0, 3}},
        {"2.3-beta", {2, 0}},
        {"+2. -1 .007", {2, -1, 7}},
        {"- 1.1 0", {0, 0}},
        {"", {0}},
        {".", {0, 0}},
        {"-0.5", {0, 5}},
        {"1e3.0x10", {0, 0}},
        {"99999999999999999999999999.1", {VersionPart::parse("99999999999999999999999999"), 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(_version_tuple(c.text), c.parts) << c.text;
    // Blanks and leading zeros go, the sign stays.
    EXPECT_EQ(VersionPart::parse(" -000120 ").text(), "-120");
}

TEST(VersionNumbers, TheFirstDifferenceDecidesAndALongerPrefixIsNewer) {
    // A longer version wins only when all the pieces before are equal, whatever the extra piece
    // holds: 2.-1 is newer than 2, yet older than 2.0 because -1 is below 0. 2.x reads as 2.0 and
    // so is no newer. The twenty-digit numbers exceed 64 bits, so they would go wrong in a
    // fixed-width integer.
    const struct {
        const char* latest;
        const char* current;
        bool newer;
    } cases[] = {
        {"2.2.4", "2.2.3", true},
        {"2.2.3", "2.2.3", false},
        {"2.10", "2.9", true},
        {"2.10.0", "2.9.9", true},
        {"2.9.9", "2.10.0", false},
        {"2.2.3.0", "2.2.3", true},
        {"2.2", "2.2.0", false},
        {"2.2.0", "2.2", true},
        {"3", "2.99.99", true},
        {"2.-1", "2", true},
        {"2.-1", "2.0", false},
        {"100000000000000000000", "99999999999999999999", true},
        {"99999999999999999999", "100000000000000000000", false},
        {"-100000000000000000000", "-99999999999999999999", false},
        {"2.x", "2.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_newer(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
    // With one argument the comparison is against the program's own version, the same 2.2.3 the
    // update cases rest on.
    EXPECT_TRUE(is_newer("2.2.4"));
    EXPECT_FALSE(is_newer("2.2.3"));
}

}  // namespace
}  // namespace solvane::version_check
