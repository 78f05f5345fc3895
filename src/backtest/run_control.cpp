/*
 * Claims a hidden folder beside a run's target, moves it onto the target when asked, and notes
 * stop signals for the run to look at between cycles. The target is resolved first, because both
 * the hidden name and the final move depend on its real location. The claim's lock is held until
 * the object is destroyed, published or not. POSIX builds lock the folder itself with flock, while
 * Windows builds hold an unshared file beside it. The signal part shares one process-wide value,
 * which the handler sets and the run reads.
 */
#include "backtest/run_control.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/files.h"

namespace solvane::backtest {
namespace fs = std::filesystem;
namespace {

// Inside a claimed folder until it is moved to its target: a folder that holds it is never empty,
// so moving another run's folder onto it fails instead of replacing it.
constexpr const char* kClaimMark = ".run";

std::string system_reason(int error) { return std::strerror(error); }

// The target as given, made absolute; a link to an empty folder stands for that folder.
fs::path resolve_target(const fs::path& given) {
    if (given.empty()) throw FolderRefused("the output folder's name is empty: give --out a folder name");
    fs::path out = fs::absolute(given).lexically_normal();
    // A trailing slash leaves an empty last component: "runs/a/" becomes "runs/a" here, so that
    // the hidden name can be built from "a".
    if (!out.has_filename()) out = out.parent_path();
    std::error_code ec;
    // Looks at the link itself, while fs::status below follows it; a link whose destination is
    // missing can thus be refused with that destination named.
    const auto own = fs::symlink_status(out, ec);
    if (fs::is_symlink(own)) {
        std::error_code status_ec;
        const auto pointed = fs::status(out, status_ec);
        if (!fs::exists(pointed)) {
            std::error_code link_ec;
            const fs::path to = fs::read_symlink(out, link_ec);
            throw FolderRefused("cannot use " + out.string() + ": it is a link to " + to.string() +
                                ", which cannot be reached (" +
                                (status_ec ? status_ec.message() : system_reason(ENOENT)) + "): choose another --out");
        }
        // From here on the real folder is the target, so the work folder is made beside it and the
        // final rename meets a folder. Renaming a folder onto a link would fail.
        out = fs::canonical(out, ec);
        if (ec) throw FolderRefused("cannot use " + given.string() + ": " + ec.message());
    }
    // This spares a whole run that could not be kept; the target can still change afterwards, so
    // publish() handles a taken one again.
    if (fs::exists(out, ec) && !(fs::is_directory(out, ec) && fs::is_empty(out, ec)))
        throw FolderRefused(out.string() + " already exists and is not an empty folder: choose another --out");
    return out;
}

std::string busy_text(const fs::path& target, const fs::path& work) {
    return "another run is writing to " + target.string() + " (its work folder " + work.filename().string() +
           " is in use): wait for it to end or choose another --out";
}

// 0 means that no signal has come. The value belongs to the process, not to a StopSignals object,
// and stays set after the object is gone.
std::atomic<int> g_received{0};

// Swaps only from 0, so the first signal wins: SIGINT followed by SIGTERM leaves SIGINT, and the
// exit status is 130.
extern "C" void note_stop_signal(int signal) {
    int none = 0;
    g_received.compare_exchange_strong(none, signal);
}

#ifndef _WIN32
// g_previous is indexed in step with this list, so its size must grow with it.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];
#else
constexpr int kStopSignals[] = {SIGINT, SIGTERM};
void (*g_previous[2])(int) = {};
#endif

// The target's parent folder, created when missing.
fs::path made_parent(const fs::path& target) {
    const fs::path parent = target.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    // create_directories returns false for a folder that already exists, so only the error code
    // tells a failure.
    if (ec) throw FolderRefused("cannot create " + parent.string() + ": " + ec.message());
    return parent;
}

// A hidden name beside the target: "." + its name + `suffix`.
fs::path beside(const fs::path& target, const std::string& suffix) {
    // For the target "runs/a", the suffix ".partial" gives "runs/.a.partial". Sharing the parent
    // folder lets the move to the target be a plain rename.
    std::string name = ".";
    name += target.filename().string();
    name += suffix;
    return target.parent_path() / core::path_from_utf8(name);
}

}  // namespace

#ifndef _WIN32

// Each attempt either deals with a folder already standing at path_ or tries to put its own there.
// After an ended run, the first attempt clears the remains and the second claims, which leaves one
// more for a lost race.
WorkFolder::WorkFolder(const fs::path& given) : target_(resolve_target(given)) {
    const fs::path parent = made_parent(target_);
    path_ = beside(target_, ".partial");
    std::error_code ec;

    // The process id keeps the names of different processes apart, and the serial those of several
    // claims within one process.
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat standing {};
        if (::lstat(path_.c_str(), &standing) == 0) {
            // A partial folder stands there: another run's, or left by one that is gone.
            const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // O_DIRECTORY and O_NOFOLLOW make a plain file or a link at this name end in a
            // refusal, so it is not removed as an old work folder.
            if (fd < 0)
                throw FolderRefused("cannot use " + path_.string() + ", which stands where the run works: " +
                                    system_reason(errno));
            // Does not wait: a held lock answers EWOULDBLOCK at once, which is the one error read
            // as a live run.
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                // Saved first, because close() may overwrite errno.
                const int error = errno;
                ::close(fd);
                if (error == EWOULDBLOCK) throw FolderBusy(busy_text(target_, path_));
                throw FolderRefused("cannot lock " + path_.string() + ": " + system_reason(error));
            }
            // Between the open and the lock, the folder may have been removed or published by its
            // run and another put at the same name. Only when device and inode both match is the
            // locked folder the one that path_ names; otherwise removing path_ could destroy
            // another run's work.
            struct stat locked {};
            const bool same = ::fstat(fd, &locked) == 0 && ::lstat(path_.c_str(), &standing) == 0 &&
                              locked.st_dev == standing.st_dev && locked.st_ino == standing.st_ino;
            if (same) {
                fs::remove_all(path_, ec);  // its run is gone; the lock keeps others off meanwhile
                if (ec) {
                    ::close(fd);
                    throw FolderRefused("cannot remove " + path_.string() + " left by an ended run: " + ec.message());
                }
            }
            ::close(fd);
            // The name is looked at afresh, whether the old folder was removed or had already
            // changed.
            continue;
        }
        // Made and locked under a name of this process's own, then moved into place: the folder is
        // never seen unlocked.
        const fs::path made = beside(target_, ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        if (::mkdir(made.c_str(), 0777) != 0)
            throw FolderRefused("cannot create a folder in " + parent.string() + ": " + system_reason(errno));
        const int fd = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The lock belongs to the open descriptor, not to the name, so it stays in force through
        // the rename below.
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (fd >= 0) ::close(fd);
            fs::remove_all(made, ec);
            throw FolderRefused("cannot lock " + made.string() + ": " + system_reason(error));
        }
        // Written before the rename, since rename() replaces an empty folder at its destination.
        if (std::FILE* mark = std::fopen((made / kClaimMark).c_str(), "wb")) {
            std::fprintf(mark, "%ld\n", static_cast<long>(::getpid()));
            std::fclose(mark);
        }
        // On success the descriptor passes to lock_ and must stay open, as closing it would
        // release the claim.
        if (::rename(made.c_str(), path_.c_str()) == 0) {
            lock_ = fd;
            return;
        }
        const int error = errno;
        ::close(fd);
        fs::remove_all(made, ec);
        // These two codes both mean that a folder with contents stands at path_; anything else
        // would not be cured by another attempt.
        if (error != EEXIST && error != ENOTEMPTY)
            throw FolderRefused("cannot create " + path_.string() + ": " + system_reason(error));
        // Another run claimed it first: the next look finds its lock.
    }
    throw FolderBusy(busy_text(target_, path_));
}

