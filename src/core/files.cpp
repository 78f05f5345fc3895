#include "core/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/clock.h"

namespace solvane::core {
namespace {

std::runtime_error file_error(const std::string& what, const std::filesystem::path& path) {
    return std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

void write_all(int fd, std::string_view content, const std::filesystem::path& path) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw file_error("cannot write", path);
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

void write_file_atomic(const std::filesystem::path& path, std::string_view content) {
    static std::atomic<unsigned> counter{0};
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path{"."};
    const auto temp = folder / ("." + path.filename().string() + ".tmp" + std::to_string(::getpid()) + "_" +
                                std::to_string(counter++));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw file_error("cannot create", temp);
    try {
        write_all(fd, content, temp);
        if (::fsync(fd) != 0) throw file_error("cannot flush", temp);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const auto error = file_error("cannot replace", path);
        ::unlink(temp.c_str());
        throw error;
    }
    // Make the rename itself durable.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void append_line(const std::filesystem::path& path, std::string_view line) {
    std::string whole(line);
    whole.push_back('\n');
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) throw file_error("cannot open", path);
    try {
        write_all(fd, whole, path);
        ::fsync(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw file_error("cannot read", path);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw file_error("cannot read", path);
    return buffer.str();
}

std::filesystem::path set_aside_damaged(const std::filesystem::path& path) { return move_aside(path, "damaged"); }

std::filesystem::path move_aside(const std::filesystem::path& path, std::string_view why) {
    const std::string stamp = format_time(now_local(), "%Y%m%dT%H%M%S");
    const std::string base = path.filename().string() + "." + std::string(why) + "-" + stamp;
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path{};
    std::error_code ec;
    for (int n = 1;; ++n) {
        const auto target = folder / (n == 1 ? base : base + "-" + std::to_string(n));
        if (std::filesystem::exists(target, ec)) continue;
        // A rename after the check is enough: only the owning module moves its own files, under its lock.
        if (::rename(path.c_str(), target.c_str()) != 0) throw file_error("cannot move aside", path);
        return target;
    }
}

}  // namespace solvane::core
