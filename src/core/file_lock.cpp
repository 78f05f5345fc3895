#include "core/file_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/system.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace solvane::core {

namespace {

void close_fd(int fd) {
#ifdef _WIN32
    ::_close(fd);
#else
    ::close(fd);
#endif
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& path) {
    const int fd = open_file(path, O_RDWR | O_CREAT);
    if (fd < 0) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
#ifdef _WIN32
    // A lock on the first byte of the handle: another handle, in this process or another, is refused.
    OVERLAPPED overlapped{};
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped)) {
        const DWORD error = ::GetLastError();
        close_fd(fd);
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) throw LockHeld(path.string() + " is held");
        throw std::runtime_error("cannot lock " + path.string() + ": Windows error " + std::to_string(error));
    }
#else
    // flock belongs to this open file: a second open of the same file, here or elsewhere, is refused.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close_fd(fd);
        if (error == EWOULDBLOCK) throw LockHeld(path.string() + " is held");
        throw std::runtime_error("cannot lock " + path.string() + ": " + std::strerror(error));
    }
#endif
    fd_ = fd;
}

FileLock::~FileLock() { close_fd(fd_); }

}  // namespace solvane::core
