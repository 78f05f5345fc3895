#include "backtest/backtest.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "core/clock.h"
#include "core/files.h"
#include "core/print.h"
#include "execution/mt5_trading.h"
#include "execution/real_order_manager.h"
#include "records/trade_history.h"
#include "scan/auto_signal_runner_scalp.h"
#include "scan/scan_result.h"
#include "sim/market.h"
#include "sim/replay_terminal.h"
#include "sim/sim_terminal.h"
#include "terminal/config.h"
#include "terminal/mt5_data.h"
#include "terminal/process_control.h"

namespace solvane::backtest {
namespace {

constexpr std::int64_t kCycleOffset = 2;  // a cycle starts 2 s after its grid boundary
// The trader's wall clock: Vietnam, GMT+7 (the weekend test of the feed check reads it).
constexpr std::chrono::hours kLocalOffset{7};
// The ids of the history lines repeat from run to run.
constexpr std::uint64_t kIdSeed = 20250722;

// The simulated terminal with some timeframes served from given bars instead of being built from
// M1: for those, the bars closed at the terminal's time (position 1 the newest), as the scan reads
// them, after the forming bar at position 0 built from M1.
class OverrideTerminal final : public mt5::Terminal {
public:
    OverrideTerminal(std::shared_ptr<sim::SimTerminal> inner, std::map<int, std::vector<mt5::Rate>> overrides)
        : inner_(std::move(inner)), overrides_(std::move(overrides)) {
        auto columns = std::make_shared<std::map<int, core::BarFrame>>();
        for (const auto& [tf, rates] : overrides_) (*columns)[tf] = mt5::to_columns(rates);
        columns_ = std::move(columns);
    }

