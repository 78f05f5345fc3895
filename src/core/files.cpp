/*
 * Reads whole files under a size limit, replaces them in one step, appends lines to them, takes
 * stamps of them and moves them aside. A replacement is written to a temporary sibling first and
 * then swapped in, so the target path never shows half-written content. The temporary name carries
 * the writer's process id, which the stale-file cleanup parses back out, so both must change
 * together. DURABLE_WRITES decides whether written bytes are also flushed to disk. Failures of
 * system calls travel through errno into the exception text, except that reading reports a missing
 * file as an empty optional.
 */
#include "core/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "core/clock.h"
#include "core/system.h"
#include "core/text.h"

namespace solvane::core {
namespace {

// Reads errno at the moment of the call, so build the error before any cleanup call that could
// overwrite it.
std::runtime_error file_error(const std::string& what, const std::filesystem::path& path) {
    return std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

// One write may take only part of the bytes: if 4 of 10 go out, the next call starts at offset 4
// with 6 left. Empty content makes no call at all.
void write_all(int fd, std::string_view content, const std::filesystem::path& path) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            // An interrupted call wrote nothing, so the same range is tried again.
            if (errno == EINTR) continue;
            throw file_error("cannot write", path);
        }
        done += static_cast<std::size_t>(n);
    }
}

#ifdef _WIN32
int flush_to_disk(int fd) { return ::_commit(fd); }
int remove_file(const std::filesystem::path& path) { return ::_wunlink(path.c_str()); }
int rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::_wrename(from.c_str(), to.c_str());
}
// Only a process known to have ended counts as gone.
bool process_may_run(long long pid) {
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process) return ::GetLastError() != ERROR_INVALID_PARAMETER;  // that is: no such process
    DWORD code = 0;
    // When the exit code cannot be read, the process counts as running; the doubt keeps a file
    // rather than deleting one in use.
    const bool running = !::GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
}
#else
int flush_to_disk(int fd) { return ::fsync(fd); }
int remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()); }
int rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str());
}
// Signal 0 delivers nothing and only checks that the process exists. A refusal such as EPERM still
// proves that it does, so ESRCH alone means gone.
bool process_may_run(long long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }
#endif

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
    // Windows paths are wide, so the text goes through u8string to be converted as UTF-8 and not
    // by the narrow code page; damaged bytes are repaired first. Elsewhere a file name is plain
    // bytes and is passed on unchanged.
    const std::string whole = is_valid_utf8(text) ? std::string(text) : valid_utf8(text);
    return std::filesystem::path(std::u8string(whole.begin(), whole.end()));
#else
    return std::filesystem::path(std::string(text));
#endif
}

void write_file_atomic(const std::filesystem::path& path, std::string_view content) {
    // Without durable writes (a run made again by running it again), a file that already holds
    // exactly `content` is left as it is: the same bytes, without a new file and a rename.
    if (!DURABLE_WRITES) {
        try {
            // The limit of one byte more than the content is enough to tell a difference. For 10
            // bytes of content, an 11-byte file is read and compares unequal, while a 12-byte file
            // raises ReadError and is replaced all the same.
            if (const auto current = read_file(path, content.size() + 1); current && *current == content) return;
        } catch (const ReadError&) {
            // Not readable as it is: written as usual below, which reports any fault.
        }
    }
    static std::atomic<unsigned> counter{0};
    // A bare file name has no parent, and an empty path could not be opened as a directory for the
    // flush further down.
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path{"."};
    // The temporary file sits in the target's own folder because a rename cannot cross file
    // systems. The process id separates processes and the atomic counter separates threads and
    // repeated calls, giving for example ".a.json.tmp1234_0".
    const auto temp = folder / path_from_utf8("." + path.filename().string() + ".tmp" + std::to_string(::getpid()) +
                                              "_" + std::to_string(counter++));
    const int fd = open_file(temp, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) throw file_error("cannot create", temp);
    try {
        write_all(fd, content, temp);
        // The flush comes before the swap; otherwise a power loss could leave the new name on disk
        // pointing at content that never arrived.
        if (DURABLE_WRITES && flush_to_disk(fd) != 0) throw file_error("cannot flush", temp);
    } catch (...) {
        ::close(fd);
        remove_file(temp);
        throw;
    }
    ::close(fd);
    if (!replace_file(temp, path)) {
        // Built before the temporary file is removed, since a failing removal would replace the
        // errno that explains the fault.
        const auto error = file_error("cannot replace", path);
        remove_file(temp);
        throw error;
    }
    // Make the rename itself durable (on Windows the replacing has been written through).
    if (!DURABLE_WRITES) return;
#ifndef _WIN32
    // On POSIX the name belongs to the directory, so the directory needs its own flush. When it
    // cannot be opened, the call still succeeds: the new content is already in place.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
#endif
}

