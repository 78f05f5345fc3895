// What a backtest came to: the statistics the history tabs show, plus money and risk figures from
// the trade server's deals and the legs, and the report page that shows them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json_form.h"
#include "records/trade_history.h"
#include "terminal/mt5.h"

namespace solvane::backtest {

// One point of a curve: a time ("YYYY-MM-DDTHH:MM:SS") and the running value after it.
struct CurvePoint {
    std::string time;
    double value = 0.0;
};

struct Figures {
    double profit = 0.0;               // sum of the deals' profit, commission and swap, USD
    double commission = 0.0;           // the deals' commission alone, USD (0 or below)
    double max_drawdown_money = 0.0;   // deepest fall of the balance from a previous peak, USD
    double max_drawdown_pips = 0.0;    // the same on the cumulative pips of the legs
    std::optional<double> profit_factor;  // gross profit / gross loss in money; none without a loss
    std::optional<double> average_r;      // mean of each leg's pips over its risk (entry to stop-loss)
    int longest_losing_streak = 0;        // legs in a row whose result is "LOSS"
    std::vector<CurvePoint> balance;      // the balance after each deal that changed it (server time)
    std::vector<CurvePoint> pips;         // cumulative pips after each leg (closing time, GMT+7)
};

// The legs in closing order (by `closed_at`, file order among equals).
Figures compute_figures(const std::vector<trade_history::TradeLegRecord>& legs, const std::vector<mt5::TradeDeal>& deals,
                        double opening_balance);

// summary.json: the settings, the statistics per day / week / month and overall, the figures, the
// number of cycles per status and the wall time (the only value that differs between two runs).
core::Json summary_json(const core::Json& settings, const std::vector<trade_history::TradeLegRecord>& legs,
                        const Figures& figures, const std::map<std::string, std::size_t>& statuses,
                        double wall_seconds);

// summary.json's "notes" (what the reader must know about the run, e.g. a history without spreads) and
// "commission" (when any was charged) are there only when they say something.
// report.html: one self-contained page. `images` maps "equity" and "pips" to PNG bytes (left out
// when absent). Every text from the run is escaped.
std::string report_html(const core::Json& summary, const std::vector<trade_history::TradeLegRecord>& legs,
                        const std::map<std::string, std::string>& images);

}  // namespace solvane::backtest
