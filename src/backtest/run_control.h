// What keeps a run's folder whole: the hidden work folder a run claims beside its target (one run
// per target at a time), the signals that stop a run between two cycles, and the progress line.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace solvane::backtest {

// The target cannot be used, or another run is writing there. what() says why, with the
// system's reason where there is one.
class FolderRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Refused because another live run holds the work folder (a refusal that waiting may lift).
class FolderBusy : public FolderRefused {
public:
    using FolderRefused::FolderRefused;
};

// The hidden folder `.<name>.partial` beside the target `<name>`, held by this process alone: it
// appears there already locked (made under another name, locked, and moved into place only when
// no other stands there), and the lock lasts as long as this object or the process. A partial
// folder whose run is gone (killed, the machine stopped) holds no lock: a claim removes it first.
// The folder is removed when the object goes without having been moved to the target.
class WorkFolder {
public:
    // Refuses (FolderRefused) an empty target, a target that exists and is not an empty folder, a
    // link to nothing, a parent that cannot be made or written, and a partial folder another live
    // run holds. A link to an empty folder stands for that folder.
    explicit WorkFolder(const std::filesystem::path& target);
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& target() const { return target_; }

    // Moves the folder to the target (an empty folder there is replaced). Throws FolderRefused when
    // the target was taken meanwhile; the folder stays claimed then, and goes with the object.
    void publish();

private:
    std::filesystem::path target_;
    std::filesystem::path path_;
    bool published_ = false;
#ifdef _WIN32
    void* lock_ = nullptr;  // the lock file beside the folder, open without sharing
#else
    int lock_ = -1;  // the folder itself, open and locked
#endif
};

// Stops a run on SIGINT, SIGTERM and SIGHUP: while an object lives, those signals are only noted
// (a signal the process was started with ignored stays ignored) and the run stops after its cycle.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The first signal received, or 0.
    static int received();
    static void clear_for_tests();
};

// Thrown between cycles once a stop signal came; nothing of the run is kept.
class Interrupted : public std::runtime_error {
public:
    explicit Interrupted(int signal);
    int signal() const { return signal_; }
    // The exit status of a process ended by this signal: 128 + its number (130 for SIGINT).
    int exit_status() const { return 128 + signal_; }

private:
    int signal_;
};

// The name of a stop signal: "SIGINT", "SIGTERM", "SIGHUP".
std::string signal_name(int signal);

// "about 12 s left" from the share of the run done and the seconds spent: never negative, and
// nothing to say before any of the run is done.
std::string time_left_text(double fraction, double spent_seconds);

}  // namespace solvane::backtest
