#include "core/console.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#else
#include <unistd.h>
#endif

#include "core/text.h"

namespace solvane::core {
namespace {

// How many bytes the UTF-8 character that starts with `lead` has (1 for a byte that starts none).
std::size_t character_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Valid UTF-8 as UTF-16.
std::u16string utf16_of_valid(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t n = lead < 0x80 ? 1 : character_length(lead);
        char32_t c = n == 1 ? lead : n == 2 ? (lead & 0x1F) : n == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += n;
    }
    return out;
}

std::u16string utf16_of(std::string_view text) {
    return is_valid_utf8(text) ? utf16_of_valid(text) : utf16_of_valid(valid_utf8(text));
}

}  // namespace

std::u16string Utf16Pieces::feed(std::string_view bytes) {
    waiting_.append(bytes);
    // A character whose start came but not yet all of its bytes waits at the end.
    std::size_t whole = waiting_.size();
    for (std::size_t back = 1; back <= 4 && back <= waiting_.size(); ++back) {
        const auto byte = static_cast<unsigned char>(waiting_[waiting_.size() - back]);
        if (is_continuation(byte)) continue;
        if (character_length(byte) > back) whole = waiting_.size() - back;
        break;
    }
    std::u16string out = utf16_of(std::string_view(waiting_).substr(0, whole));
    waiting_.erase(0, whole);
    return out;
}

std::u16string Utf16Pieces::finish() {
    std::u16string out = utf16_of(waiting_);
    waiting_.clear();
    return out;
}

#ifdef _WIN32

namespace {

std::string utf8_of(const wchar_t* text) {
    const int length = static_cast<int>(std::wcslen(text));
    if (length == 0) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

bool is_console(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

// The console's wide write behind stdout and stderr: both streams write into one pipe (so their
// lines keep the order they were written in), and a thread of its own turns what comes out of it
// into whole UTF-16 characters for the console.
struct ConsoleRelay {
    std::FILE* streams[2] = {};
    int own_fd[2] = {-1, -1};  // the stream's own descriptor (its console) while it writes into the pipe
    bool terminal[2] = {};
    int pipe_fd = -1;
    HANDLE pipe_read = nullptr;
    HANDLE thread = nullptr;
    DWORD thread_id = 0;
    HANDLE console = nullptr;
    std::atomic<bool> finished{false};
};
ConsoleRelay g_relay;
std::atomic<bool> g_started{false};

void show(const std::u16string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 8192));
        DWORD written = 0;
        if (!::WriteConsoleW(g_relay.console, reinterpret_cast<const wchar_t*>(text.data() + done), chunk, &written,
                             nullptr) ||
            written == 0)
            return;
        done += written;
    }
}

DWORD WINAPI relay_to_console(void*) {
    Utf16Pieces pieces;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(g_relay.pipe_read, buffer, sizeof buffer, &got, nullptr) && got > 0)
        show(pieces.feed(std::string_view(buffer, got)));
    show(pieces.finish());
    return 0;
}

// Puts the streams back on their consoles and waits until the relay has shown everything written
// before. At an abort the streams are not locked: the thread that aborts may hold one.
void finish_relay(bool locking) {
    if (g_relay.pipe_fd < 0 || g_relay.finished.exchange(true)) return;
    for (int i = 0; i < 2; ++i) {
        std::FILE* stream = g_relay.streams[i];
        if (g_relay.own_fd[i] < 0) continue;
        if (locking) {
            ::_lock_file(stream);
            std::fflush(stream);
        }
        stream->_file = g_relay.own_fd[i];
        if (locking) ::_unlock_file(stream);
    }
    ::_close(g_relay.pipe_fd);  // the pipe's only writing end: the relay reads to its end and stops
    if (::GetCurrentThreadId() != g_relay.thread_id) ::WaitForSingleObject(g_relay.thread, INFINITE);
}

void finish_relay_at_exit() { finish_relay(true); }

extern "C" void finish_relay_at_abort(int) {
    finish_relay(false);
    std::signal(SIGABRT, SIG_DFL);
}

void start_relay() {
    g_relay.streams[0] = stdout;
    g_relay.streams[1] = stderr;
    for (int i = 0; i < 2; ++i) g_relay.terminal[i] = is_console(::_fileno(g_relay.streams[i]));
    if (!g_relay.terminal[0] && !g_relay.terminal[1]) return;
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, nullptr, 64 * 1024)) return;  // neither end inherited
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        ::CloseHandle(read_end);
        ::CloseHandle(write_end);
        return;
    }
    g_relay.console = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(g_relay.terminal[0] ? stdout : stderr)));
    g_relay.pipe_read = read_end;
    g_relay.thread = ::CreateThread(nullptr, 0, relay_to_console, nullptr, 0, &g_relay.thread_id);
    if (!g_relay.thread) {
        ::_close(fd);
        ::CloseHandle(read_end);
        return;
    }
    g_relay.pipe_fd = fd;
    for (int i = 0; i < 2; ++i) {
        if (!g_relay.terminal[i]) continue;
        std::FILE* stream = g_relay.streams[i];
        ::_lock_file(stream);
        std::fflush(stream);
        g_relay.own_fd[i] = stream->_file;
        stream->_file = fd;
        ::_unlock_file(stream);
    }
    std::atexit(finish_relay_at_exit);
    std::signal(SIGABRT, finish_relay_at_abort);
}

}  // namespace

std::vector<std::string> arguments_from_command_line(const wchar_t* command_line) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(command_line, &count);
    if (!wide) return {};
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out.push_back(utf8_of(wide[i]));
    ::LocalFree(wide);
    return out;
}

void start_console_program(int& argc, char**& argv) {
    if (g_started.exchange(true)) return;
    if (::GetACP() != CP_UTF8) {
        // The manifest's UTF-8 code page is not honoured here: the arguments from the wide command line.
        static std::vector<std::string> arguments;
        static std::vector<char*> pointers;
        arguments = arguments_from_command_line(::GetCommandLineW());
        if (!arguments.empty()) {
            for (auto& argument : arguments) pointers.push_back(argument.data());
            pointers.push_back(nullptr);
            argc = static_cast<int>(arguments.size());
            argv = pointers.data();
        }
    }
    start_relay();
}

bool is_terminal(std::FILE* stream) {
    if (g_started) {
        if (stream == stdout) return g_relay.terminal[0];
        if (stream == stderr) return g_relay.terminal[1];
    }
    return is_console(::_fileno(stream));
}

#else

void start_console_program(int&, char**&) {}

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

#endif

}  // namespace solvane::core
