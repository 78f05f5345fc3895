#include "optimize/processes.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/files.h"

#ifdef _WIN32
#include <windows.h>
#include <process.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace solvane::optimize {
namespace {
volatile std::sig_atomic_t stop_signal = 0;
extern "C" void on_stop_signal(int) { stop_signal = 1; }
}  // namespace

bool stop_requested() { return stop_signal != 0; }

#ifdef _WIN32

FolderLock::FolderLock(const std::filesystem::path& dir) {
    const std::wstring path = (dir / ".lock").wstring();
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + (dir / ".lock").string());
    OVERLAPPED overlapped{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped)) {
        CloseHandle(h);
        throw std::runtime_error(dir.string() + " is in use by another solvane-optimize");
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

FolderLock::~FolderLock() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

std::filesystem::path own_executable(const char* argv0) {
    wchar_t buffer[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
    if (n == 0 || n >= 32768) return std::filesystem::absolute(core::path_from_utf8(argv0));
    return std::filesystem::path(std::wstring(buffer, n));
}

Child::Child(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    // The Windows command line: every argument quoted, inner quotes and the backslashes before
    // them doubled as the C runtime reads them back.
    std::wstring line = L"\"" + program.wstring() + L"\"";
    for (const auto& a : arguments) {
        const std::wstring w = core::path_from_utf8(a).wstring();
        line += L" \"";
        std::size_t slashes = 0;
        for (const wchar_t c : w) {
            if (c == L'\\') {
                ++slashes;
            } else if (c == L'"') {
                line.append(slashes + 1, L'\\');
                slashes = 0;
            } else {
                slashes = 0;
            }
            line += c;
        }
        line.append(slashes, L'\\');
        line += L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        throw std::runtime_error("cannot start " + program.string());
    CloseHandle(info.hThread);
    process_ = reinterpret_cast<std::intptr_t>(info.hProcess);
}

Child::~Child() {
    if (process_ != -1) CloseHandle(reinterpret_cast<HANDLE>(process_));
}

void watch_stop_signals() {
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGBREAK, on_stop_signal);
}

void Child::stop() {
    if (!status_) TerminateProcess(reinterpret_cast<HANDLE>(process_), 1);
}

std::optional<int> Child::poll() {
    if (status_) return status_;
    HANDLE h = reinterpret_cast<HANDLE>(process_);
    if (WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 1;
    GetExitCodeProcess(h, &code);
    status_ = static_cast<int>(code);
    return status_;
}

#else

FolderLock::FolderLock(const std::filesystem::path& dir) {
    // Not closed on exec: the workers hold the lock with this process.
    const int fd = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + (dir / ".lock").string() + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) throw std::runtime_error(dir.string() + " is in use by another solvane-optimize");
        throw std::runtime_error("cannot lock " + (dir / ".lock").string() + ": " + std::strerror(error));
    }
    handle_ = fd;
}

FolderLock::~FolderLock() { ::close(static_cast<int>(handle_)); }

std::filesystem::path own_executable(const char* argv0) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return self;
    return std::filesystem::absolute(argv0);
}

Child::Child(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(error));
    process_ = pid;
}

Child::Child(const std::function<int()>& body) {
    std::fflush(nullptr);  // what is buffered is written once, not once more by the copy
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("cannot start a worker process: ") + std::strerror(errno));
    if (pid == 0) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
        int status = 1;
        try {
            status = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "solvane-optimize: %s\n", e.what());
        } catch (...) {
        }
        std::fflush(nullptr);
        ::_exit(status);
    }
    process_ = pid;
}

Child::~Child() {
    if (!status_ && process_ > 0) {
        int raw = 0;
        ::waitpid(static_cast<pid_t>(process_), &raw, 0);
    }
}

void watch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void Child::stop() {
    if (!status_ && process_ > 0) ::kill(static_cast<pid_t>(process_), SIGTERM);
}

std::optional<int> Child::poll() {
    if (status_) return status_;
    int raw = 0;
    const pid_t done = ::waitpid(static_cast<pid_t>(process_), &raw, WNOHANG);
    if (done == 0) return std::nullopt;
    if (done < 0) status_ = 1;
    else status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
}

#endif

}  // namespace solvane::optimize
