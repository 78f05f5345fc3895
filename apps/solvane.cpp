// The window on the embedded simulated terminal. A bad setting of the simulated terminal ends
// with a message and status 2 before any window opens.
#include <cstdio>
#include <exception>

#include "app/desktop_app_scalp.h"
#include "sim/sim_setup.h"

int main(int argc, char** argv) {
    using namespace solvane;
    try {
        const sim::SimEnvironment environment = sim::read_sim_environment();
        sim::install_simulated_terminal(environment);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "solvane: %s\n", e.what());
        return 2;
    }
    return desktop_app_scalp::main(argc, argv);
}
