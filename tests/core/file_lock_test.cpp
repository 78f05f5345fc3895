// The lock that keeps a second window out of a working folder: one holder at a time, within one
// process as between processes, and free again as soon as its holder is gone, however it went.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <memory>

#include "core/file_lock.h"
#include "support/environment.h"

namespace solvane::core {
namespace {

TEST(FileLock, OneHolderAtATimeAndFreeOnceReleased) {
    testing::TempWorkdir workdir;
    const auto path = workdir.path() / "held.lock";
    auto first = std::make_unique<FileLock>(path);
    EXPECT_THROW(FileLock second(path), LockHeld);
    EXPECT_THROW(FileLock third(path), LockHeld);  // a refusal leaves nothing behind that holds it
    first.reset();
    EXPECT_NO_THROW(FileLock again(path));
    EXPECT_TRUE(std::filesystem::exists(path));  // the file stays; only its lock counts
}

TEST(FileLock, AFolderThatCannotBeUsedIsNamed) {
    testing::TempWorkdir workdir;
    const auto path = workdir.path() / "missing folder" / "held.lock";
    try {
        FileLock lock(path);
        FAIL() << "locked a file in a missing folder";
    } catch (const LockHeld&) {
        FAIL() << "a missing folder is not a held lock";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("cannot open " + path.string() + ": ", 0), 0u) << e.what();
    }
}

#ifndef _WIN32
TEST(FileLock, AKilledHolderLeavesItFree) {
    testing::TempWorkdir workdir;
    const auto path = workdir.path() / "held.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileLock lock(path);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_THROW(FileLock taken(path), LockHeld);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_NO_THROW(FileLock mine(path));
}
#endif

}  // namespace
}  // namespace solvane::core