    bool initialize() override { return inner_->initialize(); }
    void shutdown() override { inner_->shutdown(); }
    std::optional<mt5::TerminalInfo> terminal_info() override { return inner_->terminal_info(); }
    std::optional<mt5::AccountInfo> account_info() override { return inner_->account_info(); }
    std::optional<std::vector<mt5::SymbolInfo>> symbols_get() override { return inner_->symbols_get(); }
    std::optional<mt5::SymbolInfo> symbol_info(const std::string& s) override { return inner_->symbol_info(s); }
    bool symbol_select(const std::string& s, bool enable) override { return inner_->symbol_select(s, enable); }
    std::optional<mt5::Tick> symbol_info_tick(const std::string& s) override { return inner_->symbol_info_tick(s); }
    std::optional<std::vector<mt5::Rate>> copy_rates_from_pos(const std::string& symbol, int timeframe, int start,
                                                              int count) override {
        const auto it = overrides_.find(timeframe);
        if (it == overrides_.end()) return inner_->copy_rates_from_pos(symbol, timeframe, start, count);
        if (!inner_->symbol_info(symbol) || !inner_->terminal_info() || count <= 0 || start < 0) return std::nullopt;
        auto closed = sim::closed_bars(it->second, inner_->server_ms_now() / 1000, mt5::timeframe_seconds(timeframe),
                                       start, count);
        if (start > 0) return closed;
        // Position 0, the bar still forming, is built from M1 as for any other timeframe (the feed
        // check reads its time); the given bars are all closed ones.
        std::vector<mt5::Rate> out = closed.value_or(std::vector<mt5::Rate>{});
        if (const auto forming = inner_->copy_rates_from_pos(symbol, timeframe, 0, 1); forming && !forming->empty())
            out.push_back(forming->back());
        if (out.empty()) return std::nullopt;
        return out;
    }
    std::optional<mt5::RateColumns> rate_columns_from_pos(const std::string& symbol, int timeframe, int start,
                                                          int count) override {
        const auto it = overrides_.find(timeframe);
        if (it == overrides_.end()) return inner_->rate_columns_from_pos(symbol, timeframe, start, count);
        if (!inner_->symbol_info(symbol) || !inner_->terminal_info() || count <= 0 || start < 0) return std::nullopt;
        const auto range = sim::closed_range(it->second, inner_->server_ms_now() / 1000,
                                             mt5::timeframe_seconds(timeframe), start, count);
        if (!range) return mt5::RateColumns{};
        return mt5::RateColumns{core::BarView(columns_->at(timeframe)).rows(range->first, range->second), columns_};
    }
    std::optional<double> order_calc_margin(int type, const std::string& s, double volume, double price) override {
        return inner_->order_calc_margin(type, s, volume, price);
    }
    std::optional<mt5::OrderSendResult> order_send(const mt5::TradeRequest& r) override { return inner_->order_send(r); }
    mt5::SendOutcome order_send_outcome(const mt5::TradeRequest& r) override { return inner_->order_send_outcome(r); }
    std::optional<std::vector<mt5::TradeOrder>> orders_get(std::uint64_t t) override { return inner_->orders_get(t); }
    std::optional<std::vector<mt5::TradePosition>> positions_get(std::uint64_t t) override {
        return inner_->positions_get(t);
    }
    std::optional<std::vector<mt5::TradeDeal>> history_deals_get(std::uint64_t p) override {
        return inner_->history_deals_get(p);
    }

private:
    std::shared_ptr<sim::SimTerminal> inner_;
    std::map<int, std::vector<mt5::Rate>> overrides_;
    std::shared_ptr<const std::map<int, core::BarFrame>> columns_;  // the overrides as columns
};

std::int64_t floor_to(std::int64_t value, std::int64_t step) {
    const std::int64_t q = value / step;
    return (q * step > value ? q - 1 : q) * step;
}

// The first start at or after `t` on the grid of `step` seconds counted from each server midnight.
std::int64_t next_start_at_or_after(std::int64_t t, std::int64_t step) {
    const std::int64_t day = floor_to(t - kCycleOffset, sim::kDay);
    std::int64_t start = day + floor_to(t - kCycleOffset - day, step) + kCycleOffset;
    if (start < t) start += step;
    if (start >= day + sim::kDay + kCycleOffset) start = day + sim::kDay + kCycleOffset;  // the next midnight
    return start;
}

// How many grid starts (of `step` seconds counted from each server midnight) lie before `t`,
// counted from the epoch's day: the difference of two counts is the starts between them.
std::int64_t starts_before(std::int64_t t, std::int64_t step) {
    const std::int64_t day = floor_to(t, sim::kDay);
    const std::int64_t per_day = (sim::kDay + step - 1) / step;
    return day / sim::kDay * per_day + (t - day + step - 1) / step;
}

std::string server_time_text(std::int64_t server_seconds) {
    return core::iso_seconds(core::LocalTime{std::chrono::seconds{server_seconds}});
}

// Puts back, at the end of the run, what the run installed.
struct Installed {
    std::shared_ptr<core::Clock> clock;
    std::shared_ptr<core::PrintSink> sink;
    std::shared_ptr<mt5::Terminal> terminal;
    std::shared_ptr<process_control::ProcessControl> processes;
    auto_signal_runner_scalp::NotificationListener listener;
    std::string fallback;
    bool auto_trade, limit_only;
    double lot_tp1, lot_tp2;
    int expiry;
    bool durable = core::DURABLE_WRITES;
    bool owned_files = false;
    ~Installed() {
        try {
            mt5_data::flush_restart_record();  // still in the run's folder, before durable writes return
        } catch (...) {
            // The run failed already or fails below; its folder is not kept either way.
        }
        try {
            real_order_manager::set_state_files_owned(owned_files);
        } catch (...) {
            // As above: the run's own files, in a folder that is not kept when the run fails.
        }
        core::DURABLE_WRITES = durable;
        auto_signal_runner_scalp::set_notification_listener(std::move(listener));
        mt5::set_terminal(terminal);
        process_control::set_process_control(processes);
        core::set_print_sink(sink);
        core::set_clock(clock);
        mt5_data::FALLBACK_TERMINAL_PATH = fallback;
        mt5_trading::AUTO_TRADE_ENABLED = auto_trade;
        mt5_trading::LIMIT_ONLY_MODE = limit_only;
        mt5_trading::MANUAL_LOT_TP1 = lot_tp1;
        mt5_trading::MANUAL_LOT_TP2 = lot_tp2;
        real_order_manager::PENDING_EXPIRY_MINUTES = expiry;
        trade_history::seed_ids(std::nullopt);
    }
};

}  // namespace

core::Json to_json(const Cycle& cycle) {
    core::Json j = core::Json::object();
    j["time"] = cycle.time;
    j["status"] = cycle.status;
    j["lines"] = cycle.lines;
    j["notifications"] = cycle.notifications;
    j["bid"] = cycle.tick ? core::Json(cycle.tick->bid) : core::Json(nullptr);
    j["ask"] = cycle.tick ? core::Json(cycle.tick->ask) : core::Json(nullptr);
    j["group"] = cycle.group ? real_order_manager::to_json(*cycle.group) : core::Json(nullptr);
    return j;
}

void write_json(core::JsonLine& out, const Cycle& cycle) {
    out.begin_object();
    out.member("time", cycle.time).member("status", cycle.status);
    out.member("lines", cycle.lines).member("notifications", cycle.notifications);
    if (cycle.tick) out.member("bid", cycle.tick->bid).member("ask", cycle.tick->ask);
    else out.key("bid").null().key("ask").null();
    out.key("group");
    if (cycle.group_line) out.raw_value(*cycle.group_line);
    else if (cycle.group) real_order_manager::write_json(out, *cycle.group);
    else out.null();
    out.end_object();
}

Backtest::Backtest(std::vector<mt5::Rate> m1, std::map<int, std::vector<mt5::Rate>> overrides, Settings settings)
    : overrides_(std::move(overrides)), settings_(settings) {
    if (m1.empty()) throw std::invalid_argument("the M1 history holds no bar");
    sim::check_costs(settings_.costs);
    sim::apply_spread(m1, settings_.costs);
    without_spread_ = sim::without_spread(m1);
    m1_ = std::make_shared<const std::vector<mt5::Rate>>(std::move(m1));
    if (settings_.every_minutes < 1 || settings_.every_minutes > 1440)
        throw std::invalid_argument("the scan interval must be 1 to 1440 minutes");
}

std::int64_t Backtest::next_start(std::int64_t t) const {
    const std::int64_t step = settings_.every_minutes * 60LL;
    const core::ServerClock server_clock(settings_.server_offset_hours, settings_.server_dst);
    std::int64_t start = next_start_at_or_after(t, step);
    // A start in the hour skipped when summer time begins moves on to the first start after it.
    for (std::int64_t shown; (shown = server_clock.shown_at_or_after(start)) != start;)
        start = next_start_at_or_after(shown, step);
    return start;
}

std::int64_t Backtest::first_start() const {
    const std::int64_t first_bar = m1_->front().time;
    return next_start(std::max(settings_.from.value_or(first_bar), first_bar));
}

std::int64_t Backtest::last_start() const {
    const std::int64_t history_end = m1_->back().time + 60;
    return std::min(settings_.to.value_or(history_end), history_end);
}

double Backtest::fraction_done(std::int64_t start) const {
    const auto before = [this](std::int64_t t) {
        return std::lower_bound(m1_->begin(), m1_->end(), t, [](const mt5::Rate& r, std::int64_t v) { return r.time < v; }) -
               m1_->begin();
    };
    const auto first = before(first_start() - kCycleOffset), last = before(last_start());
    if (last <= first) return 1.0;
    return std::clamp(static_cast<double>(before(start - kCycleOffset) - first) / static_cast<double>(last - first), 0.0, 1.0);
}

std::size_t Backtest::run(const std::function<void(const Cycle&)>& on_cycle, bool details) {
    const core::ServerClock server_clock(settings_.server_offset_hours, settings_.server_dst);
    const std::int64_t step = settings_.every_minutes * 60LL;

    auto clock = std::make_shared<core::ManualClock>(
        core::UtcTime{std::chrono::seconds{server_clock.to_utc(first_start())}}, kLocalOffset);
    clock->keep_sleeps(false);
    auto capture = std::make_shared<core::CaptureSink>();
    const std::shared_ptr<core::PrintSink> sink =
        details ? std::shared_ptr<core::PrintSink>(capture) : std::make_shared<core::DiscardSink>();
    sim::SimSettings sim_settings;
    sim_settings.server_offset_hours = settings_.server_offset_hours;
    sim_settings.server_dst = settings_.server_dst;
    sim_settings.balance = settings_.balance;
    sim_settings.commission_per_lot = settings_.costs.commission_per_lot;
    auto market = std::make_shared<sim::HistoryMarket>(m1_);

    Installed installed{core::set_clock(clock), core::set_print_sink(sink), nullptr, nullptr, {},
                        mt5_data::FALLBACK_TERMINAL_PATH.get(), mt5_trading::AUTO_TRADE_ENABLED,
                        mt5_trading::LIMIT_ONLY_MODE, mt5_trading::MANUAL_LOT_TP1, mt5_trading::MANUAL_LOT_TP2,
                        real_order_manager::PENDING_EXPIRY_MINUTES};
    // The terminal is made with the clock in place: its trade server starts at the run's start.
    auto terminal = std::make_shared<sim::SimTerminal>(market, sim_settings);
    if (settings_.shared_columns) terminal->share_columns(settings_.shared_columns);
    installed.terminal = mt5::set_terminal(std::make_shared<OverrideTerminal>(terminal, overrides_));
    installed.processes = process_control::set_process_control(std::make_shared<sim::SimProcessControl>(terminal));
    mt5_data::FALLBACK_TERMINAL_PATH = sim::SIM_TERMINAL_EXECUTABLE;
    mt5_trading::AUTO_TRADE_ENABLED = true;
    mt5_trading::LIMIT_ONLY_MODE = settings_.limit_only;
    mt5_trading::MANUAL_LOT_TP1 = settings_.lot_tp1;
    mt5_trading::MANUAL_LOT_TP2 = settings_.lot_tp2;
    real_order_manager::PENDING_EXPIRY_MINUTES = settings_.expiry_minutes;
    trade_history::seed_ids(kIdSeed);
    // The run's files are all made again by running it again: no flush to disk per write.
    core::DURABLE_WRITES = false;
    // Nothing else reads or writes the run's folder: the order group's files live in memory.
    installed.owned_files = real_order_manager::set_state_files_owned(true);
    config::SYMBOL = std::string("XAUUSD");

    std::vector<std::string> texts;
    installed.listener = auto_signal_runner_scalp::set_notification_listener(
        [&texts](const auto_signal_runner_scalp::Notice& notice) { texts.push_back(notice.text); });
    auto_signal_runner_scalp::_force_scan_requested = false;
    auto_signal_runner_scalp::_insufficient_funds_warned = false;
    mt5::initialize();

    std::size_t cycles = 0;
    const std::int64_t last = last_start();
    IdleCycles* const idle = settings_.idle_cycles.get();
    std::optional<std::map<std::int64_t, IdleCycles::Known>::iterator> idle_at;  // the first known start not passed
    // A group that stays as it is over many cycles is written out once.
    std::shared_ptr<const real_order_manager::OrderGroupState> written_group;
    std::shared_ptr<const std::string> written_line;
    passed_over_ = {};
    auto next_bar = std::lower_bound(m1_->begin(), m1_->end(), first_start() - kCycleOffset,
                                     [](const mt5::Rate& r, std::int64_t t) { return r.time < t; });
    for (std::int64_t start = first_start(); start - kCycleOffset <= last;) {
        // A start inside a stretch without bars longer than a market break moves to the stretch's end.
        const std::int64_t boundary = start - kCycleOffset;
        // The first bar at or after the boundary; starts only move forward, and so does this.
        while (next_bar != m1_->end() && next_bar->time < boundary) ++next_bar;
        if (next_bar != m1_->begin() && next_bar != m1_->end()) {
            const std::int64_t hole_begins = (next_bar - 1)->time + 60;
            if (hole_begins < boundary && boundary < next_bar->time && next_bar->time - hole_begins > MARKET_BREAK_SECONDS) {
                const std::int64_t resume = next_start(next_bar->time);
                ++passed_over_.stretches;
                passed_over_.cycle_times +=
                    starts_before(std::min(resume - kCycleOffset, last + 1), step) - starts_before(boundary, step);
                start = resume;
                continue;
            }
        }
        if (idle && !details) {
            // A known idle cycle followed by another one in this period: counted, not run.
            std::optional<IdleCycles::Known> known;
            {
                std::lock_guard lock(idle->mutex);
                // Found by moving on from the last cycle's place (starts only move forward).
                if (!idle_at) idle_at = idle->known.lower_bound(start);
                auto& at = *idle_at;
                while (at != idle->known.end() && at->first < start) ++at;
                if (at != idle->known.end() && at->first == start) {
                    const std::int64_t next = at->second.next_start;
                    const auto after = std::next(at);
                    const bool next_known =
                        (after != idle->known.end() && after->first == next) || idle->known.count(next) > 0;
                    if (next - kCycleOffset <= last && next_known) known = at->second;
                }
            }
            // Outside the trading window a cycle is idle only while nothing is followed.
            if (known && known->status == scan::STATUS_OUTSIDE_TRADING_WINDOW && !real_order_manager::is_idle())
                known.reset();
            if (known) {
                Cycle cycle;
                cycle.start = start;
                cycle.status = known->status;
                ++cycles;
                on_cycle(cycle);
                start = known->next_start;
                continue;
            }
        }
        clock->set_utc(core::UtcTime{std::chrono::seconds{server_clock.to_utc(start)}});
        // Whether this cycle, should it end outside the trading window, went through nothing else.
        const bool idle_outside = idle && !real_order_manager::_in_trading_window(clock->now_utc()) &&
                                  real_order_manager::is_idle();
        capture->clear();
        texts.clear();
        Cycle cycle;
        cycle.start = start;
        if (details) cycle.time = server_time_text(start);
        try {
            cycle.status = auto_signal_runner_scalp::run_once().status;
        } catch (const std::exception& e) {
            core::print(std::string("Lỗi chu kỳ quét: ") + e.what());
            cycle.status = "error";
        }
        cycle.notifications = texts;
        if (!details) {
            if (!texts.empty()) cycle.time = server_time_text(start);
        } else {
            cycle.lines = capture->lines();
            cycle.tick = mt5_trading::ask([&] { return mt5::symbol_info_tick(config::SYMBOL.get()); });
        }
        if (!details) {
            // Nothing more to record.
        } else if (const auto file = real_order_manager::try_share_group(); file && file->state) {
            cycle.group = std::shared_ptr<const real_order_manager::OrderGroupState>(file, &*file->state);
            if (cycle.group != written_group) {
                std::string line;
                core::JsonLine out(line);
                real_order_manager::write_json(out, *cycle.group);
                written_group = cycle.group;
                written_line = std::make_shared<const std::string>(std::move(line));
            }
            cycle.group_line = written_line;
        }
        ++cycles;
        on_cycle(cycle);

        // The next start: the next boundary, or the first one after this cycle ended. Neither the
        // history's clock nor UTC goes back: a cycle that ran into the hour shown twice goes on
        // after it.
        const std::int64_t ended_utc = core::epoch_seconds(clock->now_utc());
        const std::int64_t this_start = start;
        start = next_start(std::max(start + 1, server_clock.to_server(ended_utc)));
        while (server_clock.to_utc(start) < ended_utc) start = next_start(start + 1);
        if (idle && cycle.notifications.empty()) {
            for (const char* status :
                 {scan::STATUS_MARKET_CLOSED, scan::STATUS_FEED_STALE, scan::STATUS_OUTSIDE_TRADING_WINDOW}) {
                if (cycle.status != status || (status == scan::STATUS_OUTSIDE_TRADING_WINDOW && !idle_outside)) continue;
                std::lock_guard lock(idle->mutex);
                idle->known.emplace(this_start, IdleCycles::Known{start, status});
            }
        }
    }
    mt5_data::flush_restart_record();
    real_order_manager::flush_state_files();
    deals_ = terminal->broker().history_deals_get(0, terminal->server_ms_now());
    return cycles;
}

std::vector<mt5::TradeDeal> Backtest::deals() const { return deals_; }

}  // namespace solvane::backtest

namespace solvane::backtest {

std::optional<std::int64_t> end_of_hole(const std::vector<mt5::Rate>& bars, std::int64_t boundary) {
    const auto next = std::lower_bound(bars.begin(), bars.end(), boundary,
                                       [](const mt5::Rate& r, std::int64_t t) { return r.time < t; });
    if (next == bars.begin() || next == bars.end()) return std::nullopt;
    const std::int64_t hole_begins = (next - 1)->time + 60;
    if (hole_begins < boundary && boundary < next->time && next->time - hole_begins > MARKET_BREAK_SECONDS)
        return next->time;
    return std::nullopt;
}

std::string passed_over_text(const PassedOver& passed) {
    return "passed over " + std::to_string(passed.stretches) + " stretch" + (passed.stretches == 1 ? "" : "es") +
           " of more than 4 days without bars (" + std::to_string(passed.cycle_times) + " cycle times)";
}

}  // namespace solvane::backtest
