// The reference peer: the Expert Advisor's side of the bridge protocol in C++, serving any
// terminal (the simulated one in solvane-bridge-peer). It connects to the program on
// 127.0.0.1:port, says hello with the shared key, and answers requests one line at a time; when
// the connection ends (the program restarted the terminal, or went away) it detaches its
// terminal, as a terminal that is restarted loses its Advisor, and connects again after a pause,
// until it is stopped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "terminal/bridge_protocol.h"
#include "terminal/bridge_socket.h"
#include "terminal/mt5.h"

namespace solvane::bridge_peer {

struct PeerSettings {
    std::uint16_t port = 0;
    std::string key;
    int reconnect_ms = 1000;  // pause before connecting again
    int timeout_ms = 15000;   // how long the program may take to welcome the hello
    std::string advisor = "solvane-bridge-peer";
    std::string version = "1.0.0";
};

class BridgePeer {
public:
    BridgePeer(std::shared_ptr<mt5::Terminal> terminal, PeerSettings settings);
    // Connects, serves, reconnects, until stop(). Meant for its own thread (or the process's).
    void run();
    // Ends run() soon: the current connection is closed and no other is made.
    void stop();
    // Ends the current connection at once, as a network failure would, and connects again after the
    // usual pause. An answer being written is lost.
    void drop_connection();
    int sessions() const { return sessions_.load(); }  // connections welcomed so far

private:
    void serve(bridge_socket::Socket& socket);
    void pause();

    std::shared_ptr<mt5::Terminal> terminal_;
    const PeerSettings settings_;
    std::atomic<int> sessions_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    bridge_socket::Socket* current_ = nullptr;  // guarded by mutex_
};

}  // namespace solvane::bridge_peer
