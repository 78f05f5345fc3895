// solvane-account: the paper account by hand, on the embedded simulated terminal in the current
// folder. Shows the account, its pending orders, open positions and last deals, or sends one
// trading request and prints the terminal's answer (usage: solvane-account --help).
// A bad setting of the simulated terminal ends with status 2.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "execution/account_report.h"
#include "sim/sim_setup.h"

int main(int argc, char** argv) {
    using namespace solvane;
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        sim::install_simulated_terminal(sim::read_sim_environment());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "solvane-account: %s\n", e.what());
        return 2;
    }
    return account_report::run(args, std::cout, std::cerr);
}