// The folder is removed before the lock is released, so no other run can claim it halfway through.
// After publishing, path_ must be left alone: the name is free again and may already be another
// run's.
WorkFolder::~WorkFolder() {
    if (!published_) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    if (lock_ >= 0) ::close(lock_);
}

void WorkFolder::publish() {
    std::error_code ec;
    // Taken out first so that it does not travel to the target with the results.
    fs::remove(path_ / kClaimMark, ec);
    // An empty folder at the target is replaced in the same step; any other is left as it is.
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        // The target has become a folder with contents, or something that is not a folder.
        if (error == EEXIST || error == ENOTEMPTY || error == ENOTDIR || error == EISDIR)
            throw FolderRefused(target_.string() + " was taken while the run was writing: the run is not kept");
        throw FolderRefused("cannot move the run to " + target_.string() + ": " + system_reason(error));
    }
    // Set only after the move succeeded, so a throw above leaves the removal to the destructor.
    published_ = true;
}

// The previous handlers are kept in one shared array, so two objects must not live at once: the
// second would save note_stop_signal as the handler to put back.
StopSignals::StopSignals() {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        struct sigaction action {};
        action.sa_handler = note_stop_signal;
        sigemptyset(&action.sa_mask);
        ::sigaction(kStopSignals[i], &action, &g_previous[i]);
        if (g_previous[i].sa_handler == SIG_IGN) ::sigaction(kStopSignals[i], &g_previous[i], nullptr);  // e.g. nohup
    }
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
}

