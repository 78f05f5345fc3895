// The folder the window works in: the one it was started in when it can be written, the user's
// data folder otherwise where there is one, a refusal naming the folder and the fix where there is
// none; the default weights copied into a folder without any; one window per folder.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "app/working_folder.h"
#include "core/file_lock.h"
#include "core/files.h"
#include "support/environment.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;
using working_folder::settle;

// Folders a test declares unwritable, with the reason the system would give.
struct Unwritable {
    // Each key is matched as a whole path, so declaring a folder says nothing about its parents or
    // children.
    std::map<fs::path, std::string> folders;
    // A declared folder answers with its reason even when the disk would accept writes; others go
    // to the real probe. With only the start folder listed, the data folder still has to pass a
    // true check.
    std::optional<std::string> operator()(const fs::path& folder) const {
        const auto found = folders.find(folder);
        if (found != folders.end()) return found->second;
        return working_folder::why_not_writable(folder);
    }
};

// Googletest builds a new fixture for each test, so a folder made or locked in one test is not
// carried into the next through these paths.
class WorkingFolder : public ::testing::Test {
protected:
    // The accented name goes through path_from_utf8 because a narrow string given to fs::path on
    // Windows is read in the system's code page, not as UTF-8.
    fs::path started() const { return workdir.path() / core::path_from_utf8("Chương trình"); }
    // A data folder named as a Vietnamese user's is, not made yet.
    fs::path data() const {
        return workdir.path() / core::path_from_utf8("Nguyễn Văn A") / "AppData" / "Local" / "Solvane";
    }
    // Only the start folder is made. The data folder stays missing so that a test can tell whether
    // the code under test created it.
    void SetUp() override { fs::create_directories(started()); }
    testing::TempWorkdir workdir;
};

TEST_F(WorkingFolder, AWritableStartFolderIsKept) {
    const auto settled = settle(started(), data());
    EXPECT_EQ(settled.folder, started());
    EXPECT_FALSE(settled.note);
    // Settling on the start folder must not create the fallback as a side effect.
    EXPECT_FALSE(fs::exists(data()));
    EXPECT_TRUE(fs::is_empty(started()));  // the probe leaves nothing behind
}

TEST_F(WorkingFolder, AStartFolderThatCannotBeWrittenFallsBackToTheDataFolderMadeForIt) {
    const Unwritable check{{{started(), "Permission denied"}}};
    const auto settled = settle(started(), data(), check);
    EXPECT_EQ(settled.folder, data());
    ASSERT_TRUE(fs::is_directory(data()));
    // An assertion that stops the test, since the next check dereferences the optional.
    ASSERT_TRUE(settled.note);
    EXPECT_EQ(*settled.note, "working in " + data().string() + ": the folder it was started in, " +
                                 started().string() + ", cannot be written (Permission denied)");
}

