// A backtest of the live loop: the very scan cycle the window's worker runs (terminal restart, feed
// check, the order-group step, the signal pipeline, auto-trading on), in simulated time, on the
// simulated terminal and trade server playing an M1 history. Nothing here trades differently from
// the live program; the backtest only moves the clock and records what each cycle did.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json_form.h"
#include "core/server_clock.h"
#include "execution/real_order_manager.h"
#include "sim/trading_costs.h"
#include "terminal/mt5.h"

namespace solvane::sim {
struct SharedColumns;
}

namespace solvane::backtest {

struct IdleCycles;

struct Settings {
    double balance = 10000.0;  // the account's opening balance, USD
    double lot_tp1 = 0.01;     // 0: sized from the balance
    double lot_tp2 = 0.01;     // 0: sized from the balance
    bool limit_only = false;
    int expiry_minutes = 60;      // how long a limit order may stay pending
    int server_offset_hours = 2;  // the history's clock, in whole hours from UTC (standard time)
    // Summer time on the history's clock: one hour more while the rule keeps it. The cycles walk
    // the history's clock and start only at times it shows, each once: the hour skipped in spring
    // has no cycle, and the hour shown twice in autumn is run once, at its earlier instant.
    core::SummerTime server_dst = core::SummerTime::none;
    int every_minutes = 1;        // the scan interval
    // The spread for bars that give none (or every bar) and the commission per lot per side.
    sim::TradingCosts costs;
    // The cycles run at the grid boundaries from `from` to `to`, both included, plus 2 s (server
    // clock, seconds); by default over the whole history.
    std::optional<std::int64_t> from, to;
    // The M1 history's columns shared with other runs of the very same bars (a sweep); none: its own.
    std::shared_ptr<sim::SharedColumns> shared_columns;
    // The idle cycles seen by other runs of the very same history and base settings (a sweep);
    // none: every cycle runs.
    std::shared_ptr<IdleCycles> idle_cycles;
};

// Cycles whose course no strategy setting and no earlier cycle can change: a cycle that finds the
// market closed for the weekend, or no fresh price, restarts the terminal and stops before the
// order-group step, the trade server untouched (a second, unforced restart it asks for is held
// back by the first one's cool-down); a cycle outside the trading window with nothing followed
// (real_order_manager::is_idle) goes through the group step without a group and stops. What such a
// cycle leaves (the terminal started and attached, the restart's time, the clock) is the same
// whatever came before. The runs of a sweep share the starts of these cycles, each with its status
// and where the next cycle starts. A run without per-cycle details that meets a stretch of known
// ones (those outside the window only while nothing is followed) runs only the last of them in its
// period, which leaves everything as the whole stretch would, and counts each of the others as it
// ended.
struct IdleCycles {
    struct Known {
        std::int64_t next_start = 0;
        const char* status = nullptr;  // one of the scan's status texts
    };
    std::mutex mutex;  // guards `known`
    std::map<std::int64_t, Known> known;  // by the cycle's start
};

// What one cycle did: one line of cycles.jsonl.
struct Cycle {
    std::int64_t start = 0;  // server time the cycle started, seconds
    std::string time;        // the same as "YYYY-MM-DDTHH:MM:SS"
    std::string status;
    std::vector<std::string> lines;          // what the cycle printed
    std::vector<std::string> notifications;  // the texts it composed, in order
    std::optional<mt5::Tick> tick;           // the tick when its order-group step ran
    // The stored order group after the cycle, or null (none, or its file cannot be followed).
    std::shared_ptr<const real_order_manager::OrderGroupState> group;
    std::shared_ptr<const std::string> group_line;  // its one-line form, when made already
};
core::Json to_json(const Cycle& cycle);
void write_json(core::JsonLine& out, const Cycle& cycle);  // the same, written in place

// The stretches of a run without bars long enough to be no market break (see MARKET_BREAK_SECONDS):
// no cycle runs in them.
struct PassedOver {
    std::size_t stretches = 0;
    std::int64_t cycle_times = 0;  // the cycle starts that fell in them
};

// The longest stretch without M1 bars that the cycles run through, as they do over a weekend or a
// holiday (the feed check reports it); a longer one is a hole in the history, passed over to its
// next bar. A group left open across it is caught up when the bars resume.
inline constexpr std::int64_t MARKET_BREAK_SECONDS = 4 * 24 * 3600;

// "passed over 2 stretches of more than 4 days without bars (N cycle times)", as the last lines of
// the backtest and the replay say it.
std::string passed_over_text(const PassedOver& passed);

// When the minute that starts at `boundary` lies in a stretch without bars longer than a market break,
// the time of the bar that ends the stretch; nothing otherwise (a bar within reach, a weekend, before
// the first bar or after the last). `bars` oldest first.
std::optional<std::int64_t> end_of_hole(const std::vector<mt5::Rate>& bars, std::int64_t boundary);

// Runs the backtest in the working folder (which receives trade_history.jsonl and the program's other
// state files). Installs the terminal, the clock, the print sink and the notification listener for
// the run and puts the previous ones back at the end. `m1` is oldest first on the server clock;
// `overrides` replace the H1, M15 or M5 bars otherwise built from M1.
class Backtest {
public:
    Backtest(std::vector<mt5::Rate> m1, std::map<int, std::vector<mt5::Rate>> overrides, Settings settings);

    // The cycle start times (server seconds), in order, without building them all: the grid of
    // the interval counted from each server midnight, plus 2 seconds, within the history's bars
    // (from its first bar to its last one's close) and the settings' range. A cycle that overran
    // the next start makes the loop skip to the first start after it ended, as the worker does.
    std::int64_t first_start() const;
    std::int64_t last_start() const;

    // The share of the run's bars before `start` (0 to 1): how far the run has come.
    double fraction_done(std::int64_t start) const;
    // The stretches without bars passed over so far.
    const PassedOver& passed_over() const { return passed_over_; }

    // Runs every cycle; `on_cycle` receives each one as it ends. Returns the number of cycles.
    // Without `details` (no cycles.jsonl to write) a Cycle holds only its start, its status, its
    // notifications and, when it has notifications, its time: the printed lines are not kept and
    // the tick and the order group are not read, which changes nothing the run does.
    std::size_t run(const std::function<void(const Cycle&)>& on_cycle, bool details = true);

    // Every deal of the run's account, in the order the trade server made them (after run()).
    std::vector<mt5::TradeDeal> deals() const;
    double opening_balance() const { return settings_.balance; }
    // Whether every bar of the history (after the settings' spread) has a spread of 0: the run
    // trades at ask = bid.
    bool without_spread() const { return without_spread_; }

private:
    // The first cycle start at or after `t` (server seconds) on a time the history's clock shows.
    std::int64_t next_start(std::int64_t t) const;

    struct State;
    std::shared_ptr<const std::vector<mt5::Rate>> m1_;  // shared with each run's market
    std::map<int, std::vector<mt5::Rate>> overrides_;
    Settings settings_;
    std::vector<mt5::TradeDeal> deals_;
    PassedOver passed_over_;
    bool without_spread_ = false;
};

}  // namespace solvane::backtest
