#include "records/disclaimer.h"

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>

#include "core/clock.h"
#include "support/environment.h"

namespace solvane::disclaimer {
namespace {

std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_all(const char* path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

class ConsentLog : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<core::ManualClock>(core::make_utc(2026, 1, 5, 2, 30, 0), std::chrono::hours{7});
        previous_ = core::set_clock(clock);
    }
    void TearDown() override { core::set_clock(previous_); }

    testing::TempWorkdir workdir;
    std::shared_ptr<core::ManualClock> clock;

private:
    std::shared_ptr<core::Clock> previous_;
};

TEST(DisclaimerText, IsTheTwentyEightLinesWhoseDigestEveryRecordCarries) {
    int lines = 1;
    for (char c : DISCLAIMER_TEXT) lines += c == '\n';
    EXPECT_EQ(lines, 28);
    EXPECT_NE(DISCLAIMER_TEXT.back(), '\n');
    EXPECT_TRUE(DISCLAIMER_TEXT.starts_with("MIỄN TRỪ TRÁCH NHIỆM — VUI LÒNG ĐỌC KỸ TRƯỚC KHI TIẾP TỤC\n\n"));
    // The SHA-256 of the exact wording, computed outside the program: one changed byte changes it.
    EXPECT_EQ(_text_hash(), "23c764c3c4a56e8b");
}

TEST_F(ConsentLog, EachAcceptanceAppendsOneLineAndTheNewestIsRead) {
    EXPECT_FALSE(get_last_consent());
    const ConsentRecord first = record_consent();
    EXPECT_EQ(first.accepted_at, "2026-01-05T09:30:00");  // the machine's local clock, whole seconds
    EXPECT_EQ(first.disclaimer_hash, "23c764c3c4a56e8b");
    EXPECT_EQ(first.computer_name, computer_name());
    clock->advance(61.75);
    record_consent();
    clock->advance(3600);
    const ConsentRecord third = record_consent();

    const std::string text = read_all(CONSENT_LOG_FILE);
    EXPECT_EQ(text, to_line(first) + "\n" + R"({"accepted_at": "2026-01-05T09:31:01", "computer_name": ")" +
                        first.computer_name + R"(", "disclaimer_hash": "23c764c3c4a56e8b"})" + "\n" + to_line(third) + "\n");
    const auto last = get_last_consent();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->accepted_at, "2026-01-05T10:31:01");
}

TEST_F(ConsentLog, ReadingPassesOverBlankAndDamagedLinesAndKeepsThem) {
    const std::string damaged =
        "\n"
        R"({"accepted_at": "2026-01-05T09:30:00", "computer_name": "Máy-Trạm", "disclaimer_hash": "23c764c3c4a56e8b"})"
        "\n   \n"
        "{\"accepted_at\": \"2026-01-0\n"  // a write cut short
        "[1, 2]\n"
        "\t\n";
    write_all(CONSENT_LOG_FILE, damaged);
    auto last = get_last_consent();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->accepted_at, "2026-01-05T09:30:00");
    EXPECT_EQ(last->computer_name, "Máy-Trạm");

    // A log ending in a cut-short line: the next acceptance starts on a line of its own.
    write_all(CONSENT_LOG_FILE, damaged + "{\"accepted_at\": \"20");
    const ConsentRecord added = record_consent();
    EXPECT_EQ(read_all(CONSENT_LOG_FILE), damaged + "{\"accepted_at\": \"20\n" + to_line(added) + "\n");
    EXPECT_EQ(get_last_consent()->accepted_at, added.accepted_at);
}

TEST_F(ConsentLog, ARecordWithoutItsTimeOrWithAnotherTypeIsStillTheNewest) {
    write_all(CONSENT_LOG_FILE, "{\"accepted_at\": \"x\"}\n{\"computer_name\": \"pc\"}\n");
    auto last = get_last_consent();
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->accepted_at);
    write_all(CONSENT_LOG_FILE, "{\"accepted_at\": 20260105}\n");
    EXPECT_EQ(get_last_consent()->accepted_at, "20260105");
}

TEST_F(ConsentLog, VietnameseTextIsWrittenUnescaped) {
    ConsentRecord record{"2026-01-05T09:30:00", "Máy-Trạm-Hà-Nội", "23c764c3c4a56e8b"};
    EXPECT_EQ(to_line(record),
              R"({"accepted_at": "2026-01-05T09:30:00", "computer_name": "Máy-Trạm-Hà-Nội", "disclaimer_hash": "23c764c3c4a56e8b"})");
}

TEST_F(ConsentLog, ALogThatCannotBeWrittenRefusesTheRecordAndSaysWhy) {
    // A folder in the log's place: no account, not even the superuser's, can append to it.
    std::filesystem::create_directory(CONSENT_LOG_FILE);
    try {
        record_consent();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("consent_log.jsonl"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(get_last_consent());
}

}  // namespace
}  // namespace solvane::disclaimer
