/*
 * Plays a MetaTrader 5 terminal: it answers price and bar queries from a market, and account
 * queries and orders from a SimBroker. These are answered only while the terminal is attached and
 * its process runs; ready tests that with the mutex held, answering takes the mutex itself. Price
 * and bar calls keep the mutex while they use the cached quote, columns and search hints, whereas
 * account calls release it before entering the broker. Both sides take their present from
 * server_ms_now, so prices and the account follow one clock. SimProcessControl acts on the same
 * terminal by stopping and starting its process.
 */
#include "sim/sim_terminal.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/clock.h"
#include "sim/replay_terminal.h"

namespace solvane::sim {

namespace {

// One stops level and one filling mode apply to every symbol in the list.
BrokerSettings broker_settings(const SimSettings& settings) {
    BrokerSettings out;
    for (const auto& name : settings.symbols)
        out.symbols.push_back({simulated_symbol(name, settings.stops_level, settings.filling_mode), carries_gold(name)});
    out.opening_balance = settings.balance;
    out.leverage = settings.leverage;
    out.commission_per_lot = settings.commission_per_lot;
    return out;
}

// reset_account counts only with a folder; an account held in memory starts new with each broker
// anyway.
std::unique_ptr<SimBroker> make_broker(std::shared_ptr<M1Source> market, const SimSettings& settings) {
    if (settings.account_folder)
        return std::make_unique<SimBroker>(std::move(market), broker_settings(settings), *settings.account_folder,
                                           settings.reset_account);
    return std::make_unique<SimBroker>(std::move(market), broker_settings(settings));
}

}  // namespace

// settings_ is declared before broker_, so it is filled by the time make_broker reads it; the
// parameter has been moved from by then. Swapping the two declarations would make the broker read
// settings_ before it is constructed.
SimTerminal::SimTerminal(std::shared_ptr<M1Source> market, SimSettings settings)
    : market_(market), bars_(market), settings_(std::move(settings)), broker_(make_broker(market, settings_)) {
    // No stop is set during this call, so it returns the running time. The result is fixed for the
    // terminal's life.
    if (settings_.feed_stopped_minutes) feed_stop_server_ms_ = server_ms_now() - *settings_.feed_stopped_minutes * kMinuteMs;
    // Stays null for a market that is not a HistoryMarket, which turns off the quote cache and the
    // column path. The pointer reaches into the market, which market_ keeps alive.
    if (const auto* history = dynamic_cast<const HistoryMarket*>(market_.get())) history_ = &history->rates();
}

namespace {

// std::partition_point over `items` (`before` true for a leading run of them, false for the rest)
// as an index, searched outward from `hint`: doubling steps bracket the answer, a binary search
// finds it in the bracket. Near the hint it reads a few items, not a path through the whole list.
template <typename T, typename Before>
std::size_t partition_point_from(const std::vector<T>& items, std::size_t hint, Before before) {
    const std::size_t n = items.size();
    std::size_t lo = 0, hi = 0;  // the answer lies in [lo, hi]
    // Forward search. With hint 10 and answer 17 it tests items 10, 11, 12, 14 and 18; the last is
    // false, which leaves the bracket 15 to 18 for the binary search.
    if (hint < n && before(items[hint])) {
        lo = hint + 1;
        hi = lo;
        for (std::size_t step = 1; hi < n && before(items[hi]); step *= 2) {
            lo = hi + 1;
            hi = hi + step < n ? hi + step : n;
        }
    } else {
        // Backward search. A hint beyond the end, left from a longer list, is cut to n. With hint
        // 10 and answer 4 it tests items 9, 8, 6 and 2, which leaves the bracket 3 to 6.
        hi = std::min(hint, n);
        lo = hi;
        for (std::size_t step = 1; lo > 0 && !before(items[lo - 1]); step *= 2) {
            hi = lo - 1;
            lo = lo > step ? lo - step : 0;
        }
    }
    const auto first = items.begin() + static_cast<std::ptrdiff_t>(lo);
    return static_cast<std::size_t>(
        std::partition_point(first, items.begin() + static_cast<std::ptrdiff_t>(hi), before) - items.begin());
}

}  // namespace

std::int64_t SimTerminal::server_ms_now() const {
    const std::int64_t utc_us = core::now_utc().time_since_epoch().count();
    // Rounds down, also before 1970: -1500 microseconds give -2 ms, where plain division would
    // give -1.
    const std::int64_t utc_ms = utc_us / 1000 - ((utc_us % 1000) < 0 ? 1 : 0);
    std::int64_t server = utc_ms + settings_.server_offset_hours * 3'600'000LL;
    if (settings_.server_dst != core::SummerTime::none) {
        const core::ServerClock clock(settings_.server_offset_hours, settings_.server_dst);
        const std::int64_t utc_s = utc_ms / 1000 - ((utc_ms % 1000) < 0 ? 1 : 0);
        server = utc_ms + clock.offset_at(utc_s) * 1000;
        // The hour shown twice after summer time ends: the present stays where it was.
        std::int64_t latest = latest_server_ms_.load();
        // Raises the shared maximum without the mutex, since account calls get here after
        // releasing it. A failed exchange reloads latest, so the loop ends once this time is
        // stored or one at least as late is found.
        while (latest < server && !latest_server_ms_.compare_exchange_weak(latest, server)) {
        }
        server = std::max(server, latest);
    }
    // The stop is applied last, so it also caps a time held by the summer time rule.
    return feed_stop_server_ms_ ? std::min(server, *feed_stop_server_ms_) : server;
}

double SimTerminal::server_time_now() const { return static_cast<double>(server_ms_now()) / 1000.0; }

bool SimTerminal::ready() const { return attached_ && process_running_; }

std::optional<mt5::SymbolInfo> SimTerminal::find_symbol(const std::string& symbol) const { return broker_->symbol(symbol); }

bool SimTerminal::initialize() {
    std::lock_guard lock(mutex_);
    process_running_ = true;  // like the client library, attaching starts a stopped terminal
    attached_ = true;
    return true;
}

// The process keeps running, so only initialize is needed to get answers again.
void SimTerminal::shutdown() {
    std::lock_guard lock(mutex_);
    attached_ = false;
}

std::optional<mt5::TerminalInfo> SimTerminal::terminal_info() {
    std::lock_guard lock(mutex_);
    if (!attached_) return std::nullopt;
    return mt5::TerminalInfo{process_running_, true, SIM_TERMINAL_FOLDER, "Solvane simulated terminal"};
}

std::optional<mt5::AccountInfo> SimTerminal::account_info() {
    if (!answering()) return std::nullopt;
    return broker_->account_info(server_ms_now());
}

std::optional<std::vector<mt5::SymbolInfo>> SimTerminal::symbols_get() {
    std::lock_guard lock(mutex_);
    if (!ready()) return std::nullopt;
    std::vector<mt5::SymbolInfo> out;
    // The dereference relies on the broker having been built from this same list of names.
    for (const auto& name : settings_.symbols) out.push_back(*find_symbol(name));
    return out;
}

std::optional<mt5::SymbolInfo> SimTerminal::symbol_info(const std::string& symbol) {
    std::lock_guard lock(mutex_);
    if (!ready()) return std::nullopt;
    return find_symbol(symbol);
}

// The enable flag is ignored: nothing is switched, the name is only checked against the broker's
// symbols.
bool SimTerminal::symbol_select(const std::string& symbol, bool) {
    std::lock_guard lock(mutex_);
    return ready() && broker_->offers(symbol);
}

std::optional<mt5::Tick> SimTerminal::symbol_info_tick(const std::string& symbol) {
    std::lock_guard lock(mutex_);
    if (!ready() || !broker_->offers(symbol) || !carries_gold(symbol)) return std::nullopt;
    const std::int64_t now_ms = server_ms_now();
    // The inner optional is stored even when empty, so a moment without a price is not looked up
    // again either. Without a history the quote is taken anew on every call.
    if (!history_ || !last_quote_ || last_quote_->first != now_ms) {
        last_quote_.emplace(now_ms, quote_at(*market_, now_ms, kGoldPoint));
    }
    const auto& quote = last_quote_->second;
    if (!quote) return std::nullopt;
    mt5::Tick tick;
    tick.time_msc = quote->time_msc;
    tick.time = quote->time_msc / 1000;
    tick.bid = from_points(quote->bid, kGoldPoint);
    tick.ask = from_points(quote->ask, kGoldPoint);
    tick.last = 0;
    return tick;
}

std::optional<std::vector<mt5::Rate>> SimTerminal::copy_rates_from_pos(const std::string& symbol, int timeframe,
                                                                       int start, int count) {
    std::lock_guard lock(mutex_);
    if (!ready() || !broker_->offers(symbol) || !carries_gold(symbol)) return std::nullopt;
    if (mt5::timeframe_seconds(timeframe) == 0) return std::nullopt;
    auto rates = bars_.rates_from_pos(timeframe, server_time_now(), start, count);
    if (rates.empty()) return std::nullopt;
    return rates;
}

// The columns span the whole history, including bars later than the simulated present, so what is
// returned must end before the bar at position 0. That is why start has to be 1 or more. nullopt
// means this path cannot serve the request; empty columns mean there are no bars that far back.
std::optional<mt5::RateColumns> SimTerminal::rate_columns_from_pos(const std::string& symbol, int timeframe, int start,
                                                                  int count) {
    std::lock_guard lock(mutex_);
    const int period = mt5::timeframe_seconds(timeframe);
    // Only timeframes whose bars never cross a server midnight (up to D1) are built this way.
    if (!history_ || start < 1 || count <= 0 || period <= 0 || kDay % period != 0) return std::nullopt;
    if (!ready() || !broker_->offers(symbol) || !carries_gold(symbol)) return std::nullopt;
    auto& columns = columns_[timeframe];
    if (!columns) {
        // The whole history aggregated at once: the same bars as aggregating it day by day.
        const auto build = [&] {
            return std::make_shared<const core::BarFrame>(aggregate_columns(*history_, period));
        };
        if (shared_columns_) {
            // Taken while mutex_ is held, so code holding the shared mutex must not call back into
            // a terminal. Building under it makes other terminals wait for the result instead of
            // building it again.
            std::lock_guard shared_lock(shared_columns_->mutex);
            auto& shared = shared_columns_->frames[timeframe];
            if (!shared) shared = build();
            columns = shared;
        } else {
            columns = build();
        }
    }
    // As copy_rates_from_pos counts them: position 0 is the bucket holding now when an M1 bar of it
    // has opened, else the newest earlier bar; then the bars before it.
    const auto now_second = static_cast<std::int64_t>(std::floor(server_time_now()));
    // The double remainder keeps the bucket start at or before now for negative times too. At
    // 10:20:30 with H1 bars, 37230 less 1230 gives 36000, which is 10:00.
    const std::int64_t bucket_start = now_second - (((now_second % period) + period) % period);
    const auto& times = columns->time;
    std::size_t& column_hint = column_hints_[timeframe];
    auto newest = partition_point_from(times, column_hint, [&](std::int64_t t) { return t < bucket_start; });
    column_hint = newest;
    history_hint_ = partition_point_from(*history_, history_hint_, [&](const mt5::Rate& r) { return r.time <= now_second; });
    const auto m1_after = history_->begin() + static_cast<std::ptrdiff_t>(history_hint_);
    // The newest M1 bar opened by now decides: if it lies in the current bucket, newest already
    // indexes position 0. The columns alone cannot tell, since their bar for this bucket may come
    // from minutes still ahead.
    const bool forming = m1_after != history_->begin() && (m1_after - 1)->time >= bucket_start;
    if (!forming) {
        if (newest == 0) return mt5::RateColumns{};
        --newest;  // that bar is position 0
    }
    // Positions start .. start + count - 1 end at index newest - start.
    const std::size_t skip = static_cast<std::size_t>(start) - 1;
    // With newest 10, start 3 and count 5, skip is 2, last is 8 and take is 5: rows 3 to 7, where
    // row 7 is position 3. A count larger than what is left is cut to the bars that exist.
    if (newest <= skip) return mt5::RateColumns{};
    const std::size_t last = newest - skip;
    const std::size_t take = std::min<std::size_t>(last, static_cast<std::size_t>(count));
    // The holder travels with the view, so the rows stay valid after share_columns drops the
    // terminal's own reference.
    return mt5::RateColumns{core::BarView(*columns).rows(last - take, take), columns};
}

void SimTerminal::share_columns(std::shared_ptr<SharedColumns> shared) {
    std::lock_guard lock(mutex_);
    shared_columns_ = std::move(shared);
    // Columns built earlier are dropped so that the next call takes the shared ones. The search
    // hints may stay: a stale hint costs steps, not correctness.
    columns_.clear();
}

std::optional<double> SimTerminal::order_calc_margin(int type, const std::string& symbol, double volume, double price) {
    if (!answering()) return std::nullopt;
    return broker_->order_calc_margin(type, symbol, volume, price);
}

std::optional<mt5::OrderSendResult> SimTerminal::order_send(const mt5::TradeRequest& request) {
    if (!answering()) return std::nullopt;
    return broker_->order_send(request, server_ms_now());
}

// Asks neither for an attached terminal nor for the mutex, because the account belongs to the
// broker and outlives a kill.
std::shared_ptr<void> SimTerminal::hold_account() { return broker_->hold(); }

std::optional<std::vector<mt5::TradeOrder>> SimTerminal::orders_get(std::uint64_t ticket) {
    if (!answering()) return std::nullopt;
    return broker_->orders_get(ticket, server_ms_now());
}

std::optional<std::vector<mt5::TradePosition>> SimTerminal::positions_get(std::uint64_t ticket) {
    if (!answering()) return std::nullopt;
    return broker_->positions_get(ticket, server_ms_now());
}

std::optional<std::vector<mt5::TradeDeal>> SimTerminal::history_deals_get(std::uint64_t position) {
    if (!answering()) return std::nullopt;
    return broker_->history_deals_get(position, server_ms_now());
}

void SimTerminal::kill_process() {
    std::lock_guard lock(mutex_);
    process_running_ = false;
    attached_ = false;
}

// Does not attach: after a kill, queries stay unanswered until initialize is called.
void SimTerminal::launch_process() {
    std::lock_guard lock(mutex_);
    process_running_ = true;
}

bool SimTerminal::process_running() const {
    std::lock_guard lock(mutex_);
    return process_running_;
}

bool SimTerminal::attached() const {
    std::lock_guard lock(mutex_);
    return attached_;
}

// Must not be called with mutex_ held, as the mutex is not recursive; code that holds it uses
// ready.
bool SimTerminal::answering() const {
    std::lock_guard lock(mutex_);
    return ready();
}

// Another image name leaves the terminal alone, yet the result is the same as for a kill.
process_control::KillResult SimProcessControl::kill_image(const std::string& image_name) {
    if (image_name == "terminal64.exe") terminal_->kill_process();
    return process_control::KillResult{true, "", ""};
}

// The returned text is the error; nullopt means the launch succeeded.
std::optional<std::string> SimProcessControl::launch_detached(const std::string& path) {
    if (path != SIM_TERMINAL_EXECUTABLE) return "không có tệp " + path;
    terminal_->launch_process();
    return std::nullopt;
}

bool SimProcessControl::file_exists(const std::string& path) { return path == SIM_TERMINAL_EXECUTABLE; }

}  // namespace solvane::sim
