// A terminal for replaying history bar by bar: its clock is the replay's time T (server clock),
// and it serves, for each timeframe, the bars closed at T (opened at t with t + period <= T),
// newest at position 1. The tick at T is the price on the path of the M1 bar that holds T (see
// MinutePath). Orders go to its own in-memory trade server on the same bars and rules as the
// simulated terminal's.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/market.h"
#include "sim/sim_broker.h"
#include "terminal/mt5.h"

namespace solvane::sim {

class ReplayTerminal final : public mt5::Terminal {
public:
    // `m1` oldest first; `overrides` replace the bars of a timeframe (H1, M15, M5) that are
    // otherwise built from M1 on server-clock boundaries.
    ReplayTerminal(std::vector<mt5::Rate> m1, std::map<int, std::vector<mt5::Rate>> overrides, double point = 0.01,
                   std::string symbol = "XAUUSD");

    void set_time(std::int64_t server_seconds) { now_ = server_seconds; }
    std::int64_t time() const { return now_; }
    const std::vector<mt5::Rate>& m1() const { return market_->rates(); }
    SimBroker& broker() { return *broker_; }

    bool initialize() override { return true; }
    void shutdown() override {}
    std::optional<mt5::TerminalInfo> terminal_info() override;
    std::optional<mt5::AccountInfo> account_info() override;
    std::optional<std::vector<mt5::SymbolInfo>> symbols_get() override;
    std::optional<mt5::SymbolInfo> symbol_info(const std::string& symbol) override;
    bool symbol_select(const std::string& symbol, bool) override { return symbol == symbol_; }
    std::optional<mt5::Tick> symbol_info_tick(const std::string& symbol) override;
    std::optional<std::vector<mt5::Rate>> copy_rates_from_pos(const std::string& symbol, int timeframe, int start,
                                                              int count) override;
    // The same bars read in place from columns the terminal builds once.
    std::optional<mt5::RateColumns> rate_columns_from_pos(const std::string& symbol, int timeframe, int start,
                                                          int count) override;
    std::optional<double> order_calc_margin(int type, const std::string& symbol, double volume, double price) override;
    std::optional<mt5::OrderSendResult> order_send(const mt5::TradeRequest& request) override;
    std::optional<std::vector<mt5::TradeOrder>> orders_get(std::uint64_t ticket) override;
    std::optional<std::vector<mt5::TradePosition>> positions_get(std::uint64_t ticket) override;
    std::optional<std::vector<mt5::TradeDeal>> history_deals_get(std::uint64_t position) override;

private:
    std::int64_t now_ms() const { return now_ * 1000; }
    std::shared_ptr<HistoryMarket> market_;           // the M1 bars
    std::map<int, std::vector<mt5::Rate>> series_;  // other timeframes -> bars, oldest first
    std::shared_ptr<const std::map<int, core::BarFrame>> columns_;  // every timeframe's bars as columns
    const std::vector<mt5::Rate>* bars_of(int timeframe) const;
    std::unique_ptr<SimBroker> broker_;
    double point_;
    std::string symbol_;
    std::int64_t now_ = 0;
};

// The cycle times of a replay, made one at a time as they are run (years of minutes never stand in
// memory): each boundary of a grid of `every_seconds` counted from every server midnight, from
// `from` to `to` (both included), plus `offset_seconds`.
class ReplayCycleTimes {
public:
    ReplayCycleTimes(std::int64_t from, std::int64_t to, std::int64_t every_seconds, std::int64_t offset_seconds = 2);
    std::optional<std::int64_t> next();  // nothing once past `to`
    // Moves on to the first cycle time whose minute starts at or after `t`, at once however far;
    // returns how many cycle times that passed.
    std::int64_t pass_until(std::int64_t t);

private:
    std::int64_t boundary_;
    std::int64_t to_;
    std::int64_t every_;
    std::int64_t offset_;
};

// All of them at once (short ranges).
std::vector<std::int64_t> replay_cycle_times(std::int64_t from, std::int64_t to, std::int64_t every_seconds,
                                             std::int64_t offset_seconds = 2);

// Why bars of a timeframe of `period` seconds (named `timeframe`, e.g. "M15"), given beside the M1
// bars `m1`, cannot be replayed, or nothing: a bar that does not open on the timeframe's grid, bars
// closer together than one period (the file holds another timeframe), or a range that does not
// overlap the M1 bars' range. Both lists oldest first.
std::optional<std::string> series_problem(const std::vector<mt5::Rate>& bars, int period, std::string_view timeframe,
                                          const std::vector<mt5::Rate>& m1);

// The H1, M15 or M5 files given beside the M1 bars (timeframe -> its files, joined as
// read_history_files joins them), read and checked with series_problem; each list is put in the
// time order it was joined in. Throws std::invalid_argument naming the option ("--m15"), the files
// and the fault.
std::map<int, std::vector<mt5::Rate>> read_timeframe_files(std::map<int, std::vector<std::string>>& files,
                                                           const std::vector<mt5::Rate>& m1);

// What copy_rates_from_pos serves from `bars` (oldest first) at server time `now`: the bars closed
// then (opened at t with t + period <= now), position 1 the newest of them; position 0, the forming
// bar, is never served. Nothing when no bar is in the asked range.
std::optional<std::vector<mt5::Rate>> closed_bars(const std::vector<mt5::Rate>& bars, std::int64_t now, int period,
                                                  int start, int count);
// Where those bars lie in `bars`: the first position and how many, or nothing.
std::optional<std::pair<std::size_t, std::size_t>> closed_range(const std::vector<mt5::Rate>& bars, std::int64_t now,
                                                                int period, int start, int count);

// M1 bars aggregated to bars of `period` seconds on server-clock boundaries: open first, high
// max, low min, close last, tick volumes summed, the spread of the last M1 bar.
std::vector<mt5::Rate> aggregate_series(const std::vector<mt5::Rate>& m1, int period);

}  // namespace solvane::sim
