// The optimizer's few calls that differ between Linux and Windows: the lock on its folder, this
// program's own path, and worker processes started and waited for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace solvane::optimize {

// An exclusive lock on DIR/.lock, held while this object lives. On Linux the worker processes
// started afterwards hold it too, so that a killed optimizer's workers still keep a second one
// out until they end.
class FolderLock {
public:
    // Throws std::runtime_error when another process holds the lock or it cannot be taken.
    explicit FolderLock(const std::filesystem::path& dir);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    std::intptr_t handle_ = -1;
};

std::filesystem::path own_executable(const char* argv0);

// True once SIGINT, SIGTERM or SIGHUP (on Windows Ctrl-C or Ctrl-Break) has arrived after
// watch_stop_signals(): the optimizer then stops its workers and leaves.
void watch_stop_signals();
bool stop_requested();

// A started program: its process, until it has been waited for.
class Child {
public:
    // Starts `program` with `arguments` (no shell), its standard streams this process's.
    Child(const std::filesystem::path& program, const std::vector<std::string>& arguments);
#ifndef _WIN32
    // Runs `body` in a copy of this process (fork), with the stop signals' default actions; its
    // exit status is what `body` returns (1 when it throws). A copy starts at once: no program
    // to load, no libraries to link. Call it while this process runs no other thread.
    explicit Child(const std::function<int()>& body);
#endif
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Its exit status once it has ended (128 + the signal when killed), or nothing yet.
    std::optional<int> poll();
    // Asks it to end now (SIGTERM; on Windows it is terminated).
    void stop();

private:
    std::intptr_t process_ = -1;
    std::optional<int> status_;
};

}  // namespace solvane::optimize
