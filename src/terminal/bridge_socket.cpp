/*
 * Wraps blocking TCP sockets on the loopback address for both Winsock and POSIX, and cuts the
 * incoming bytes into lines. A listening or connecting function hands out an owning Socket, and a
 * LineReader borrows that socket, which must therefore outlive it. Waiting is done in short poll
 * slices that look at a shut-down flag, so one thread can end another thread's read without
 * closing the handle under it. The reader keeps leftover bytes between calls, because one receive
 * may hold several lines or only part of one.
 */
#include "terminal/bridge_socket.h"

#include <chrono>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace solvane::bridge_socket {
namespace {

constexpr int kShutDownSliceMs = 50;  // how often a waiting read looks whether its socket was shut down

#ifdef _WIN32
constexpr Handle kInvalid = static_cast<Handle>(INVALID_SOCKET);
SOCKET native(Handle h) { return static_cast<SOCKET>(h); }
int last_error_code() { return WSAGetLastError(); }
std::string error_text(int code) { return "socket error " + std::to_string(code); }
int poll_one(Handle h, short events, int timeout_ms) {
    WSAPOLLFD p{};
    p.fd = native(h);
    p.events = events;
    return WSAPoll(&p, 1, timeout_ms);
}
#else
constexpr Handle kInvalid = -1;
int native(Handle h) { return h; }
int last_error_code() { return errno; }
std::string error_text(int code) { return std::strerror(code); }
// Returns a positive number when something is ready, 0 on timeout and a negative number on error.
// A signal restarts the wait with the full time, which stays short because wait_readable passes
// slices of at most 50 ms.
int poll_one(Handle h, short events, int timeout_ms) {
    pollfd p{};
    p.fd = h;
    p.events = events;
    for (;;) {
        const int n = ::poll(&p, 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}
#endif

// Socket addresses hold port and address in network byte order, hence the conversions: port 47800
// is stored as the bytes 0xBA 0xB8.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A launched terminal must not inherit the program's sockets (it would keep the port).
Handle new_socket() {
#ifdef _WIN32
    const auto h = static_cast<Handle>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
#else
    // The flag is set in the same call that creates the socket, so no other thread can start a
    // process in between and pass the handle on.
    const auto h = static_cast<Handle>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
#endif
    return h;
}

// Does nothing outside Windows, where the close-on-exec flag given at creation already covers
// this.
void not_inherited([[maybe_unused]] Handle h) {
#ifdef _WIN32
    ::SetHandleInformation(reinterpret_cast<HANDLE>(h), HANDLE_FLAG_INHERIT, 0);
#endif
}

// Turns off the joining of small packets, so a short request or answer line is not held back until
// earlier data is acknowledged. A failure costs only latency and is ignored.
void no_delay(Handle h) {
    int one = 1;
    ::setsockopt(native(h), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

}  // namespace

void ensure_started() {
#ifdef _WIN32
    static std::once_flag once;
    // A second thread arriving during the first call waits here until the library is started.
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
#endif
}

// The source is marked closed so that its destructor does not close the handle that now belongs to
// this object. The atomic flag cannot be moved, so its value is copied.
Socket::Socket(Socket&& other) noexcept : handle_(other.handle_), open_(other.open_), shut_(other.shut_.load()) {
    other.open_ = false;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        // The handle held so far is closed before it is overwritten; the self-assignment check
        // keeps this from closing the very handle being kept.
        close();
        handle_ = other.handle_;
        open_ = other.open_;
        shut_ = other.shut_.load();
        other.open_ = false;
    }
    return *this;
}

// May be called repeatedly. Call it only when no other thread uses the socket, because the system
// can give the same handle number to a new socket at once; to end another thread's read, use
// shut_down().
void Socket::close() {
    if (!open_) return;
    open_ = false;
#ifdef _WIN32
    ::closesocket(native(handle_));
#else
    ::close(handle_);
#endif
}

void Socket::shut_down() {
    if (!open_) return;
    // Set before the system call, so a waiter woken by it already sees the flag.
    shut_ = true;
#ifdef _WIN32
    ::shutdown(native(handle_), SD_BOTH);
#else
    ::shutdown(handle_, SHUT_RDWR);
#endif
}

std::uint16_t Socket::local_port() const {
    if (!open_) return 0;
    sockaddr_in address{};
#ifdef _WIN32
    int length = sizeof address;
#else
    socklen_t length = sizeof address;
#endif
    if (::getsockname(native(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

// False does not mean that nothing went out: earlier rounds of the loop may have sent part of the
// data. Empty data succeeds without a send.
bool Socket::send_all(std::string_view data) {
    if (!open_) return false;
    std::size_t done = 0;
    while (done < data.size()) {
#ifdef _WIN32
        const int n = ::send(native(handle_), data.data() + done, static_cast<int>(data.size() - done), 0);
#else
        // The system may take fewer bytes than offered: of 10 bytes it may take 4, and the next
        // round sends the other 6. MSG_NOSIGNAL turns a broken connection into an error return
        // instead of a signal that would end the process.
        const ssize_t n = ::send(handle_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Splits the wait into slices; 120 ms becomes about 50, 50 and 20. True means only that a read
// will not wait, as the end of the connection and errors count as readable too.
bool Socket::wait_readable(int timeout_ms) const {
    using Steady = std::chrono::steady_clock;  // a network wait: real time by nature
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        if (!open_ || shut_) return true;  // a read reports the end at once
        int slice = kShutDownSliceMs;
        if (timeout_ms >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
            if (left <= 0) return false;
            if (left < slice) slice = static_cast<int>(left);
        }
        if (poll_one(handle_, POLLIN, slice) != 0) return true;  // data, the peer's end or an error
    }
}

long Socket::receive(char* buffer, std::size_t size) {
    if (!open_) return -1;
    // A socket shut down on this side reads as a normal end, not as an error.
    if (shut_) return 0;
    for (;;) {
#ifdef _WIN32
        const int n = ::recv(native(handle_), buffer, static_cast<int>(size), 0);
#else
        const ssize_t n = ::recv(handle_, buffer, size, 0);
        if (n < 0 && errno == EINTR) continue;
#endif
        return static_cast<long>(n);
    }
}

std::optional<Socket> Socket::accept(int timeout_ms) {
    // wait_readable also returns true for a socket that was shut down, so the flag is looked at
    // again before accepting.
    if (!open_ || !wait_readable(timeout_ms) || shut_) return std::nullopt;
#ifdef _WIN32
    const auto h = static_cast<Handle>(::accept(native(handle_), nullptr, nullptr));
#else
    // Accepted sockets do not take the close-on-exec flag from the listening one, so it is asked
    // for again.
    const auto h = static_cast<Handle>(::accept4(handle_, nullptr, nullptr, SOCK_CLOEXEC));
#endif
    if (h == kInvalid) return std::nullopt;
    not_inherited(h);
    no_delay(h);
    return Socket(h);
}

Listening listen_loopback(std::uint16_t port) {
    ensure_started();
    Listening out;
    const auto h = new_socket();
    if (h == kInvalid) {
        out.error = "cannot create a socket: " + error_text(last_error_code());
        return out;
    }
    // Owns the handle from here on, so each early return below closes it.
    Socket socket(h);
    not_inherited(h);
    // The option has to be set before bind to have effect. On POSIX it lets a restarted program
    // take the port while old connections are still in TIME_WAIT.
    int one = 1;
#ifdef _WIN32
    // Nobody else may take the same address while the program holds it.
    ::setsockopt(native(h), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
#else
    ::setsockopt(h, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    const sockaddr_in address = loopback(port);
    if (::bind(native(h), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        out.error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error_text(last_error_code());
        return out;
    }
    // A full queue makes a newcomer's connection wait for a retry (a second or more): the queue
    // is as long as the system allows, so a burst of connections does not delay the Advisor's.
    if (::listen(native(h), SOMAXCONN) != 0) {
        out.error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error_text(last_error_code());
        return out;
    }
    out.socket = std::move(socket);
    return out;
}

std::optional<Socket> connect_loopback(std::uint16_t port, std::string* error) {
    ensure_started();
    const auto h = new_socket();
    if (h == kInvalid) {
        if (error) *error = "cannot create a socket: " + error_text(last_error_code());
        return std::nullopt;
    }
    Socket socket(h);
    not_inherited(h);
    const sockaddr_in address = loopback(port);
    if (::connect(native(h), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (error) *error = "cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + error_text(last_error_code());
        return std::nullopt;
    }
    no_delay(h);
    return socket;
}

// Takes one finished line from the buffer, or nothing when more bytes are needed. With a limit of
// 4, abcdef without a line feed is reported too long at once and cleared; when g, a line feed, hi
// and a line feed follow, everything through the first line feed is thrown away and hi is
// returned.
std::optional<LineReader::Result> LineReader::take_buffered() {
    for (;;) {
        const auto end = buffer_.find('\n');
        if (skipping_) {
            if (end == std::string::npos) {
                buffer_.clear();
                return std::nullopt;
            }
            buffer_.erase(0, end + 1);
            skipping_ = false;
            continue;
        }
        if (end == std::string::npos) {
            // Checked before each further read, so the buffer never grows past the limit plus one
            // chunk of 16384 bytes.
            if (buffer_.size() > max_) {
                buffer_.clear();
                skipping_ = true;
                return Result{Status::too_long, {}};
            }
            return std::nullopt;
        }
        // The limit is applied before a carriage return is removed, so that character counts
        // towards it.
        if (end > max_) {
            buffer_.erase(0, end + 1);
            return Result{Status::too_long, {}};
        }
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return Result{Status::line, std::move(line)};
    }
}

LineReader::Result LineReader::read_line(int timeout_ms) {
    char chunk[16384];
    for (;;) {
        // Buffered lines come first; waiting on the socket could stall although a whole line is
        // already here.
        if (auto buffered = take_buffered()) return std::move(*buffered);
        if (!socket_.wait_readable(timeout_ms)) return Result{Status::timeout, {}};
        const long n = socket_.receive(chunk, sizeof chunk);
        // An unfinished line at the end of the connection is dropped, not returned.
        if (n <= 0) return Result{Status::closed, {}};
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

LineReader::Result LineReader::read_line_within(int timeout_ms) {
    using Steady = std::chrono::steady_clock;  // a network deadline: real time by nature
    const auto deadline = Steady::now() + std::chrono::milliseconds(timeout_ms);
    char chunk[16384];
    for (;;) {
        if (auto buffered = take_buffered()) return std::move(*buffered);
        // The time left is worked out anew for each piece, so a peer sending one byte at a time
        // cannot stretch the deadline. A line already in the buffer is still returned after it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
        if (left <= 0 || !socket_.wait_readable(static_cast<int>(left))) return Result{Status::timeout, {}};
        const long n = socket_.receive(chunk, sizeof chunk);
        if (n <= 0) return Result{Status::closed, {}};
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace solvane::bridge_socket
