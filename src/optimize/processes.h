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
// The status a program stopped by that signal ends with, as the backtest's: 128 + the signal
// (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP; on Windows 130 for Ctrl-C and Ctrl-Break).
int stop_status();

// A worker's note of the run it is making, which its optimizer reads when the worker ends
// abnormally (on Windows, where workers are programs of their own, nothing is noted).
void note_current_run(const std::string& id);

// Removes a run's work folder left by a process that has ended (its lock is free); one that a live
// process holds, on this machine or another, is left alone. True when it is gone.
bool remove_if_unheld(const std::filesystem::path& work_folder);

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
    // A worker ends with this process, however this one ends: on Linux a copy is killed when its
    // parent dies (checked again after it was asked, in case the parent died first); on Windows
    // every started program is in a job that the system closes, killing them, when this process ends.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Its exit status once it has ended (128 + the signal when killed), or nothing yet.
    std::optional<int> poll();
    // Asks it to end now (SIGTERM; on Windows it is terminated).
    void stop();
    // Its process id, and the run it last noted (note_current_run) or "".
    long id() const;
    std::string current_run() const;

private:
    std::intptr_t process_ = -1;
    std::optional<int> status_;
    char* note_ = nullptr;  // a page shared with the copy (fork only)
};

// "status 1", "SIGKILL", ...: how a child's status reads in a message.
std::string status_text(int status);

}  // namespace solvane::optimize