// Anything but a regular file, a directory or a missing path included, comes back without `exists`
// being set; no error is thrown.
FileStamp file_stamp(const std::filesystem::path& path) {
    FileStamp out;
#ifdef _WIN32
    std::error_code ec;
    out.absolute = std::filesystem::absolute(path, ec);
    if (ec) out.absolute = path;
    if (!std::filesystem::is_regular_file(out.absolute, ec)) return out;
    out.size = std::filesystem::file_size(out.absolute, ec);
    // Starts again from an empty stamp so that no half-filled size remains; only the path is kept.
    if (ec) return FileStamp{{}, {}, {}, {}, {}, out.absolute};
    const auto modified = std::filesystem::last_write_time(out.absolute, ec);
    if (ec) return FileStamp{{}, {}, {}, {}, {}, out.absolute};
    out.modified = static_cast<std::int64_t>(modified.time_since_epoch().count());
    out.exists = true;
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return out;
    out.exists = true;
    out.size = static_cast<std::uintmax_t>(st.st_size);
    // Nanoseconds since 1970: 5 s and 7 ns become 5000000007. The Windows branch stores raw ticks
    // of the library's file clock, so the two are not comparable.
    out.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    out.device = static_cast<std::uint64_t>(st.st_dev);
    // Together with the device this identifies the file itself, so a file swapped in by rename can
    // differ even when size and time agree.
    out.number = static_cast<std::uint64_t>(st.st_ino);
#endif
    return out;
}

