// solvane-bridge-peer: the reference peer of the terminal bridge. It plays the Expert Advisor
// inside a terminal over the simulated terminal of the working folder: it connects to the program
// on 127.0.0.1, says hello with the shared key, answers the program's requests, and connects again
// whenever the connection ends, until it is stopped (Ctrl+C or a kill).
// A bad setting ends it at once with status 2.
#include <cstdio>
#include <exception>
#include <string>

#include "core/console.h"
#include "core/files.h"
#include "core/print.h"
#include "scan/settings_file.h"
#include "sim/sim_setup.h"
#include "terminal/bridge_peer.h"
#include "terminal/bridge_setup.h"

namespace {

constexpr const char* kUsage =
    "usage: solvane-bridge-peer\n"
    "Serves the simulated terminal of the working folder to a Solvane program started with\n"
    "SOLVANE_TERMINAL=bridge, the way the SolvaneBridge Expert Advisor serves a real terminal.\n"
    "Settings: SOLVANE_BRIDGE_KEY (required, the program's key), SOLVANE_BRIDGE_PORT,\n"
    "SOLVANE_BRIDGE_TIMEOUT_MS, SOLVANE_BRIDGE_RECONNECT_MS and the SOLVANE_SIM_* variables\n"
    "(see the README), from the environment or from solvane-settings.txt in the working folder when\n"
    "there (the environment wins). Runs until stopped; status 2 for a bad setting or argument.\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace solvane;
    core::start_console_program(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") return solvane::core::write_usage("solvane-bridge-peer", kUsage);
        std::fprintf(stderr, "solvane-bridge-peer: unknown argument '%s'\n%s", arg.c_str(), kUsage);
        return 2;
    }
    core::remove_stale_temporary_files(".");
    bridge_peer::PeerSettings settings;
    std::shared_ptr<sim::SimTerminal> terminal;
    sim::SimEnvironment environment;
    try {
        settings_file::load(".", settings_file::Template::never);
        settings = bridge_setup::read_peer_environment();
        environment = sim::read_sim_environment();
        terminal = sim::install_simulated_terminal(environment);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "solvane-bridge-peer: %s\n", e.what());
        return 2;
    }
    std::fprintf(stderr, "solvane-bridge-peer: serving the %s to 127.0.0.1:%u\n", sim::describe(environment).c_str(),
                 static_cast<unsigned>(settings.port));
    bridge_peer::BridgePeer peer(terminal, settings);
    peer.run();
    return 0;
}
