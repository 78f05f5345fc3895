// Settings of the bridge to a real terminal, read from the environment or the settings file
// (core/settings.h) and checked at start:
//   SOLVANE_BRIDGE_KEY              the shared key the Expert Advisor must present (required; at least
//                                   16 printable characters without spaces; never shown)
//   SOLVANE_BRIDGE_PORT             the loopback port the program listens on (default 47800)
//   SOLVANE_BRIDGE_TIMEOUT_MS       a request's answer and a hello must come within this (default 15000)
//   SOLVANE_BRIDGE_CONNECT_WAIT_MS  how long connecting waits for the Advisor (default 60000)
//   SOLVANE_TERMINAL_PROCESS        how the terminal is ended and started again: windows (the default
//                                   on Windows), wine (the default elsewhere) or peer (the reference peer)
//   SOLVANE_TERMINAL_PATH           the terminal executable used when the terminal names no folder
//   SOLVANE_WINE                    the Wine program (default "wine")
//   SOLVANE_WINE_PREFIX             the Wine prefix (default $WINEPREFIX, else ~/.wine)
// The reference peer reads SOLVANE_BRIDGE_PORT, SOLVANE_BRIDGE_KEY, SOLVANE_BRIDGE_TIMEOUT_MS and
//   SOLVANE_BRIDGE_RECONNECT_MS     its pause before connecting again (default 1000)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "terminal/bridge_peer.h"
#include "terminal/bridge_terminal.h"
#include "terminal/terminal_processes.h"

namespace solvane::bridge_setup {

inline constexpr std::uint16_t DEFAULT_PORT = 47800;
inline constexpr std::size_t MIN_KEY_LENGTH = 16;

using Getenv = std::function<const char*(const char*)>;

enum class ProcessKind { windows, wine, peer };

struct BridgeEnvironment {
    bridge_terminal::BridgeSettings bridge;
    ProcessKind process = ProcessKind::wine;
    terminal_processes::WineSettings wine;
    std::optional<std::string> terminal_path;
};

// Each reads through `getenv` when given (tests), else the settings. Each throws
// std::invalid_argument whose message names the variable and what is expected (the key's value is
// never part of it), after the settings file's name and line when the value came from there.
BridgeEnvironment read_bridge_environment(const Getenv& getenv = {});
bridge_peer::PeerSettings read_peer_environment(const Getenv& getenv = {});

// Builds the bridge, installs it as the terminal with its process control, and makes the
// configured executable the fallback path. Throws std::runtime_error when the port cannot be had.
std::shared_ptr<bridge_terminal::BridgeTerminal> install_bridge_terminal(const BridgeEnvironment& environment);

// One line that says where the bridge listens and how the terminal is restarted (never the key).
std::string describe(const BridgeEnvironment& environment);

}  // namespace solvane::bridge_setup
