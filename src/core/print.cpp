#include "core/print.h"

#include <cstdio>

namespace solvane::core {
namespace {

std::mutex g_sink_mutex;
std::shared_ptr<PrintSink>& installed() {
    static std::shared_ptr<PrintSink> sink = std::make_shared<StdoutSink>();
    return sink;
}

std::shared_ptr<PrintSink> current() {
    std::lock_guard lock(g_sink_mutex);
    return installed();
}

}  // namespace

void StdoutSink::write(std::string_view text) {
    static std::mutex out_mutex;
    std::lock_guard lock(out_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void CaptureSink::write(std::string_view text) {
    std::lock_guard lock(mutex_);
    buffer_.append(text);
}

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

void print(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    current()->write(line);
}

void print_raw(std::string_view text) { current()->write(text); }

std::shared_ptr<PrintSink> set_print_sink(std::shared_ptr<PrintSink> sink) {
    std::lock_guard lock(g_sink_mutex);
    auto previous = installed();
    installed() = sink ? std::move(sink) : std::make_shared<StdoutSink>();
    return previous;
}

}  // namespace solvane::core
