// The record of closed trade legs: one JSON Lines file in the working directory, appended to as
// legs close, read by the history tab and the statistics, rewritten only when lines are deleted.
//
// Every operation holds the trading lock across its whole work, so an append never falls between
// the read and the rewrite of a delete. An append writes one whole line; a rewrite replaces the
// file atomically and writes each surviving line exactly as it stood.
//
// Every line that is a JSON object is a record, whatever keys it lacks: older files, other tools
// and hand edits write such lines, and the readers fall back for each missing or mistyped key (an
// empty text, no value, pips of 0). Only a line that is not a JSON object is damaged: load skips it
// and prints one line naming the file and the line number, it is no position for the deletes, and
// every rewrite keeps it byte for byte in its place. Clearing the history empties the file,
// damaged lines included.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json_form.h"
#include "scoring/module_score.h"

namespace solvane::trade_history {

inline constexpr const char* HISTORY_FILE = "trade_history.jsonl";

// One line of the file, keys in this order. Lines of simulated trades have no `leg` and no
// `weighted_pips`; their `opened_at` and take-profits may be null. A key missing from a line read
// back (or of another type) leaves its field as below: texts empty, optional values without a
// value, `hit_tp1` false, `pips` 0.
struct TradeLegRecord {
    std::string id;  // random UUID v4, 36 characters
    std::string symbol;
    std::string direction;  // "BUY" or "SELL"
    std::optional<double> entry_price;  // always written; absent only in lines written elsewhere
    std::optional<double> sl;
    std::optional<double> tp1;  // set on a TP1 leg
    std::optional<double> tp2;  // set on a TP2 leg
    std::optional<double> tp3;  // always null on real legs
    std::optional<std::string> opened_at;  // GMT+7, "YYYY-MM-DDTHH:MM:SS"
    std::string closed_at;                 // GMT+7 at writing; empty when the line has none
    std::optional<double> probability;
    std::optional<double> confidence;
    std::optional<std::string> quality_tier;
    std::vector<std::string> reasons;
    std::vector<module_score::ModuleHit> hits;
    bool hit_tp1 = false;             // true on a TP1 leg whatever its result
    std::optional<std::string> leg;   // "tp1" / "tp2"; absent on simulated lines
    std::string close_reason;         // "TP1_HIT", "TP2_HIT", "LOCKED_PROFIT_HIT", "BREAKEVEN_HIT", "SL_HIT", ...
    std::string result;               // "WIN", "LOSS" or "BREAKEVEN"
    double pips = 0.0;
    std::optional<double> weighted_pips;  // absent on simulated lines
    std::string source;                   // "real" or "simulated"

    friend bool operator==(const TradeLegRecord&, const TradeLegRecord&) = default;
};

// The line's object: absent `leg` / `weighted_pips` are left out, other absent values are null.
core::Json to_json(const TradeLegRecord& record);
// Reads a line's object back, each missing or mistyped key falling back as TradeLegRecord says;
// throws std::invalid_argument only when the value is not an object. Unknown keys are ignored.
TradeLegRecord trade_leg_from_json(const core::Json& value);

// Appends the line of one closed leg of an order group and returns it. `signal_meta` is the
// group's signal summary (`probability`, `confidence`, `quality_tier`, `reasons`, `hits`, each
// optional); `take_profit` goes to `tp1` on a "tp1" leg and to `tp2` otherwise; `weighted_pips`
// defaults to `pips`. `closed_at` is now in GMT+7 (the terminal's time).
TradeLegRecord record_leg(const std::string& symbol, const std::string& direction, double entry_price, double sl,
                          double take_profit, const std::string& opened_at, const core::Json& signal_meta,
                          const std::string& leg, const std::string& close_reason, const std::string& result,
                          double pips, std::optional<double> weighted_pips = std::nullopt);

// The same leg, once: nothing is appended, and nothing is returned, when the history already holds
// a "real" line of this leg of this group (the same symbol, direction, entry price, stop-loss,
// opened-at time and leg) — a retry after the process died between writing the line and marking
// the leg closed. Looking it up costs a file status check while the file has not changed since
// this process last read or wrote it.
std::optional<TradeLegRecord> record_leg_once(const std::string& symbol, const std::string& direction,
                                              double entry_price, double sl, double take_profit,
                                              const std::string& opened_at, const core::Json& signal_meta,
                                              const std::string& leg, const std::string& close_reason,
                                              const std::string& result, double pips,
                                              std::optional<double> weighted_pips = std::nullopt);

// Whether the history holds a "real" line of this leg of this group (the same symbol, direction,
// entry price, stop-loss, opened-at time and leg), with the same cost as above.
bool has_leg(const std::string& symbol, const std::string& direction, double entry_price, double sl,
             const std::string& opened_at, const std::string& leg);

// Called with each leg's record right after its line reached the file; none by default. For tests
// that stop the process at that point. Returns the previous one.
using AppendHook = std::function<void(const TradeLegRecord&)>;
AppendHook set_append_hook(AppendHook hook);

// Every record in file order; empty when the file does not exist.
std::vector<TradeLegRecord> load_history();

// The same records without their reasons and votes, the file read a piece at a time: for figures
// over many legs (a backtest's summary and report) in memory that does not grow with those texts.
std::vector<TradeLegRecord> load_history_without_texts();

// Removes the records at these 0-based positions of load_history(); positions out of range and
// repeats are ignored. Nothing to remove leaves the file untouched. Returns how many were removed.
std::size_t delete_trades(std::span<const int> positions);
// One position: whether a record was removed.
bool delete_trade(int position);

// Empties the file (creating it when missing); returns how many records it held.
std::size_t clear_all();

// The close of a whole simulated trade: its name ("TP2_HIT", "SL_HIT", ...) and pips.
struct CloseEvent {
    std::string name;
    double pips = 0.0;
};
// Appends the line of a simulated trade from its state (`symbol`, `direction`, `entry_price`,
// `sl`, `tp1`..`tp3`, optional `opened_at`, `probability`, `confidence`, `quality_tier`,
// `reasons`, `hits`, `hit_tp1`) and its close. Not used by the running system.
TradeLegRecord record_trade(const core::Json& trade, const CloseEvent& event);

// A new random UUID, version 4, hyphenated lower-case form.
std::string new_uuid4();
// From a seed, the ids that follow are the same sequence on every run (a backtest's files repeat
// byte for byte); nothing returns to random ids.
void seed_ids(std::optional<std::uint64_t> seed);

}  // namespace solvane::trade_history
