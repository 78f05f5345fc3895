#include "optimize/processes.h"

#include <algorithm>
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
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace solvane::optimize {
namespace {
volatile std::sig_atomic_t stop_signal = 0;
extern "C" void on_stop_signal(int signal) {
    if (stop_signal == 0) stop_signal = signal;
}
constexpr std::size_t kNoteBytes = 64;
char* own_note = nullptr;  // this worker's page shared with its optimizer, when it has one
}  // namespace

bool stop_requested() { return stop_signal != 0; }

int stop_status() {
#ifdef _WIN32
    return 130;
#else
    return 128 + (stop_signal ? static_cast<int>(stop_signal) : SIGINT);
#endif
}

void note_current_run(const std::string& id) {
    if (!own_note) return;
    const std::size_t n = std::min(id.size(), kNoteBytes - 1);
    std::memcpy(own_note, id.data(), n);
    own_note[n] = '\0';
}

std::string Child::current_run() const { return note_ ? std::string(note_) : std::string(); }

std::string status_text(int status) {
#ifndef _WIN32
    if (status > 128 && status < 128 + 65) {
        const int signal = status - 128;
        switch (signal) {
            case SIGKILL: return "SIGKILL";
            case SIGTERM: return "SIGTERM";
            case SIGINT: return "SIGINT";
            case SIGHUP: return "SIGHUP";
            case SIGSEGV: return "SIGSEGV";
            case SIGABRT: return "SIGABRT";
            case SIGBUS: return "SIGBUS";
            default: return "signal " + std::to_string(signal);
        }
    }
#endif
    return "status " + std::to_string(status);
}

#ifdef _WIN32

namespace {
// The job every worker is put in. Its handle is this process's alone and never closed: when this
// process ends, however it ends, the system closes it and ends every process in the job.
HANDLE workers_job() {
    static HANDLE job = [] {
        HANDLE h = CreateJobObjectW(nullptr, nullptr);
        if (!h) throw std::runtime_error("cannot make a job object for the workers");
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(h, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
            CloseHandle(h);
            throw std::runtime_error("cannot make the workers' job end them with this process");
        }
        return h;
    }();
    return job;
}
}  // namespace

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
    // Started suspended and put in the job before its first instruction: it cannot outlive this
    // process, even by starting a program of its own.
    if (!CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &info))
        throw std::runtime_error("cannot start " + program.string());
    if (!AssignProcessToJobObject(workers_job(), info.hProcess)) {
        TerminateProcess(info.hProcess, 1);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        throw std::runtime_error("cannot tie " + program.string() + " to this process's life");
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    process_ = reinterpret_cast<std::intptr_t>(info.hProcess);
}

long Child::id() const { return static_cast<long>(GetProcessId(reinterpret_cast<HANDLE>(process_))); }

bool remove_if_unheld(const std::filesystem::path& work_folder) {
    // A run's work folder is held by its lock file beside it, open without sharing and deleted
    // with its last handle.
    std::filesystem::path lock = work_folder;
    lock += ".lock";
    HANDLE handle = CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    std::error_code ec;
    std::filesystem::remove_all(work_folder, ec);
    CloseHandle(handle);
    return !ec;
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
    void* page = ::mmap(nullptr, kNoteBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) note_ = static_cast<char*>(page), note_[0] = '\0';
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("cannot start a worker process: ") + std::strerror(errno));
    if (pid == 0) {
        // Killed when the optimizer ends, however it ends (SIGKILL: a stopped or busy worker too);
        // a parent that died before the request was made has left this one to another already.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(137);
        own_note = note_;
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
    if (note_) ::munmap(note_, kNoteBytes);
}

long Child::id() const { return static_cast<long>(process_); }

bool remove_if_unheld(const std::filesystem::path& work_folder) {
    // The folder is held by a lock on itself, which goes with its process (on any machine that
    // shares the storage, with the storage's locks).
    const int fd = ::open(work_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    struct stat locked {}, standing {};
    // Locked, and still the folder that stands there (not one a new claim has just put in place).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &locked) != 0 || ::lstat(work_folder.c_str(), &standing) != 0 ||
        locked.st_dev != standing.st_dev || locked.st_ino != standing.st_ino) {
        ::close(fd);
        return false;
    }
    std::error_code ec;
    std::filesystem::remove_all(work_folder, ec);
    ::close(fd);
    return !ec;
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