namespace {

// Writes `text` to the open `fd` (flushed to disk with durable writes) and closes it, also on failure.
void write_and_close(int fd, std::string_view text, const std::filesystem::path& path) {
    try {
        write_all(fd, text, path);
        if (DURABLE_WRITES) flush_to_disk(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

}  // namespace

void append_line(const std::filesystem::path& path, std::string_view line) {
    // Line and break are joined before opening, so they go out in one write when the system takes
    // it whole, and a failed allocation leaves no descriptor open. O_APPEND places each write at
    // the current end.
    std::string whole(line);
    whole.push_back('\n');
    const int fd = open_file(path, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0) throw file_error("cannot open", path);
    write_and_close(fd, whole, path);
}

// Repairs an end left without a line break, so that the new line is not glued to a broken one:
// "a\nb" with "c" appended becomes "a\nb\nc\n". An empty or new file gets no extra break.
void append_whole_line(const std::filesystem::path& path, std::string_view line) {
#ifdef _WIN32
    // Read first, then appended through a handle of its own: under Wine a handle that may also
    // read does not keep every write at the end while other handles append.
    bool needs_break = false;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > 0) {
        std::ifstream in(path, std::ios::binary);
        in.seekg(-1, std::ios::end);
        char last = '\n';
        if (in.get(last) && last != '\n') needs_break = true;
    }
    // The break travels in the same buffer as the line. The joined string is a temporary that
    // lives until append_line returns, so the view of it stays valid.
    append_line(path, needs_break ? "\n" + std::string(line) : line);
#else
    // One opening serves both: the last byte is read, the line appended.
    std::string whole;
    whole.reserve(line.size() + 2);  // room made before the file is open: nothing below allocates
    const int fd = open_file(path, O_RDWR | O_CREAT | O_APPEND);
    if (fd < 0) {
        // Not readable (written only): appended as it is.
        append_line(path, line);
        return;
    }
    struct stat st {};
    char last = '\n';
    // If the size or the last byte cannot be read, `last` keeps its '\n' and the line is appended
    // without a leading break.
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        whole.push_back('\n');
    whole.append(line);
    whole.push_back('\n');
    write_and_close(fd, whole, path);
#endif
}

// A larger unit is used only when it divides evenly, so the text is exact: 3072 gives "3 KiB", but
// 3000 gives "3000 bytes".
std::string size_text(std::uintmax_t bytes) {
    if (bytes >= MiB && bytes % MiB == 0) return std::to_string(bytes / MiB) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::optional<std::string> read_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
#ifdef _WIN32
    // Windows opens a named pipe without waiting (or refuses a busy one); it is refused below unread.
    const int fd = open_file(path, O_RDONLY);
#else
    // Without waiting: opening a named pipe for reading would otherwise block until a writer comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
    if (fd < 0) {
        // ENOTDIR means that a parent in the path is not a directory, so the file cannot exist
        // either. Other failures, such as denied access, throw instead of passing as missing.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw ReadError(path, ReadError::Fault::system, std::strerror(errno));
    }
    // Closes the descriptor on every way out, the many throws below included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
#ifdef _WIN32
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    const DWORD type = ::GetFileType(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (type == FILE_TYPE_DISK && !::GetFileInformationByHandle(handle, &info))
        throw ReadError(path, ReadError::Fault::system, std::strerror(EIO));
    if (type != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        const char* kind = type == FILE_TYPE_DISK   ? "a directory"
                           : type == FILE_TYPE_PIPE ? "a named pipe"
                           : type == FILE_TYPE_CHAR ? "a character device"
                                                    : "not a file";
        throw ReadError(path, ReadError::Fault::not_regular, std::string("it is ") + kind + ", not a regular file");
    }
    const std::uintmax_t size = (std::uintmax_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
#else
    struct stat info {};
    // The open descriptor is examined and not the path, so the file that is judged is the one that
    // gets read.
    if (::fstat(fd, &info) != 0) throw ReadError(path, ReadError::Fault::system, std::strerror(errno));
    if (!S_ISREG(info.st_mode)) {
        const char* kind = S_ISDIR(info.st_mode)    ? "a directory"
                           : S_ISFIFO(info.st_mode) ? "a named pipe"
                           : S_ISCHR(info.st_mode)  ? "a character device"
                           : S_ISBLK(info.st_mode)  ? "a block device"
                           : S_ISSOCK(info.st_mode) ? "a socket"
                                                    : "not a file";
        throw ReadError(path, ReadError::Fault::not_regular, std::string("it is ") + kind + ", not a regular file");
    }
    const auto size = static_cast<std::uintmax_t>(info.st_size);
#endif
    const auto too_large = [&] {
        return ReadError(path, ReadError::Fault::too_large, "it is larger than the limit of " + size_text(max_bytes) + " for this file");
    };
    // Refused before the buffer is allocated, so an oversized file costs no memory.
    if (size > max_bytes) throw too_large();
    std::string content;
    // For a 10-byte file the buffer is 11: the first read can bring 10, the second finds the end
    // with room to spare.
    content.resize(static_cast<std::size_t>(size) + 1);  // one byte more: the end shows without growing
    std::size_t done = 0;
    for (;;) {
        // A full buffer means more bytes came than the size announced. With size and limit both
        // 10, the 11th byte is already over the limit; with a limit of 100, reading goes on in a
        // larger buffer.
        if (done == content.size()) {
            if (content.size() > max_bytes) throw too_large();  // it grew while being read
            content.resize(content.size() + 64 * 1024);
        }
        const ssize_t n = ::read(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ReadError(path, ReadError::Fault::system, std::strerror(errno));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    content.resize(done);
    // The 64 KiB growth step can reach past the limit, so the final length is checked once more.
    if (content.size() > max_bytes) throw too_large();
    return content;
}

std::vector<std::string> remove_stale_temporary_files(const std::filesystem::path& folder) {
    std::vector<std::string> removed;
    std::error_code ec;
    // A folder that is missing or stops being readable ends the loop quietly, and the names
    // removed so far are returned.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // ".<file>.tmp<pid>_<n>", as write_file_atomic names them.
        const auto tmp = name.rfind(".tmp");
        const auto underscore = name.rfind('_');
        // For ".a.json.tmp1234_7", `tmp` is 7 and `underscore` is 15, which gives "1234" and "7".
        // Searching from the right keeps this correct when the file's own name contains ".tmp" or
        // an underscore. The +5 demands at least one character of process id.
        if (name.size() < 2 || name[0] != '.' || tmp == std::string::npos || tmp == 0 ||
            underscore == std::string::npos || underscore < tmp + 5 || underscore + 1 == name.size())
            continue;
        const std::string pid_text = name.substr(tmp + 4, underscore - tmp - 4);
        const std::string counter = name.substr(underscore + 1);
        const auto digits = [](const std::string& s) {
            // Eighteen digits fit into a long long, so stoll cannot throw.
            return !s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string::npos;
        };
        if (!digits(pid_text) || !digits(counter)) continue;
        const long long pid = std::stoll(pid_text);
        // Zero and negative ids would address process groups in kill, and larger ones would not
        // survive the cast to pid_t. This process's own files are skipped because another of its
        // threads may be writing one.
        if (pid <= 0 || pid > 0x7fffffff || pid == ::getpid()) continue;
        if (process_may_run(pid)) continue;  // its writer may still run
        std::error_code type_error;
        if (!it->is_regular_file(type_error)) continue;
        // A file that cannot be removed is left out of the result and does not stop the scan.
        if (remove_file(it->path()) == 0) removed.push_back(name);
    }
    return removed;
}

std::filesystem::path set_aside_damaged(const std::filesystem::path& path) { return move_aside(path, "damaged"); }

// Keeps the file in its folder under a name made of its own name, the reason and the local time,
// and returns the new path. The time has whole seconds only, so a second move within one second
// gets "-2", the next "-3".
std::filesystem::path move_aside(const std::filesystem::path& path, std::string_view why) {
    const std::string stamp = format_time(now_local(), "%Y%m%dT%H%M%S");
    const std::string base = path.filename().string() + "." + std::string(why) + "-" + stamp;
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path{};
    std::error_code ec;
    for (int n = 1;; ++n) {
        const auto target = folder / path_from_utf8(n == 1 ? base : base + "-" + std::to_string(n));
        // The check matters because a POSIX rename silently replaces an existing target, which
        // would destroy an earlier file set aside.
        if (std::filesystem::exists(target, ec)) continue;
        // A rename after the check is enough: only the owning module moves its own files, under its lock.
        if (rename_file(path, target) != 0) throw file_error("cannot move aside", path);
        return target;
    }
}

}  // namespace solvane::core
