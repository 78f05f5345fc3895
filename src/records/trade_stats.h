// Results of the trade history per GMT+7 day, ISO week and month, and over everything: number of
// legs, wins, losses, break-evens, win rate and pips. Every history line counts as one trade (a
// group with two closed legs counts twice); pips are the legs' raw pips, not the weighted ones.
//
// The file-reading operations load the whole history afresh on every call (nothing is cached).
// The overloads over a sequence of records compute the same results from a history already loaded,
// so that a caller showing the history and its statistics reads the file once and shows one state.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/trade_history.h"

namespace solvane::trade_stats {

// The periods and the date format applied to a record's `closed_at` (GMT+7 wall time) to get its
// key: calendar day, ISO 8601 week-numbering year and week ("2025-W01"), calendar month.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> PERIOD_FORMATS{{
    {"day", "%Y-%m-%d"},
    {"week", "%G-W%V"},
    {"month", "%Y-%m"},
}};

// One row of `summarize`, keys in this order.
struct PeriodSummary {
    std::string period;  // the period key, e.g. "2025-07-22", "2025-W30", "2025-07"
    int trades = 0;
    int wins = 0;        // result "WIN"
    int losses = 0;      // result "LOSS"
    int breakevens = 0;  // every other result
    double win_rate = 0.0;  // wins / (wins + losses) * 100, 1 decimal; 0.0 with no decisive leg
    double pips = 0.0;      // sum of pips, 1 decimal

    friend bool operator==(const PeriodSummary&, const PeriodSummary&) = default;
};

// The result over the whole history: the same keys without `period`.
struct OverallSummary {
    int trades = 0;
    int wins = 0;
    int losses = 0;
    int breakevens = 0;
    double win_rate = 0.0;
    double pips = 0.0;

    friend bool operator==(const OverallSummary&, const OverallSummary&) = default;
};

// One row per period key that has records, newest first. A period other than "day", "week" or
// "month" throws std::invalid_argument before anything is read. A record whose `closed_at` is not
// a date and time has no period: it is left out of the rows (one printed line says how many were
// left out) but still counts in the overall result.
std::vector<PeriodSummary> summarize(std::string_view period = "day");
std::vector<PeriodSummary> summarize(std::span<const trade_history::TradeLegRecord> records,
                                     std::string_view period = "day");

// Every record in one result; zeros for an empty or missing history.
OverallSummary overall_summary();
OverallSummary overall_summary(std::span<const trade_history::TradeLegRecord> records);

}  // namespace solvane::trade_stats
