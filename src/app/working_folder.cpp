/*
 * Settles which folder the window works in, then supplies its weights and guards it with a lock.
 * Both settle functions test a folder by making a real file in it, through a check the caller can
 * replace, and turn a failure into an exception whose text carries the system's reason. The
 * weights step reports problems as text instead, so a failed copy does not stop the start.
 */
#include "app/working_folder.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "core/files.h"
#include "core/system.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace solvane::working_folder {

namespace fs = std::filesystem;

namespace {

long this_process() {
#ifdef _WIN32
    return static_cast<long>(::_getpid());
#else
    return static_cast<long>(::getpid());
#endif
}

void close_fd(int fd) {
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
}

constexpr const char* kWhy =
    "Solvane keeps its records, its state files and its settings in the folder it works in.";

}  // namespace

std::optional<std::string> why_not_writable(const fs::path& folder) {
    // The process id in the name keeps two programs probing the same folder from using one file.
    const fs::path probe = folder / core::path_from_utf8(".solvane-write-check-" + std::to_string(this_process()));
    const int fd = core::open_file(probe, O_WRONLY | O_CREAT | O_TRUNC);
    // errno is read at once, before another call can change it.
    if (fd < 0) return std::string(std::strerror(errno));
    close_fd(fd);
    // A failed removal is ignored: the file could be made, which is all the answer depends on.
    std::error_code ec;
    fs::remove(probe, ec);
    return std::nullopt;
}

fs::path user_data_folder() {
#ifdef _WIN32
    // With no buffer the call returns the size including the closing null: 26 for the 25
    // characters of C:\Users\An\AppData\Local.
    const DWORD size = ::GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), size);
    // On success the length excludes the null (25 against a size of 26). A length of size or more
    // means the value grew between the two calls, and 0 that it is empty or gone.
    if (length == 0 || length >= size) return {};
    value.resize(length);
    return fs::path(value) / L"Solvane";
#else
    return {};
#endif
}

Settled settle(const fs::path& started_in, const fs::path& fallback, const WritableCheck& why_not) {
    const std::optional<std::string> here = why_not(started_in);
    if (!here) return {started_in, std::nullopt};
    if (fallback.empty()) {
        throw std::runtime_error("cannot write to the working folder " + started_in.string() + " (" + *here + "). " +
                                 kWhy + " Start it from a folder you can write to (change to that folder first).");
    }
    std::error_code ec;
    fs::create_directories(fallback, ec);
    // The folder is probed only if making it gave no error; one that already exists gives none.
    std::optional<std::string> there = ec ? std::optional<std::string>(ec.message()) : why_not(fallback);
    if (there) {
        throw std::runtime_error("cannot write to the working folder " + started_in.string() + " (" + *here +
                                 ") nor to your data folder " + fallback.string() + " (" + *there + "). " + kWhy +
                                 " Make sure you can write to " + fallback.string() +
                                 ", or start Solvane from a folder you can write to.");
    }
    return {fallback, "working in " + fallback.string() + ": the folder it was started in, " + started_in.string() +
                          ", cannot be written (" + *here + ")"};
}

Settled settle_in_user_data(const fs::path& folder, const WritableCheck& why_not) {
    if (folder.empty())
        throw std::runtime_error("--user-data: this system has no user data folder (%LOCALAPPDATA% is not set)");
    std::error_code ec;
    fs::create_directories(folder, ec);
    // There is no second folder to fall back to here, so either failure ends in the exception.
    const std::optional<std::string> why = ec ? std::optional<std::string>(ec.message()) : why_not(folder);
    if (why) {
        throw std::runtime_error("cannot write to your data folder " + folder.string() + " (" + *why + "). " + kWhy +
                                 " Make sure you can write to " + folder.string() + ".");
    }
    return {folder, std::nullopt};
}

std::optional<std::string> provide_default_weights(const fs::path& folder, const fs::path& program_folder) {
    const fs::path target = folder / WEIGHTS_FILE;
    const fs::path source = program_folder / core::path_from_utf8(DEFAULT_WEIGHTS);
    std::error_code ec;
    // An error while looking counts as if the file were there, so weights that cannot be examined
    // are left alone.
    if (fs::exists(target, ec) || ec) return std::nullopt;
    if (!fs::is_regular_file(source, ec)) return std::nullopt;
    // With copy_options::none a target that appeared since the test above makes the copy fail
    // instead of being overwritten.
    if (!fs::copy_file(source, target, fs::copy_options::none, ec) || ec) {
        return "cannot copy the default weights " + source.string() + " to " + target.string() + ": " + ec.message();
    }
    return "the default weights " + source.string() + " copied to " + target.string();
}

// Only LockHeld is caught, to replace its message with one for the user; other failures pass
// through unchanged.
std::unique_ptr<core::FileLock> take_window_lock(const fs::path& folder) {
    try {
        return std::make_unique<core::FileLock>(folder / LOCK_FILE);
    } catch (const core::LockHeld&) {
        throw core::LockHeld(
            "Solvane is already running in " + folder.string() +
            ": another window works in this folder. Switch to that window (it may be minimised or behind "
            "others) or close it before starting Solvane again. Two windows on one folder would scan and "
            "trade the same account twice.");
    }
}

}  // namespace solvane::working_folder
