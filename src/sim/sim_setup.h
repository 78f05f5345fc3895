// Configuring and installing the simulated terminal from the environment or the settings file
// (core/settings.h):
//   SOLVANE_SIM_SEED                  seed of the synthetic market (whole number, default 20250722)
//   SOLVANE_SIM_HISTORY               an M1 history to replay instead of the synthetic market: a file, or
//                                     several separated by PATH_LIST_SEPARATOR (joined in time order)
//   SOLVANE_SIM_SYMBOLS               comma-separated broker symbol names (default "XAUUSD")
//   SOLVANE_SIM_SERVER_OFFSET_HOURS   trade-server clock offset from UTC in whole hours (default 2)
//   SOLVANE_SIM_SERVER_DST            summer time on that clock: us, eu or none (default none)
//   SOLVANE_SIM_FEED_STOPPED_MINUTES  when set, the price feed stopped that many minutes before start
//   SOLVANE_SIM_BALANCE               opening balance of a new simulated account (positive, default 10000)
//   SOLVANE_SIM_LEVERAGE              account leverage (whole number 1 or more, default 500)
//   SOLVANE_SIM_STOPS_LEVEL           the symbols' stops level in points (whole number 0 or more, default 0)
//   SOLVANE_SIM_FILLING               the symbols' filling modes: FOK, IOC or FOK,IOC (any case, default both)
//   SOLVANE_SIM_RESET_ACCOUNT         1 starts a fresh simulated account (the kept one is moved aside); 0 keeps it
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_terminal.h"

namespace solvane::sim {

// What separates the files of a list in one setting, as in PATH: ';' on Windows (where "C:\\" holds
// a colon), ':' elsewhere.
#ifdef _WIN32
inline constexpr char PATH_LIST_SEPARATOR = ';';
#else
inline constexpr char PATH_LIST_SEPARATOR = ':';
#endif

struct SimEnvironment {
    std::uint64_t seed = 20250722;
    std::vector<std::string> history;  // the history's files; none: the synthetic market
    SimSettings settings;
};

// Reads the variables through `getenv` when given (tests), else the settings. Throws
// std::invalid_argument whose message names the variable, the bad value and what is expected,
// after the settings file's name and line when the value came from there.
SimEnvironment read_sim_environment(const std::function<const char*(const char*)>& getenv = {});

// Builds the market and the terminal, whose account is kept in the working folder
// (sim_broker.json); installs the terminal, its process control and its executable path as the
// fallback. Throws std::runtime_error when the history or the account folder cannot be read.
std::shared_ptr<SimTerminal> install_simulated_terminal(const SimEnvironment& environment);

// One line that says what is simulated, e.g. for the program's start.
std::string describe(const SimEnvironment& environment);

}  // namespace solvane::sim
