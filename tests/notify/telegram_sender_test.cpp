// Telegram delivery over real HTTP: the notifier posts to a Bot API server on 127.0.0.1 that records
// every request and answers as each test says.
#include "notify/telegram_sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "core/print.h"
#include "execution/mt5_trading.h"
#include "execution/real_order_manager.h"
#include "notify/local_http_server.h"
#include "records/trading_lock.h"
#include "scan/auto_signal_runner_scalp.h"
#include "sim/sim_terminal.h"
#include "support/environment.h"
#include "support/group_signal.h"
#include "support/scripted_market.h"
#include "terminal/mt5.h"
#include "terminal/mt5_data.h"

namespace solvane::telegram_sender {
namespace {

using auto_signal_runner_scalp::Notice;
using auto_signal_runner_scalp::send_telegram_text;
using auto_signal_runner_scalp::TELEGRAM_MUTED;
using testing::Answer;
using testing::FormFields;
using testing::LocalHttpServer;
using testing::ScopedEnv;
using namespace std::chrono_literals;

// A token of the Bot API's shape: the bot's id, a colon, a 35-character secret.
const std::string kSecret = "AAP7kR-k8_Ev6Cy7Ew3Oe2Zb1Tt0Dt4Rn9Q";
// Built from kSecret, so that constant has to be defined first; the tests can then look for the
// whole token or for its secret part alone.
const std::string kToken = "1234567890:" + kSecret;
const std::string kChat = "-1001234567890";
const std::string kNotConfigured = "⚠️  Chưa cấu hình Telegram (TELEGRAM_BOT_TOKEN / TELEGRAM_CHAT_ID).";
// Prefix of the printed failure lines. The tests append the expected reason to it, or compare the
// rest with the notice's error.
const std::string kFailed = "❌ Gửi Telegram thất bại: ";

// Fixture that points the sender at a live local server, captures what is printed and collects the
// notices. GoogleTest builds a new one for each test, so requests and notices start empty, while
// the mute flag and the listener are global and are handled in SetUp and TearDown.
class TelegramDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        // The setter hands back the listener it replaces, which is kept for TearDown. The lambda
        // captures this, so it must not stay registered after the fixture is gone.
        previous_listener_ = auto_signal_runner_scalp::set_notification_listener([this](const Notice& notice) {
            std::lock_guard lock(mutex_);
            notices_.push_back(notice);
        });
        TELEGRAM_MUTED = false;
    }
    void TearDown() override {
        // Delivery is muted again before the environment overrides end with the fixture, so a
        // later test outside this class does not start with delivery switched on.
        TELEGRAM_MUTED = true;
        auto_signal_runner_scalp::set_notification_listener(std::move(previous_listener_));
        // Whatever the test did, no form of the token reached the user.
        std::vector<std::string> seen = output->lines();
        // notices_ is never cleared, so the errors of earlier cases in a looped test are checked
        // here too, although such a test clears the printed output between cases.
        for (const auto& notice : notices()) seen.push_back(notice.error);
        for (const auto& line : seen) {
            EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
            // The bot's id alone may appear in a text. Followed by an encoded colon it is the
            // start of an encoded token, which the search for the secret would miss if the text
            // were cut off there.
            EXPECT_EQ(line.find("1234567890%3A"), std::string::npos) << line;
        }
    }
    // Returns a copy taken under the lock, so callers can loop over it freely. An element reached
    // through notices().back() belongs to a temporary, which is why the tests copy it into a
    // Notice.
    std::vector<Notice> notices() const {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    std::vector<std::string> lines() const { return output->lines(); }
    // FormFields is a vector that keeps the order sent, so a comparison with this result checks
    // the order of the three fields as well as their values, and fails on an extra field.
    static FormFields form_of(const std::string& text) {
        return {{"chat_id", kChat}, {"text", text}, {"parse_mode", "Markdown"}};
    }

    // Must be declared before base_env: members are initialised in declaration order, and base_env
    // calls server.base(), which needs the port chosen in the server's constructor.
    LocalHttpServer server;
    ScopedEnv token_env{"TELEGRAM_BOT_TOKEN", kToken};
    ScopedEnv chat_env{"TELEGRAM_CHAT_ID", kChat};
    // The path comparison in the tests proves the slash is dropped: if it were kept, the recorded
    // path would begin with two slashes before "bot".
    ScopedEnv base_env{"TELEGRAM_API_BASE", server.base() + "/"};  // a trailing "/" is tolerated
    // Declared before capture, which is constructed from it. The shared pointer also lets the
    // tests read and clear the lines while the sink is in use.
    std::shared_ptr<core::CaptureSink> output = std::make_shared<core::CaptureSink>();
    core::ScopedPrintSink capture{output};

private:
    mutable std::mutex mutex_;
    std::vector<Notice> notices_;
    auto_signal_runner_scalp::NotificationListener previous_listener_;
};

// Checks the encoding by a round trip through decode_form. The second text holds the characters
// that have a meaning in a form: a bare "+" would come back as a space, so it has to travel as
// %2B, and the literal "%20" as %2520.
TEST_F(TelegramDelivery, PostsEachTextUnchangedAsAMarkdownForm) {
    const std::vector<std::string> texts = {
        "🟢 *XAU*USD* — Vùng `2649.50`–`2650.00`  [chi tiết](https://t.me/x) _TP1_ \\*",
        "a&b=c+d %20 ~!'()\nDòng 2\r\n#?/;",
    };
    server.answer(Answer::reply(200, R"({"ok":true,"result":{}})"));
    send_telegram_text(texts[0], true);
    send_telegram_text(texts[1]);

    // The server records a request before it answers, so once the sender has returned with an
    // answer the request is already in this list.
    const auto requests = server.requests();
    // Stops the test on a wrong count, because the loop below uses the same index for requests and
    // texts.
    ASSERT_EQ(requests.size(), 2u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].path, "/bot" + kToken + "/sendMessage");
        EXPECT_EQ(requests[i].content_type, "application/x-www-form-urlencoded");
        EXPECT_EQ(requests[i].fields, form_of(texts[i]));
    }
    EXPECT_TRUE(lines().empty());
    const auto got = notices();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, texts[0]);
    EXPECT_TRUE(got[0].signal);
    for (const auto& notice : got) {
        EXPECT_EQ(notice.delivery, Notice::Delivery::sent);
        EXPECT_EQ(notice.error, "");
    }
}

