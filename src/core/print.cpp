/*
 * Sends the program's text to one replaceable sink, standard output by default. print and
 * print_raw fetch the current sink under a lock, write after releasing it, and repair damaged
 * UTF-8 on the way. write_usage goes past the sink to standard output.
 */
#include "core/print.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/text.h"

namespace solvane::core {
namespace {

std::mutex g_sink_mutex;
// Built on first use, so printing works even while other files are being initialised. Callers hold
// g_sink_mutex.
std::shared_ptr<PrintSink>& installed() {
    static std::shared_ptr<PrintSink> sink = std::make_shared<StdoutSink>();
    return sink;
}

// The returned copy keeps the sink alive if another thread replaces it during a write.
std::shared_ptr<PrintSink> current() {
    std::lock_guard lock(g_sink_mutex);
    return installed();
}

std::atomic<int> g_stdout_error{0};

}  // namespace

void StdoutSink::write(std::string_view text) {
    // Shared by all StdoutSink objects, as they write to the same stream.
    static std::mutex out_mutex;
    std::lock_guard lock(out_mutex);
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // Flushing each time brings a failure to light at once. Only the first error number is kept.
    if ((!written || std::fflush(stdout) != 0) && g_stdout_error == 0) g_stdout_error = errno ? errno : EIO;
}

int StdoutSink::first_error() { return g_stdout_error; }

void CaptureSink::write(std::string_view text) {
    std::lock_guard lock(mutex_);
    buffer_.append(text);
}

// Only finished lines count: "a\nb" gives just "a".
std::vector<std::string> CaptureSink::lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < buffer_.size(); ++i) {
        if (buffer_[i] == '\n') {
            out.emplace_back(buffer_.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::string CaptureSink::text() const {
    std::lock_guard lock(mutex_);
    return buffer_;
}

void CaptureSink::clear() {
    std::lock_guard lock(mutex_);
    buffer_.clear();
}

bool prints_kept() { return current()->keeps_text(); }

void print(std::string_view text) {
    const auto sink = current();
    if (!sink->keeps_text()) return;
    std::string line = is_valid_utf8(text) ? std::string(text) : valid_utf8(text);
    // The line feed joins the text before the single write, so no other output comes between them.
    line.push_back('\n');
    sink->write(line);
}

void print_raw(std::string_view text) {
    const auto sink = current();
    if (!sink->keeps_text()) return;
    if (is_valid_utf8(text)) sink->write(text);
    else sink->write(valid_utf8(text));
}

std::shared_ptr<PrintSink> set_print_sink(std::shared_ptr<PrintSink> sink) {
    std::lock_guard lock(g_sink_mutex);
    auto previous = installed();
    // A null sink restores standard output.
    installed() = sink ? std::move(sink) : std::make_shared<StdoutSink>();
    return previous;
}

int write_usage(const char* program, const char* usage) {
    errno = 0;
    if (std::fputs(usage, stdout) >= 0 && std::fflush(stdout) == 0) return 0;
    std::fprintf(stderr, "%s: cannot write the output: %s\n", program, std::strerror(errno ? errno : EIO));
    return 1;
}

}  // namespace solvane::core
