// The window on the embedded simulated terminal. A bad take-profit or simulated-terminal setting ends
// with a message and status 2 before any window opens.
#include <cstdio>
#include <exception>

#include "app/desktop_app_scalp.h"
#include "planning/tp_optimizer.h"
#include "sim/sim_setup.h"

int main(int argc, char** argv) {
    using namespace solvane;
    try {
        tp_optimizer::validate_tp_settings();
        const sim::SimEnvironment environment = sim::read_sim_environment();
        sim::install_simulated_terminal(environment);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "solvane: %s\n", e.what());
        return 2;
    }
    return desktop_app_scalp::main(argc, argv);
}
