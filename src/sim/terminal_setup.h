// Which terminal the program runs on, from the environment or the settings file (core/settings.h):
//   SOLVANE_TERMINAL   sim (the default): the simulated terminal of the working folder, set by the
//                      SOLVANE_SIM_* variables; bridge: a real terminal through its Expert Advisor,
//                      set by the SOLVANE_BRIDGE_* variables (terminal/bridge_setup.h)
#pragma once

#include <functional>
#include <string>

namespace solvane::terminal_setup {

// Reads the settings of the chosen terminal, checks them and installs it. Throws
// std::invalid_argument for a bad setting (naming the variable) and std::runtime_error when the
// terminal cannot be set up (a history that cannot be read, a port that is taken). Returns one
// line that says what was installed.
std::string install_from_environment(const std::function<const char*(const char*)>& getenv = {});

}  // namespace solvane::terminal_setup
