// A tiny TCP wrapper for the bridge to a real terminal: loopback only (127.0.0.1), one listening
// socket for the program, one connecting socket for a peer, and newline-delimited reading with a
// size limit. POSIX sockets on Linux, Winsock on Windows.
//
// Waits here are network waits with real deadlines (a peer on the other end of a socket does not
// live in the program's simulated time); callers keep them short in tests by their settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace solvane::bridge_socket {

#ifdef _WIN32
using Handle = std::uintptr_t;  // SOCKET
#else
using Handle = int;
#endif

// Starts the platform's socket library once per process (Winsock); nothing elsewhere.
void ensure_started();

class Socket {
public:
    Socket() = default;
    explicit Socket(Handle handle) : handle_(handle), open_(true) {}
    ~Socket() { close(); }
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool is_open() const { return open_; }
    void close();
    // Ends both directions without closing the handle: a thread waiting in a read on it returns
    // within a short slice (waits look at this between slices: not every system wakes a read
    // blocked on a socket shut down by another thread), reporting the end.
    void shut_down();
    // The local port (after listen on port 0, the one the system chose); 0 when unknown.
    std::uint16_t local_port() const;

    // Writes every byte; false when the connection is gone.
    bool send_all(std::string_view data);
    // Waits up to `timeout_ms` (negative: without limit) until data or the peer's end can be
    // read. False on timeout.
    bool wait_readable(int timeout_ms) const;
    // One read of at most `size` bytes: the count, 0 at the peer's end, -1 on an error.
    long receive(char* buffer, std::size_t size);
    // The next pending connection of a listening socket, waiting up to `timeout_ms`; none on
    // timeout or when the listening socket was shut down.
    std::optional<Socket> accept(int timeout_ms);

private:
    Handle handle_{};
    bool open_ = false;
    std::atomic<bool> shut_{false};
};

// A socket listening on 127.0.0.1:`port` (0: any free port); the error text when it cannot be had.
struct Listening {
    Socket socket;
    std::string error;
};
Listening listen_loopback(std::uint16_t port);

// A connection to 127.0.0.1:`port`; nothing (and `error`) when refused.
std::optional<Socket> connect_loopback(std::uint16_t port, std::string* error = nullptr);

// Reads newline-terminated lines from a socket. A line longer than the limit is skipped up to its
// end and reported once as `too_long`; a carriage return before the line feed is dropped.
class LineReader {
public:
    enum class Status { line, too_long, closed, timeout };
    struct Result {
        Status status;
        std::string line;
    };
    LineReader(Socket& socket, std::size_t max_line_bytes) : socket_(socket), max_(max_line_bytes) {}
    // Waits up to `timeout_ms` for each piece of data (negative: without limit); the deadline for a
    // whole line is the caller's (see read_line_within).
    Result read_line(int timeout_ms = -1);
    // The same with one deadline for the whole line.
    Result read_line_within(int timeout_ms);

private:
    std::optional<Result> take_buffered();
    Socket& socket_;
    std::size_t max_;
    std::string buffer_;
    bool skipping_ = false;  // inside a line that was too long
};

}  // namespace solvane::bridge_socket