TEST_F(TelegramDelivery, AReplyThatIsNotASuccessIsAFailureWithItsStatus) {
    // The Bot API's own refusals, a server in trouble, a relay that answers with a redirect: the
    // text did not arrive, and a reply that repeats the token never shows it.
    const struct {
        int status;
        std::string body;
        // The reason is "HTTP ", the status, ": " and the body. In the 503 case only the token is
        // replaced, so the word "bot" in front of it stays and the result reads "bot***".
        std::string error;
    } cases[] = {
        {500, "Internal Server Error", "HTTP 500: Internal Server Error"},
        {503, "<html>bot" + kToken + " unavailable</html>", "HTTP 503: <html>bot*** unavailable</html>"},
        {400, R"({"ok":false,"error_code":400,"description":"Bad Request: can't parse entities"})",
         R"(HTTP 400: {"ok":false,"error_code":400,"description":"Bad Request: can't parse entities"})"},
        {302, "", "HTTP 302: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Replaces the answer of the previous case, since both are stored for the same path.
        server.answer(Answer::reply(c.status, c.body, "text/plain"));
        output->clear();
        send_telegram_text("Lệnh *XAUUSD*");
        EXPECT_EQ(lines(), (std::vector<std::string>{kFailed + c.error}));
        // Notices pile up over the cases, so the last one belongs to the send just made.
        const Notice notice = notices().back();
        EXPECT_EQ(notice.delivery, Notice::Delivery::failed);
        EXPECT_EQ(notice.error, c.error);
    }
}

// The mute is decided before the settings are looked at: the second text has no token, yet its
// notice says muted and not not_configured. The listener is still told about both texts.
TEST_F(TelegramDelivery, MutedSendsNothingAndPrintsNothingEvenWithoutSettings) {
    TELEGRAM_MUTED = true;
    send_telegram_text("một");
    ScopedEnv no_token("TELEGRAM_BOT_TOKEN", std::nullopt);
    send_telegram_text("hai");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(lines().empty());
    ASSERT_EQ(notices().size(), 2u);
    for (const auto& notice : notices()) EXPECT_EQ(notice.delivery, Notice::Delivery::muted);
}

// A token without a chat, or a chat without a token, is not enough to send. Two texts per case
// show that the line is printed for each text and not just once.
TEST_F(TelegramDelivery, WithoutTokenOrChatEachTextPrintsTheNotConfiguredLine) {
    const struct {
        std::optional<std::string> token, chat;
    } cases[] = {{std::nullopt, kChat}, {kToken, std::nullopt}, {"", ""}};
    for (const auto& c : cases) {
        // These override the fixture's variables for one pass of the loop and end with it, so a
        // case does not inherit the settings of the one before.
        ScopedEnv token("TELEGRAM_BOT_TOKEN", c.token);
        ScopedEnv chat("TELEGRAM_CHAT_ID", c.chat);
        output->clear();
        send_telegram_text("một");
        send_telegram_text("hai");
        EXPECT_EQ(lines(), (std::vector<std::string>{kNotConfigured, kNotConfigured}));
    }
    EXPECT_TRUE(server.requests().empty());
    for (const auto& notice : notices()) EXPECT_EQ(notice.delivery, Notice::Delivery::not_configured);
}

TEST_F(TelegramDelivery, AFailedRequestPrintsItsReasonWithoutTheToken) {
    LocalHttpServer closed;
    // Starting and stopping a server gives a well-formed address where connections are refused,
    // since base() keeps the port after stop().
    closed.stop();
    // Without this the held answer would last the normal 10 seconds and break the 2 second limit
    // below. The override ends with the test; TelegramSettings expects to read 10 seconds again.
    const http_client::ScopedTimeout short_timeout(request_timeout, 300ms);
    // Takes the text after the last colon, because the scheme contains a colon too. The ftp case
    // then uses a port that is really listening, so only its scheme is wrong.
    const std::string port = server.base().substr(server.base().rfind(':') + 1);
    const struct {
        const char* name;
        std::string base;
        Answer answer;
    } cases[] = {
        {"connection refused", closed.base(), Answer::reply(200, "{}")},
        {"no answer within the timeout", server.base(), Answer::hold()},
        {"connection dropped in the answer", server.base(), Answer::drop()},
        {"not an http address", "ftp://127.0.0.1:" + port, Answer::reply(200, "{}")},
        {"a port out of range", "http://127.0.0.1:99999", Answer::reply(200, "{}")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv base("TELEGRAM_API_BASE", c.base);
        // Has an effect only in the hold and drop cases; the others fail before a request reaches
        // this server. The held request still occupies a server thread while the drop case is
        // served by another.
        server.answer(c.answer);
        output->clear();
        const auto start = std::chrono::steady_clock::now();
        send_telegram_text("Lệnh *XAUUSD*");
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_LT(elapsed, 2s) << "a failure never waits much past the timeout";
        if (c.answer.kind == Answer::Kind::hold) {
            // The bound lies 50 ms under the 300 ms timeout, so a timer that fires slightly early
            // passes, while a request that fails at once does not.
            EXPECT_GE(elapsed, 250ms) << "the request waited for its timeout";
        }

        const auto printed = lines();
        ASSERT_EQ(printed.size(), 1u);
        // rfind with position 0 tests for a prefix. The reason itself is not spelled out here; it
        // only has to be non-empty and equal to the notice's error.
        ASSERT_EQ(printed[0].rfind(kFailed, 0), 0u) << printed[0];
        const Notice notice = notices().back();
        EXPECT_EQ(notice.delivery, Notice::Delivery::failed);
        EXPECT_FALSE(notice.error.empty());
        EXPECT_EQ(printed[0], kFailed + notice.error);
    }
}

// Covers the plain token, its colon encoded in either letter case, and the secret alone. Two
// secrets side by side give two masks, hence six asterisks, and the bot's id without the secret is
// left as it is.
TEST(TelegramToken, EveryFormOfTheTokenIsTakenOutOfATextAndNothingElse) {
    ScopedEnv token("TELEGRAM_BOT_TOKEN", kToken);
    const struct {
        std::string text, expected;
    } cases[] = {
        {"POST https://api.telegram.org/bot" + kToken + "/sendMessage: 404", "POST https://api.telegram.org/bot***/sendMessage: 404"},
        {"bot1234567890%3A" + kSecret + " and bot1234567890%3a" + kSecret, "bot*** and bot***"},
        {"secret " + kSecret + kSecret + " alone", "secret ****** alone"},
        {"bot 1234567890 timed out after 10000 ms", "bot 1234567890 timed out after 10000 ms"},
    };
    for (const auto& c : cases) EXPECT_EQ(_without_token(c.text), c.expected);

    // A token with characters a URL must encode is taken out in its encoded forms as well.
    ScopedEnv odd("TELEGRAM_BOT_TOKEN", "42:ab cd/é");
    // The new token is masked without any reset, so the variable is read at the call. The three
    // matches are the token with uppercase escapes, the token with lowercase escapes and "+" for
    // the space, and the bare part after the colon.
    EXPECT_EQ(_without_token("bot42:ab%20cd%2F%C3%A9/x 42%3aab+cd%2f%c3%a9 ab cd/é"), "bot***/x *** ***");
}

TEST(TelegramSettings, TheBotApiAddressIsASettingWithThePublicApiAsDefault) {
    const struct {
        std::optional<std::string> value;
        std::string expected;
    } cases[] = {
        {std::nullopt, "https://api.telegram.org"},
        {"", "https://api.telegram.org"},
        {" \t", "https://api.telegram.org"},
        {" http://127.0.0.1:8081// ", "http://127.0.0.1:8081"},
        {"https://proxy.example/telegram", "https://proxy.example/telegram"},
    };
    // Surrounding whitespace and trailing slashes are removed, so "8081// " ends as "8081", and a
    // value of only whitespace gives the default. A path inside the address, such as "/telegram",
    // is kept.
    for (const auto& c : cases) {
        ScopedEnv base("TELEGRAM_API_BASE", c.value);
        EXPECT_EQ(TELEGRAM_API_BASE(), c.expected);
    }
    EXPECT_EQ(REQUEST_TIMEOUT_SECONDS, 10);
    EXPECT_EQ(request_timeout.get(), 10s);
}

TEST(TelegramMute, OnlyTelegramMutedZeroInTheEnvironmentLiftsTheMuteAtStart) {
    ScopedEnv weights("WEIGHTS_FILE_OVERRIDE", std::nullopt);  // also set by the module's initialisation
    const struct {
        std::optional<std::string> value;
        bool muted;
    } cases[] = {{std::nullopt, true}, {"", true}, {"1", true}, {"false", true}, {" 0", true}, {"00", true}, {"0", false}};
    for (const auto& c : cases) {
        ScopedEnv muted("TELEGRAM_MUTED", c.value);
        // Starting from muted shows that initialize_module() itself lifts the mute for "0". The
        // values " 0" and "00" stay muted, so the text is neither trimmed nor read as a number.
        TELEGRAM_MUTED = true;
        auto_signal_runner_scalp::initialize_module();
        EXPECT_EQ(TELEGRAM_MUTED.load(), c.muted) << c.value.value_or("(unset)");
    }
    // The last case leaves delivery on, and no fixture resets it here.
    TELEGRAM_MUTED = true;
}

// The manual expiry runs on a pool thread of the window; its text reaches the Bot API only after
// the trading lock is released, so a slow delivery never holds up the scan cycle.
TEST_F(TelegramDelivery, ManualExpiryDeliversItsTextAfterReleasingTheTradingLock) {
    using solvane::testing::kServerOffset;
    using solvane::testing::ScriptedPrices;
    // Declared first so that it is destroyed last, after the terminal and Restore. The account
    // folder below is taken from the current path.
    testing::TempWorkdir workdir;
    // Turns a minute of the scripted market into UTC by taking off the server offset, so the clock
    // and the prices follow the same time line.
    const auto at = [](int hhmm, int second) {
        return core::UtcTime{std::chrono::seconds{ScriptedPrices::minute(hhmm) - kServerOffset + second}};
    };
    auto clock = std::make_shared<core::ManualClock>(at(400, 2), std::chrono::hours{7});
    // Puts the replaced globals back in its destructor, so they are also restored when an ASSERT
    // leaves the test early. The setters return the object they replace, and the fields keep
    // those.
    struct Restore {
        std::shared_ptr<core::Clock> clock;
        std::shared_ptr<mt5::Terminal> terminal = nullptr;
        std::shared_ptr<process_control::ProcessControl> processes = nullptr;
        // Read when restore is built, before the path is overwritten below.
        std::string fallback = mt5_data::FALLBACK_TERMINAL_PATH;
        ~Restore() {
            auto_signal_runner_scalp::_force_scan_requested = false;
            mt5_trading::AUTO_TRADE_ENABLED = false;
            mt5_data::FALLBACK_TERMINAL_PATH = fallback;
            process_control::set_process_control(processes);
            mt5::set_terminal(terminal);
            core::set_clock(clock);
        }
    } restore{core::set_clock(clock)};
    sim::SimSettings settings;
    settings.account_folder = std::filesystem::current_path();
    auto terminal = std::make_shared<sim::SimTerminal>(ScriptedPrices(2652.0).market(), settings);
    restore.terminal = mt5::set_terminal(terminal);
    restore.processes = process_control::set_process_control(std::make_shared<sim::SimProcessControl>(terminal));
    mt5_data::FALLBACK_TERMINAL_PATH = sim::SIM_TERMINAL_EXECUTABLE;
    mt5_trading::AUTO_TRADE_ENABLED = true;
    // Comes after set_terminal(), so that the simulated terminal is the one in place when it runs.
    mt5::initialize();
    ASSERT_TRUE(real_order_manager::start_new_signal(solvane::testing::group_signal("BUY")).ok);
    clock->set_utc(at(401, 20));

    // Atomic because the hook counts on the server's thread while the test reads on its own.
    std::atomic<int> free_at_request{0}, held_at_request{0};
    // The hook runs before the answer goes out, while the sender is still waiting, so it probes
    // the lock at the moment of delivery. Trying from another thread matters: a thread must not
    // try a plain mutex it already holds. The counters are captured by reference, so no request
    // may arrive after the test body ends.
    server.on_request([&] {  // on the server's thread
        if (trading_lock::mutex().try_lock()) {
            trading_lock::mutex().unlock();
            ++free_at_request;
        } else {
            ++held_at_request;
        }
    });
    EXPECT_TRUE(auto_signal_runner_scalp::force_expire_pending_now());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].fields, form_of("⚠️ *XAUUSD* — Lệnh chờ (Limit) TP2 hủy nhé cả nhà."));
    EXPECT_EQ(free_at_request, 1);
    EXPECT_EQ(held_at_request, 0) << "the text was posted while the trading lock was held";
    ASSERT_EQ(notices().size(), 1u);
    // No answer was set, so the server gave its default reply with status 200, which counts as
    // sent.
    EXPECT_EQ(notices()[0].delivery, Notice::Delivery::sent);
}

// The signal text of the older signal shape.
core::Json buy_signal() {
    // The values exercise the two-decimal format: the integer 2650 becomes 2650.00, 2647.504
    // becomes 2647.50, and 2662.125, an exact tie in binary, becomes 2662.12. The message field
    // must not show up in the text for a BUY.
    return core::Json{{"signal", "BUY"},      {"entry_zone_low", 2649.5}, {"entry_zone_high", 2650},
                      {"buy_limit", 2649.75}, {"sell_limit", 2651.0},     {"sl", 2647.504},
                      {"tp1", 2656.0},        {"tp2", 2660.0},            {"tp3", 2662.125},
                      {"source", "OB M5"},    {"message", "không dùng"}};
}
// Builds numbered reasons from 1 up, so the expected texts show which were kept. The confidence is
// an integer on purpose of the format: 80 must be printed as 80.0%.
core::Json probability(int reasons) {
    core::Json p{{"buy_probability", 72.5}, {"sell_probability", 27.5}, {"confidence", 80}, {"reason", core::Json::array()}};
    for (int i = 1; i <= reasons; ++i) p["reason"].push_back("Lý do " + std::to_string(i));
    return p;
}

TEST(TelegramSignalText, ListsTheSignalOrOnlyTheWaitMessage) {
    EXPECT_EQ(format_signal_message(buy_signal(), probability(2)),
              "📊 *ZQ DA ZERORA V8 — XAUUSD*\n\n"
              "Tín hiệu: 🟢 *BUY*\n"
              "Xác suất BUY: 72.5%\n"
              "Xác suất SELL: 27.5%\n"
              "Độ tin cậy: 80.0%\n\n"
              "Vùng vào lệnh: `2649.50` – `2650.00`\n"
              "Giá Limit: `2649.75`\n"
              "SL: `2647.50`\n"
              "TP1: `2656.00`\n"
              "TP2: `2660.00`\n"
              "TP3: `2662.12`\n"
              "Nguồn vùng giá: OB M5\n\n"
              "*Lý do:*\n"
              "- Lý do 1\n"
              "- Lý do 2");

    // A SELL takes its limit price from sell_limit, 2651.00, and not from buy_limit. The erased
    // source and tp3 are shown as N/A, seven reasons are cut to six, and the asterisk in the
    // symbol is not escaped.
    core::Json sell = buy_signal();
    sell["signal"] = "SELL";
    sell.erase("source");
    sell.erase("tp3");
    EXPECT_EQ(format_signal_message(sell, probability(7), "XAU*USDm"),
              "📊 *ZQ DA ZERORA V8 — XAU*USDm*\n\n"
              "Tín hiệu: 🔴 *SELL*\n"
              "Xác suất BUY: 72.5%\n"
              "Xác suất SELL: 27.5%\n"
              "Độ tin cậy: 80.0%\n\n"
              "Vùng vào lệnh: `2649.50` – `2650.00`\n"
              "Giá Limit: `2651.00`\n"
              "SL: `2647.50`\n"
              "TP1: `2656.00`\n"
              "TP2: `2660.00`\n"
              "TP3: N/A\n"
              "Nguồn vùng giá: N/A\n\n"
              "*Lý do:*\n"
              "- Lý do 1\n- Lý do 2\n- Lý do 3\n- Lý do 4\n- Lý do 5\n- Lý do 6");

    // Has no price fields at all, so the WAIT text must be built without reading them. The
    // probabilities and reasons passed along are left out.
    const core::Json wait{{"signal", "WAIT"}, {"message", "Chưa có vùng giá đẹp — chờ thêm."}};
    EXPECT_EQ(format_signal_message(wait, probability(3)),
              "📊 *ZQ DA ZERORA V8 — XAUUSD*\n\nTín hiệu: *CHỜ (WAIT)*\nChưa có vùng giá đẹp — chờ thêm.");
}

TEST_F(TelegramDelivery, SignalSendReportsWhatTheBotApiAnswered) {
    LocalHttpServer closed;
    closed.stop();
    // Sent once with status 200 and once with 403. With 200 the body decides, and it is reported
    // as Telegram's error; with 403 the status decides, and the general failure line is printed.
    const std::string refused_ok = R"({"ok":false,"error_code":403,"description":"Forbidden: bot was kicked"})";
    const struct {
        const char* name;
        Answer answer;
        bool refused;  // the Bot API's address refuses connections
        bool result;
        std::vector<std::string> lines;  // a line that ends in "…" is a prefix
    } cases[] = {
        {"ok", Answer::reply(200, R"({"ok":true,"result":{"message_id":7}})"), false, true, {"✅ Đã gửi tín hiệu tới Telegram."}},
        {"not ok", Answer::reply(200, refused_ok), false, false, {"❌ Telegram trả về lỗi: " + refused_ok}},
        {"not JSON", Answer::reply(200, "<html>bot " + kToken + "</html>", "text/html"), false, false,
         {"❌ Telegram trả về lỗi: <html>bot ***</html>"}},
        {"error status", Answer::reply(403, refused_ok), false, false, {kFailed + "HTTP 403: " + refused_ok}},
        {"refused", Answer::reply(200, "{}"), true, false, {kFailed + "…"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv base("TELEGRAM_API_BASE", c.refused ? closed.base() : server.base());
        server.answer(c.answer);
        output->clear();
        EXPECT_EQ(send_telegram_signal(buy_signal(), probability(1), "XAUUSDm"), c.result);
        const auto printed = lines();
        ASSERT_EQ(printed.size(), c.lines.size());
        for (std::size_t i = 0; i < printed.size(); ++i) {
            const std::string& want = c.lines[i];
            if (want.ends_with("…")) {
                // The ellipsis takes three bytes in UTF-8, so cutting three from the end leaves
                // the prefix to compare.
                EXPECT_EQ(printed[i].rfind(want.substr(0, want.size() - 3), 0), 0u) << printed[i];
            } else {
                EXPECT_EQ(printed[i], want);
            }
        }
    }
    const auto requests = server.requests();
    // Five cases ran, but the refused one never reached this server.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, "/bot" + kToken + "/sendMessage");
    EXPECT_EQ(requests[0].fields, form_of(format_signal_message(buy_signal(), probability(1), "XAUUSDm")));

    output->clear();
    ScopedEnv no_chat("TELEGRAM_CHAT_ID", std::nullopt);
    EXPECT_FALSE(send_telegram_signal(buy_signal(), probability(1)));
    EXPECT_EQ(lines(), (std::vector<std::string>{"⚠️  Chưa cấu hình TELEGRAM_BOT_TOKEN / TELEGRAM_CHAT_ID (biến môi trường).",
                                                 CONFIGURATION_NOTE}));
    // Still the four from the loop: with no chat set, the function returns false before it posts
    // anything.
    EXPECT_EQ(server.requests().size(), 4u);
}

}  // namespace
}  // namespace solvane::telegram_sender
