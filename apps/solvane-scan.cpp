// Console entry: runs exactly one scan cycle on the embedded simulated terminal and prints only
// the lines the cycle prints. A raised failure prints its text and ends with status 1; a bad
// setting of the simulated terminal ends with status 2.
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "planning/tp_optimizer.h"
#include "scan/auto_signal_runner_scalp.h"
#include "sim/sim_setup.h"

int main() {
    using namespace solvane;
    sim::SimEnvironment environment;
    try {
        tp_optimizer::validate_tp_settings();
        environment = sim::read_sim_environment();
        sim::install_simulated_terminal(environment);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "solvane-scan: %s\n", e.what());
        return 2;
    }
    auto_signal_runner_scalp::initialize_module();
    try {
        auto_signal_runner_scalp::run_once();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