#else

WorkFolder::WorkFolder(const fs::path& given) : target_(resolve_target(given)) {
    made_parent(target_);
    path_ = beside(target_, ".partial");
    std::error_code ec;
    // The lock: a file beside the folder, open without sharing, gone with its last handle (the
    // system closes it when the process ends however it ends).
    const fs::path lock = beside(target_, ".partial.lock");
    // Share mode 0 makes a second open fail while this handle lives. OPEN_ALWAYS accepts a file
    // that is already there, so the handle is the lock, not the file's existence.
    HANDLE handle = ::CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // Access denied counts as busy too, since Windows may answer so while a file is waiting to
        // be deleted.
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) throw FolderBusy(busy_text(target_, path_));
        throw FolderRefused("cannot create " + lock.string() + ": " +
                            std::system_category().message(static_cast<int>(error)));
    }
    lock_ = handle;
    fs::remove_all(path_, ec);  // left by a run that is gone: its lock went with it
    // create_directory returns false without an error when the folder is still there, hence both
    // tests.
    if (!fs::create_directory(path_, ec) || ec) {
        ::CloseHandle(handle);
        // The destructor does not run when a constructor throws, so the handle is closed by hand.
        lock_ = nullptr;
        throw FolderRefused("cannot create " + path_.string() + ": " + (ec ? ec.message() : std::string("it exists")));
    }
}

WorkFolder::~WorkFolder() {
    if (!published_) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    if (lock_) ::CloseHandle(static_cast<HANDLE>(lock_));
}

void WorkFolder::publish() {
    std::error_code ec;
    // A rename on Windows does not replace an existing folder, so an empty target is removed
    // first. One with contents stays, and the rename then fails.
    if (fs::is_directory(target_, ec) && fs::is_empty(target_, ec)) fs::remove(target_, ec);
    fs::rename(path_, target_, ec);
    if (ec) throw FolderRefused("cannot move the run to " + target_.string() + ": " + ec.message());
    published_ = true;
}

StopSignals::StopSignals() {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        g_previous[i] = std::signal(kStopSignals[i], note_stop_signal);
        // The earlier setting is known only once the new handler is in, so an ignored signal is
        // set back to ignored afterwards.
        if (g_previous[i] == SIG_IGN) std::signal(kStopSignals[i], SIG_IGN);
    }
}

StopSignals::~StopSignals() {
    // SIG_ERR means that installing failed and no earlier handler is known, so the default is
    // used.
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        std::signal(kStopSignals[i], g_previous[i] == SIG_ERR ? SIG_DFL : g_previous[i]);
}

#endif

int StopSignals::received() { return g_received.load(); }
void StopSignals::clear_for_tests() { g_received = 0; }

Interrupted::Interrupted(int signal) : std::runtime_error("stopped by " + signal_name(signal)), signal_(signal) {}

std::string signal_name(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
#ifndef _WIN32
        case SIGHUP: return "SIGHUP";
#endif
        default: return "signal " + std::to_string(signal);
    }
}

std::string time_left_text(double fraction, double spent_seconds) {
    // Assumes a steady pace: 30 s spent on a fraction of 0.25 gives 30 / 0.25 - 30, "about 90 s
    // left". A fraction of 0 or a time that is not finite gives 0.
    double left = fraction > 0 && std::isfinite(spent_seconds) ? spent_seconds / fraction - spent_seconds : 0.0;
    if (!(left > 0)) left = 0;  // a clock's jitter or a rounded fraction never reads "-0 s"
    char text[64];
    std::snprintf(text, sizeof text, "about %.0f s left", left);
    return text;
}

}  // namespace solvane::backtest
