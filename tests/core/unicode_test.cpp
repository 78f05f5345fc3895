// Vietnamese letters in paths, arguments and console output: the same on Windows as on Linux.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <set>
#include <string>

#include "core/console.h"
#include "core/files.h"
#include "core/text.h"
#include "support/portable.h"

namespace solvane::core {
namespace {

constexpr const char* kFolder = "Nguyễn Văn A";
constexpr const char* kHistory = "lịch sử 🚀.csv";

TEST(Utf8Paths, TextBecomesThePathOfTheSameLettersAndBack) {
    const std::string text = std::string(kFolder) + "/" + kHistory;
    const auto path = path_from_utf8(text);
    EXPECT_EQ(path.string(), text);
    EXPECT_EQ(path.filename().string(), kHistory);
    EXPECT_EQ(path.parent_path().string(), kFolder);
#ifdef _WIN32
    // The system sees the letters, not the bytes: "ễ" is one UTF-16 unit, the emoji two.
    EXPECT_EQ(path.wstring(), L"Nguyễn Văn A/lịch sử 🚀.csv");
    // Damaged text still names a path (U+FFFD in place of the damage) instead of throwing.
    EXPECT_EQ(path_from_utf8("a\xFF" "b.csv").string(), std::string("a").append(REPLACEMENT_CHARACTER).append("b.csv"));
#else
    // A Linux name is bytes: kept as they are.
    EXPECT_EQ(path_from_utf8("a\xFF" "b.csv").string(), "a\xFF" "b.csv");
#endif
}

class Utf8FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() / ("solvane_unicode_" + std::to_string(testing::process_id()));
        dir_ = root_ / path_from_utf8(kFolder);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) out.insert(entry.path().filename().string());
        return out;
    }
    std::filesystem::path root_, dir_;
};

// Every way the program writes, reads and sets aside a file keeps the letters of its name.
TEST_F(Utf8FilesTest, FilesNamedInVietnameseAreWrittenReadAndSetAsideUnderTheirOwnNames) {
    const auto file = dir_ / path_from_utf8(kHistory);
    write_file_atomic(file, "time,open\n");
    append_whole_line(file, "2026-03-02 01:00:00,2650.00");
    EXPECT_EQ(read_file(file), "time,open\n2026-03-02 01:00:00,2650.00\n");
    EXPECT_TRUE(file_stamp(file).exists);
    EXPECT_EQ(names(), (std::set<std::string>{kHistory}));

    const auto aside = set_aside_damaged(file);
    EXPECT_EQ(aside.parent_path(), dir_);
    EXPECT_EQ(aside.filename().string().rfind(std::string(kHistory) + ".damaged-", 0), 0u) << aside.string();
    EXPECT_EQ(names(), (std::set<std::string>{aside.filename().string()}));
    EXPECT_FALSE(read_file(file));

    // A fault names the file in UTF-8, as on Linux.
    const auto folder_as_file = dir_ / path_from_utf8("thư mục");
    std::filesystem::create_directory(folder_as_file);
    try {
        read_file(folder_as_file);
        ADD_FAILURE() << "a folder was read as a file";
    } catch (const ReadError& e) {
        EXPECT_NE(std::string(e.what()).find("Nguyễn Văn A"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("thư mục"), std::string::npos) << e.what();
    }
}

std::u16string fed_in_pieces(std::string_view bytes, std::size_t piece) {
    Utf16Pieces pieces;
    std::u16string out;
    for (std::size_t at = 0; at < bytes.size(); at += piece) out += pieces.feed(bytes.substr(at, piece));
    return out + pieces.finish();
}

// The console's wide write gets whole characters however the C library cuts the bytes (one at a
// time, at any boundary), and damage as U+FFFD.
TEST(Utf16Pieces, WholeCharactersWhateverTheCuts) {
    const struct {
        std::string bytes;
        std::u16string text;
    } cases[] = {
        {"Tín hiệu — Bắt đầu", u"Tín hiệu — Bắt đầu"},
        {"🚀 Nguyễn ⚠️\n", u"🚀 Nguyễn ⚠️\n"},
        {"a\xFF" "b", u"a\uFFFDb"},
        {"\xE1\xBB" "x", u"\uFFFDx"},   // a character cut short, then another
        {"done \xF0\x9F\x9A", u"done \uFFFD"},  // never completed
    };
    for (const auto& c : cases) {
        for (std::size_t piece = 1; piece <= c.bytes.size(); ++piece)
            EXPECT_EQ(fed_in_pieces(c.bytes, piece), c.text) << c.bytes << " in pieces of " << piece;
    }
    // Nothing waits once a character is whole.
    Utf16Pieces pieces;
    EXPECT_EQ(pieces.feed("\xE1\xBB"), u"");
    EXPECT_EQ(pieces.feed("\x85"), u"ễ");
    EXPECT_EQ(pieces.finish(), u"");
}

#ifdef _WIN32

// Every executable's manifest asks for UTF-8 as its code page; this test program has it too.
TEST(WindowsUnicode, TheProgramRunsWithUtf8AsItsCodePage) { EXPECT_EQ(::GetACP(), static_cast<UINT>(CP_UTF8)); }

// Where the system ignores the manifest, the arguments come from the wide command line: split as the
// system splits it, every letter kept.
TEST(WindowsUnicode, ArgumentsFromTheWideCommandLine) {
    EXPECT_EQ(arguments_from_command_line(
                  L"\"C:\\Program Files\\Solvane\\solvane-replay.exe\" --m1 \"Nguyễn Văn A\\lịch sử.csv\" --every 5 a\\\"b"),
              (std::vector<std::string>{"C:\\Program Files\\Solvane\\solvane-replay.exe", "--m1",
                                        "Nguyễn Văn A\\lịch sử.csv", "--every", "5", "a\"b"}));
}

#endif

}  // namespace
}  // namespace solvane::core
