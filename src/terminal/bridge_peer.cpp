/*
 * Keeps a terminal connected to the program over loopback, one session at a time. run() connects,
 * lets serve() do the handshake and answer requests, then pauses and tries again. stop() and
 * drop_connection() come from other threads and reach a session only through current_, which
 * mutex_ guards.
 */
#include "terminal/bridge_peer.h"

#include <chrono>

namespace solvane::bridge_peer {

namespace bp = bridge_protocol;
using Status = bridge_socket::LineReader::Status;

BridgePeer::BridgePeer(std::shared_ptr<mt5::Terminal> terminal, PeerSettings settings)
    : terminal_(std::move(terminal)), settings_(std::move(settings)) {}

void BridgePeer::run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
        }
        if (auto socket = bridge_socket::connect_loopback(settings_.port)) {
            {
                std::lock_guard lock(mutex_);
                // stop() may have come while connecting, when current_ was still null and there
                // was no socket to shut down.
                if (stopped_) return;
                current_ = &*socket;
            }
            serve(*socket);
            {
                // Cleared before the socket is destroyed at the end of this block, so no other
                // thread can reach a dangling pointer.
                std::lock_guard lock(mutex_);
                current_ = nullptr;
            }
        }
        pause();
    }
}

void BridgePeer::serve(bridge_socket::Socket& socket) {
    // Inside a running terminal the Advisor is always attached to it.
    terminal_->initialize();
    bp::Hello hello;
    hello.key = settings_.key;
    hello.advisor = settings_.advisor;
    hello.version = settings_.version;
    if (const auto account = terminal_->account_info()) hello.account = account->login;
    bridge_socket::LineReader reader(socket, bp::MAX_REQUEST_BYTES);
    const auto welcomed = [&] {
        if (!socket.send_all(bp::to_line(bp::hello_json(hello)))) return false;
        const auto welcome = reader.read_line_within(settings_.timeout_ms);
        if (welcome.status != Status::line) return false;
        try {
            return bp::parse_line(welcome.line).value("type", "") == "welcome";
        } catch (const bp::ProtocolError&) {
            return false;
        }
    };
    if (!welcomed()) {
        terminal_->shutdown();
        return;
    }
    ++sessions_;
    for (;;) {
        const auto got = reader.read_line();
        // An overlong line does not end the session: it gets an error with a null id, as its id
        // was never read.
        if (got.status == Status::closed || got.status == Status::timeout) break;
        const bp::Json answer =
            got.status == Status::too_long
                ? bp::error_json(nullptr, bp::RES_E_INVALID_PARAMS,
                                 "malformed request: longer than " + std::to_string(bp::MAX_REQUEST_BYTES) + " bytes")
                : bp::serve_line(*terminal_, got.line);
        if (!socket.send_all(bp::to_line(answer))) break;
    }
    // The connection is gone: to the terminal this is its Advisor ending with it.
    terminal_->shutdown();
}

void BridgePeer::pause() {
    std::unique_lock lock(mutex_);
    // A network retry pause: real time, like the wait of a socket.
    wake_.wait_for(lock, std::chrono::milliseconds(settings_.reconnect_ms), [&] { return stopped_; });
}

void BridgePeer::drop_connection() {
    std::lock_guard lock(mutex_);
    if (current_) current_->shut_down();
}

void BridgePeer::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Shutting down the socket ends a blocked read; the notify below ends a pause.
    if (current_) current_->shut_down();
    wake_.notify_all();
}

}  // namespace solvane::bridge_peer
