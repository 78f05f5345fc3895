/*
 * Chooses which terminal the program talks to, from one setting: the simulated one or the bridge.
 * The chosen side reads its own settings, is installed and then describes itself in the returned
 * text.
 */
#include "sim/terminal_setup.h"

#include <stdexcept>

#include "core/settings.h"
#include "sim/sim_setup.h"
#include "terminal/bridge_setup.h"

namespace solvane::terminal_setup {

std::string install_from_environment(const std::function<const char*(const char*)>& getenv_fn) {
    std::string kind;
    if (!getenv_fn) kind = core::setting("SOLVANE_TERMINAL").value_or("");
    else if (const char* chosen = getenv_fn("SOLVANE_TERMINAL")) kind = chosen;
    // Unset and empty both select the simulator. The comparison is exact, so "Sim" or "sim " ends
    // in the error below.
    if (kind.empty() || kind == "sim") {
        const auto environment = sim::read_sim_environment(getenv_fn);
        sim::install_simulated_terminal(environment);
        return sim::describe(environment);
    }
    if (kind == "bridge") {
        const auto environment = bridge_setup::read_bridge_environment(getenv_fn);
        bridge_setup::install_bridge_terminal(environment);
        return bridge_setup::describe(environment);
    }
    throw core::bad_setting("SOLVANE_TERMINAL", "SOLVANE_TERMINAL='" + kind + "' is not valid: expected sim or bridge");
}

}  // namespace solvane::terminal_setup
