/*
 * Applies the cost options of a history run: they are read one by one, checked together, then
 * written into the bars.
 */
#include "sim/trading_costs.h"

#include <algorithm>
#include <stdexcept>

#include "core/arguments.h"

namespace solvane::sim {

bool is_valued_cost_option(const std::string& flag) { return flag == "--spread" || flag == "--commission"; }

void read_cost_option(TradingCosts& costs, const std::string& flag, const std::string& value) {
    if (flag == "--spread")
        costs.spread_points = core::parse_whole(flag, value, 0, 100'000, "a whole number of points from 0 to 100000");
    else if (flag == "--commission")
        costs.commission_per_lot = core::parse_number(flag, value, 0, 1000, "USD per lot per side from 0 to 1000");
    else
        throw std::invalid_argument("unknown argument '" + flag + "'");
}

void check_costs(const TradingCosts& costs) {
    // Only meaningful once all options are read, since --spread may follow --spread-always.
    if (costs.spread_always && !costs.spread_points)
        throw std::invalid_argument("--spread-always needs --spread POINTS");
}

void apply_spread(std::vector<mt5::Rate>& bars, const TradingCosts& costs) {
    // An unset spread leaves the bars alone, but a spread of 0 is a set value and overwrites bars
    // under spread_always.
    if (!costs.spread_points) return;
    for (auto& bar : bars)
        if (costs.spread_always || bar.spread == 0) bar.spread = *costs.spread_points;
}

bool without_spread(const std::vector<mt5::Rate>& bars) {
    // Also true for an empty history, because all_of holds on an empty range.
    return std::all_of(bars.begin(), bars.end(), [](const mt5::Rate& r) { return r.spread == 0; });
}

}  // namespace solvane::sim
