#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "core/clock.h"
#include "core/files.h"
#include "core/print.h"
#include "support/portable.h"

namespace solvane::core {
namespace {

// 02:00 UTC plus the seven-hour offset gives 09:00 local time. The 13.5 seconds slept show as 13
// in both checks, because the text and the epoch value hold whole seconds.
TEST(Clock, ManualClockSleepAdvancesBothClocks) {
    auto manual = std::make_shared<ManualClock>(make_utc(2026, 12, 14, 2, 0, 0), std::chrono::hours{7});
    ScopedClock scoped(manual);
    sleep_for(13.5);
    EXPECT_EQ(iso_seconds(now_local()), "2026-12-14T09:00:13");
    EXPECT_EQ(epoch_seconds(now_utc()), epoch_seconds(make_utc(2026, 12, 14, 2, 0, 13)));
    EXPECT_EQ(manual->sleeps(), (std::vector<double>{13.5}));
    // Not kept: the clock still moves, nothing more is remembered.
    manual->keep_sleeps(false);
    // The half second from the first sleep still counts: 13.5 + 2 + 3 = 18.5, shown as :18. The
    // total stays at 13.5, so it too leaves out sleeps made while keeping is off.
    sleep_for(2);
    sleep_for(3);
    EXPECT_EQ(iso_seconds(now_local()), "2026-12-14T09:00:18");
    EXPECT_EQ(manual->sleeps(), (std::vector<double>{13.5}));
    EXPECT_EQ(manual->slept_total(), 13.5);
}

// Weekdays run from 0 for Monday to 6 for Sunday, and the last second of a Saturday still gives 5.
TEST(Clock, WeekdaysAndIsoTexts) {
    EXPECT_EQ(weekday(make_local(2026, 12, 14)), 0);  // Monday
    EXPECT_EQ(weekday(make_local(2026, 12, 19, 23, 59, 59)), 5);
    EXPECT_EQ(weekday(make_local(2026, 12, 20)), 6);
    const auto parsed = parse_iso("2026-12-15T08:30:05");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(iso_seconds(*parsed), "2026-12-15T08:30:05");
    EXPECT_TRUE(parse_iso("2026-12-15 08:30:05.250"));
    // Rejected in turn: empty text, words, month 13, missing seconds and a zone suffix. A space
    // instead of the T and a fraction of a second are accepted above.
    for (const char* bad : {"", "yesterday", "2026-13-01T00:00:00", "2026-12-15T08:30", "2026-12-15T08:30:05Z"})
        EXPECT_FALSE(parse_iso(bad)) << bad;
    EXPECT_EQ(format_time(make_local(2026, 1, 2, 3, 4, 5), "[%H:%M:%S] %d/%m/%Y"), "[03:04:05] 02/01/2026");
}

// The process id in the folder's name keeps test processes running at the same time out of each
// other's files.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("solvane_files_" + std::to_string(testing::process_id()));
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
    // One entry left means that neither rewrite left its temporary file beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
    EXPECT_FALSE(read_file(dir_ / "missing.json"));
    // A missing parent folder is an error for the writer, whereas a missing file merely gives the
    // reader an empty result.
    EXPECT_THROW(write_file_atomic(dir_ / "no_such_dir" / "x.json", "{}"), std::runtime_error);
}

// Without durable writes a rewrite with the very same bytes leaves the file as it is (same inode);
// any other content, even one byte longer or shorter, replaces it. Durable writes always replace.
TEST_F(FilesTest, WithoutDurableWritesTheSameBytesAreNotWrittenAgain) {
    const auto path = dir_ / "state.json";
    // Tells a replaced file from an untouched one, which the content alone cannot do when the
    // bytes are equal. Zero is refused, since two zeros would compare as the same file.
    const auto inode = [&] {
        const auto identity = testing::file_identity(path);
        EXPECT_NE(identity, 0u);
        return identity;
    };
    // The switch is global, so the destructor turns it on again even if the test leaves early by
    // an exception; later tests would otherwise run without durable writes.
    struct Restore {
        ~Restore() { DURABLE_WRITES = true; }
    } restore;
    DURABLE_WRITES = false;
    write_file_atomic(path, "{\"a\": 1}");
    const auto first = inode();
    write_file_atomic(path, "{\"a\": 1}");
    EXPECT_EQ(inode(), first);
    // Against the 8 bytes on disk, the first text has equal length but another digit, the next has
    // 9 bytes and the last 7. Each is compared with the file its predecessor left.
    for (const char* next : {"{\"a\": 2}", "{\"a\": 1} ", "{\"a\": 1"}) {
        const auto before = inode();
        write_file_atomic(path, next);
        EXPECT_EQ(read_file(path), next);
        EXPECT_NE(inode(), before) << next;
    }
    DURABLE_WRITES = true;
    const auto before = inode();
    // The same bytes as the loop's last write, so a new identity can come only from the durable
    // mode.
    write_file_atomic(path, "{\"a\": 1");
    EXPECT_NE(inode(), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(FilesTest, OnlyRegularFilesAreReadAndOnlyUpToTheirLimit) {
#ifndef _WIN32
    const auto fifo = dir_ / "pipe.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
#endif
    std::filesystem::create_directory(dir_ / "folder.json");
    // With 2000 bytes, a limit of 1024 refuses the file and a limit of exactly 2000 reads it: the
    // limit itself is allowed.
    write_file_atomic(dir_ / "big.json", std::string(2000, 'x'));
    write_file_atomic(dir_ / "small.json", "{}");
    const struct {
        std::filesystem::path path;
        std::uintmax_t limit;
        std::string message;  // empty: read
    } cases[] = {
#ifndef _WIN32  // Windows has neither named pipes in a folder nor /dev
        {fifo, MAX_FILE_BYTES, "cannot read " + fifo.string() + ": it is a named pipe, not a regular file"},
        {"/dev/zero", MAX_FILE_BYTES, "cannot read /dev/zero: it is a character device, not a regular file"},
#endif
        {dir_ / "folder.json", MAX_FILE_BYTES,
         "cannot read " + (dir_ / "folder.json").string() + ": it is a directory, not a regular file"},
        {dir_ / "big.json", 1024,
         "cannot read " + (dir_ / "big.json").string() + ": it is larger than the limit of 1 KiB for this file"},
        {dir_ / "big.json", 2000, ""},
        {dir_ / "small.json", MAX_STATE_FILE_BYTES, ""},
    };
    // Both outcomes are checked in each case: a read that should have failed trips on the
    // non-empty message, and an unexpected error trips because its text differs from the empty
    // one.
    for (const auto& c : cases) {
        try {
            const auto text = read_file(c.path, c.limit);  // never waits for a writer
            EXPECT_TRUE(c.message.empty()) << c.path << " was read";
            EXPECT_TRUE(text.has_value());
        } catch (const ReadError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    EXPECT_EQ(size_text(256 * MiB), "256 MiB");
}

TEST_F(FilesTest, AStartRemovesTheTemporaryFilesOfKilledWritersOnly) {
    // A process that has ended: its temporary files can only be left over.
    const std::string dead = std::to_string(testing::ended_process_id());
    // The running test's own id stands for a live writer, whose temporary file must survive.
    const std::string alive = std::to_string(testing::process_id());
    const std::vector<std::string> names = {
        ".mt5_restart_state.json.tmp" + dead + "_0",  // left by a kill
        ".real_order_group.json.tmp" + dead + "_17",  // left by a kill
        ".loss_cooldown.json.tmp" + alive + "_3",     // a write of this process, still under way
        ".notes.tmp",                                 // not of this naming
        "mt5_restart_state.json.tmp" + dead + "_0",   // not hidden: not of this naming
        ".x.tmp" + dead + "_",                        // no counter
        "mt5_restart_state.json",
    };
    for (const auto& name : names) write_file_atomic(dir_ / name, "{}");
    auto removed = remove_stale_temporary_files(dir_);
    // Directory order is unspecified, so the result is sorted before it is compared; names[0]
    // sorts before names[1].
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{names[0], names[1]}));
    // Relies on the two removable names coming first in the list; keep them there when adding
    // cases.
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(std::filesystem::exists(dir_ / names[i]), i >= 2) << names[i];
}

TEST_F(FilesTest, ConcurrentAppendsKeepWholeLines) {
    // Windows appends atomically to a file opened for appending only; Wine does not between threads.
    if (testing::running_under_wine()) GTEST_SKIP() << "Wine's appends are not atomic between threads (runs on a real Windows)";
    const auto path = dir_ / "log.jsonl";
    // Each thread repeats its own letter, so a line mixing both letters would expose interleaved
    // appends. The order of the two threads' lines is left open.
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
    // Two writers with 200 lines each; a lost line or a stray line break would change the count.
    EXPECT_EQ(lines, 400u);
}

// The byte FF cannot occur in UTF-8, and E1 BA begins a three-byte character. Each damaged spot
// becomes one replacement character, and the line break after the cut one still ends the line.
TEST(PrintSeam, DamagedUtf8IsPrintedWithReplacementCharacters) {
    auto sink = std::make_shared<CaptureSink>();
    ScopedPrintSink scoped(sink);
    print("Tệp \"w\xFF.json\" không đọc được");
    print_raw("cắt\xE1\xBA\n");  // a character cut short
    EXPECT_EQ(sink->lines(), (std::vector<std::string>{"Tệp \"w�.json\" không đọc được", "cắt�"}));
}

TEST(PrintSeam, AFailedWriteToStandardOutputIsRemembered) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no device that is always full (/dev/full) to point standard output at";
#else
    // Standard output pointed at a full disk for one write, then put back.
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ::dup2(full, 1);
    StdoutSink().write("lost line\n");
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(full);
    ::close(saved);
    // The failed write leaves the stream's error flag set, which would outlast the restored
    // descriptor. The check comes after the restore, so a failure report reaches the real output.
    std::clearerr(stdout);
    EXPECT_EQ(StdoutSink::first_error(), ENOSPC);
#endif
}

// Raw pieces are joined until a line break arrives, so "part" and "ial" count as one line, while
// print ends its line itself.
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