TEST_F(WorkingFolder, WithoutAFolderToFallBackToTheStartIsRefusedWithThePathAndTheFix) {
    struct Case {
        const char* name;
        fs::path fallback;
        Unwritable check;
        // Fragments that must each appear somewhere in the message; the text between them is left
        // free.
        std::vector<std::string> said;
    };
    // An empty fallback path stands for a system without a data folder. In the second case both
    // folders are declared unwritable, so the message has to carry both reasons.
    const std::vector<Case> cases = {
        {"no data folder (Linux)", {}, {{{started(), "Read-only file system"}}},
         {"cannot write to the working folder " + started().string() + " (Read-only file system). ",
          "Start it from a folder you can write to"}},
        {"the data folder cannot be written either", data(), {{{started(), "Permission denied"}, {data(), "Disk quota exceeded"}}},
         {"cannot write to the working folder " + started().string() + " (Permission denied) nor to your data folder " +
              data().string() + " (Disk quota exceeded). ",
          "Make sure you can write to " + data().string()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            settle(started(), c.fallback, c.check);
            // Reached only when settle returns instead of throwing, which would otherwise let the
            // case pass unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            for (const auto& text : c.said) EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
        }
    }
}

TEST_F(WorkingFolder, TheDataFolderAskedForByNameIsMadeOrRefusedWithTheReason) {
    const auto settled = working_folder::settle_in_user_data(data());
    EXPECT_EQ(settled.folder, data());
    EXPECT_TRUE(fs::is_directory(data()));
    // The data folder was asked for here, so unlike settle's fallback there is nothing to report.
    EXPECT_FALSE(settled.note);

    const std::vector<std::pair<fs::path, std::string>> refused = {
        {fs::path{}, "--user-data: this system has no user data folder (%LOCALAPPDATA% is not set)"},
        {data(), "cannot write to your data folder " + data().string() + " (Permission denied). "},
    };
    // The data folder exists by now from the call above, so its refusal comes from this declared
    // reason alone.
    const Unwritable check{{{data(), "Permission denied"}}};
    for (const auto& [folder, said] : refused) {
        try {
            working_folder::settle_in_user_data(folder, check);
            ADD_FAILURE() << "accepted " << folder;
        } catch (const std::runtime_error& e) {
            // rfind with position 0 can match only at the start: it gives 0 when the message
            // begins with the text and npos otherwise.
            EXPECT_EQ(std::string(e.what()).rfind(said, 0), 0u) << e.what();
        }
    }
}

TEST_F(WorkingFolder, TheProbeGivesTheSystemsReason) {
    // An empty result means writable; a value is the reason it is not.
    EXPECT_FALSE(working_folder::why_not_writable(started()));
    EXPECT_TRUE(working_folder::why_not_writable(workdir.path() / "missing"));
#ifndef _WIN32
    // A folder nobody can write to, not even the superuser.
    EXPECT_TRUE(working_folder::why_not_writable("/proc"));
#endif
}

TEST_F(WorkingFolder, AFolderWithoutWeightsGetsTheDefaultCopyAndAnExistingFileIsKept) {
    const fs::path program = workdir.path() / core::path_from_utf8("Cài đặt");
    fs::create_directories(program / "config");
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // copy is made. Binary mode keeps the newline one byte on Windows.
    std::ofstream(program / "config" / "weights_scalp.json", std::ios::binary) << "{\"trend\": {\"H1\": 20}}\n";

    // The source sits under config, but the copy lands directly in the working folder.
    const auto copied = working_folder::provide_default_weights(started(), program);
    ASSERT_TRUE(copied);
    EXPECT_NE(copied->find("copied to " + (started() / "weights_scalp.json").string()), std::string::npos) << *copied;
    EXPECT_EQ(core::read_file(started() / "weights_scalp.json"), "{\"trend\": {\"H1\": 20}}\n");

    // Opening the stream truncates the copied file, so its content now differs from the default
    // and an overwrite would show.
    std::ofstream(started() / "weights_scalp.json", std::ios::binary) << "{}";  // the user's own
    EXPECT_FALSE(working_folder::provide_default_weights(started(), program));
    EXPECT_EQ(core::read_file(started() / "weights_scalp.json"), "{}");

    const fs::path empty = workdir.path() / "empty";
    fs::create_directories(empty);
    // With no default to copy, the call returns nothing and must not leave an empty weights file
    // behind.
    EXPECT_FALSE(working_folder::provide_default_weights(empty, workdir.path() / "no program here"));
    EXPECT_FALSE(fs::exists(empty / "weights_scalp.json"));
}

TEST_F(WorkingFolder, ASecondWindowInTheSameFolderIsRefusedUntilTheFirstHasGone) {
    // The lock lasts as long as this object, so it has to be kept in a variable while the second
    // attempt runs.
    auto first = working_folder::take_window_lock(started());
    try {
        working_folder::take_window_lock(started());
        ADD_FAILURE() << "a second window was let in";
    } catch (const core::LockHeld& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Solvane is already running in " + started().string() + ": ", 0), 0u)
            << e.what();
    }
    // The returned lock is discarded at once; only the taking is tested.
    EXPECT_NO_THROW(working_folder::take_window_lock(workdir.path()));  // another folder is another account's
    // Releasing the first lock is what lets the same folder be taken again below.
    first.reset();
    EXPECT_NO_THROW(working_folder::take_window_lock(started()));
}

}  // namespace
}  // namespace solvane
