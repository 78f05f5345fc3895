// An exclusive lock on a file, held while its object lives: a second holder, in this process or
// another, is refused at once. The system releases it when the process ends, however it ends (a
// crash or a kill included), so a lock left by a dead process never blocks anyone.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace solvane::core {

// The lock is held by someone else.
class LockHeld : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FileLock {
public:
    // Opens `path` (made when missing; never removed) and takes its lock without waiting. Throws
    // LockHeld when another holder has it, std::runtime_error (naming the file and the system's
    // reason) when the file cannot be opened or locked.
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace solvane::core
