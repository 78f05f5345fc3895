// What trading costs in a run over a history: the spread used where the history gives none (or for
// every bar), and a commission per lot per side charged on every deal. The options are read the same
// way by every program that runs a history.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "terminal/mt5.h"

namespace solvane::sim {

struct TradingCosts {
    std::optional<int> spread_points;  // --spread: for the bars whose spread is 0
    bool spread_always = false;        // --spread-always: the spread for every bar
    double commission_per_lot = 0.0;   // --commission: USD per lot per side
    bool operator==(const TradingCosts&) const = default;
};

// Whether `flag` is one of the cost options that take a value (--spread, --commission).
bool is_valued_cost_option(const std::string& flag);
// Reads one valued cost option into `costs`; throws std::invalid_argument saying what it needs.
void read_cost_option(TradingCosts& costs, const std::string& flag, const std::string& value);
// Throws std::invalid_argument for --spread-always without --spread.
void check_costs(const TradingCosts& costs);

// Gives the bars the spread of `costs` (those with a spread of 0, or every bar with spread_always).
void apply_spread(std::vector<mt5::Rate>& bars, const TradingCosts& costs);
// Whether every bar has a spread of 0: trades are then at ask = bid.
bool without_spread(const std::vector<mt5::Rate>& bars);

// What a run says when it traded at ask = bid.
inline constexpr const char* ZERO_SPREAD_NOTE =
    "the history gives no spread: every price was traded at ask = bid (--spread POINTS sets one)";

}  // namespace solvane::sim
