#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/clock.h"
#include "core/files.h"
#include "core/print.h"

namespace solvane::core {
namespace {

TEST(Clock, ManualClockSleepAdvancesBothClocks) {
    auto manual = std::make_shared<ManualClock>(make_utc(2026, 12, 14, 2, 0, 0), std::chrono::hours{7});
    ScopedClock scoped(manual);
    sleep_for(13.5);
    EXPECT_EQ(iso_seconds(now_local()), "2026-12-14T09:00:13");
    EXPECT_EQ(epoch_seconds(now_utc()), epoch_seconds(make_utc(2026, 12, 14, 2, 0, 13)));
    EXPECT_EQ(manual->sleeps(), (std::vector<double>{13.5}));
}

TEST(Clock, WeekdaysAndIsoTexts) {
    EXPECT_EQ(weekday(make_local(2026, 12, 14)), 0);  // Monday
    EXPECT_EQ(weekday(make_local(2026, 12, 19, 23, 59, 59)), 5);
    EXPECT_EQ(weekday(make_local(2026, 12, 20)), 6);
    const auto parsed = parse_iso("2026-12-15T08:30:05");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(iso_seconds(*parsed), "2026-12-15T08:30:05");
    EXPECT_TRUE(parse_iso("2026-12-15 08:30:05.250"));
    for (const char* bad : {"", "yesterday", "2026-13-01T00:00:00", "2026-12-15T08:30", "2026-12-15T08:30:05Z"})
        EXPECT_FALSE(parse_iso(bad)) << bad;
    EXPECT_EQ(format_time(make_local(2026, 1, 2, 3, 4, 5), "[%H:%M:%S] %d/%m/%Y"), "[03:04:05] 02/01/2026");
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("solvane_files_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(FilesTest, AtomicRewriteReplacesWholeAndLeavesNoTemporary) {
    const auto path = dir_ / "state.json";
    write_file_atomic(path, "{\"a\": 1}");
    write_file_atomic(path, "{}");
    EXPECT_EQ(read_file(path), "{}");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
    EXPECT_FALSE(read_file(dir_ / "missing.json"));
    EXPECT_THROW(write_file_atomic(dir_ / "no_such_dir" / "x.json", "{}"), std::runtime_error);
}

TEST_F(FilesTest, ConcurrentAppendsKeepWholeLines) {
    const auto path = dir_ / "log.jsonl";
    auto writer = [&](char c) {
        for (int i = 0; i < 200; ++i) append_line(path, std::string(300, c));
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    const auto text = read_file(path).value();
    std::size_t lines = 0, start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        const auto line = text.substr(start, i - start);
        EXPECT_TRUE(line == std::string(300, 'a') || line == std::string(300, 'b'));
        ++lines;
        start = i + 1;
    }
    EXPECT_EQ(lines, 400u);
}

TEST(PrintSeam, CapturesWholeLines) {
    auto sink = std::make_shared<CaptureSink>();
    ScopedPrintSink scoped(sink);
    print("Không kết nối được MT5.");
    print_raw("part");
    print_raw("ial\n");
    EXPECT_EQ(sink->lines(), (std::vector<std::string>{"Không kết nối được MT5.", "partial"}));
}

}  // namespace
}  // namespace solvane::core
