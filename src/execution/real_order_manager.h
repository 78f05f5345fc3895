// The one order group the system follows: a pending limit leg aiming at TP2 and a market leg
// aiming at TP1, its state file, the GMT+7 trading windows, the cool-down after a losing leg, and
// the progress step that brings the group up to date with the terminal each cycle.
//
// Every public operation holds the process-wide trading lock across its whole work, so the scan
// thread and the window's buttons never interleave on the group, the cool-down files or the
// history. State files are written whole; a damaged one is never deleted or overwritten.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/json_form.h"
#include "execution/mt5_trading.h"
#include "planning/signal_builder.h"
#include "scoring/weights_config.h"

namespace solvane::real_order_manager {

using weights_config::Number;

inline constexpr const char* STATE_FILE = "real_order_group.json";
// Minutes a limit order may stay pending; the window sets it each time scanning starts.
inline std::atomic<int> PENDING_EXPIRY_MINUTES{60};
inline const std::vector<std::pair<int, int>> TRADING_WINDOWS = {{0, 2}, {3, 6}, {8, 16}, {19, 20}, {21, 24}};
inline constexpr int GMT7_OFFSET_HOURS = 7;
inline constexpr const char* COOLDOWN_FILE = "loss_cooldown.json";
inline constexpr int COOLDOWN_MINUTES = 10;
inline constexpr const char* LAST_COOLDOWN_MSG_FILE = "last_cooldown_message.json";
inline constexpr int COOLDOWN_MSG_DEDUPE_MINUTES = 10;
inline constexpr const char* SL_STREAK_FILE = "sl_streak_count.json";
// Notes the leg being written to the history while its line, the cool-down and the losing count
// are written: {"opened_at": ..., "leg": ..., "sl_streak_before": n}; deleted once all three are.
inline constexpr const char* LEG_RECORDING_FILE = "leg_recording.json";
// The largest count of consecutive losing legs the count file may hold; a file beyond it is damaged.
inline constexpr int MAX_SL_STREAK = 100000;
// The longest cool-down a cool-down file may describe, in minutes; a file beyond it is damaged.
inline constexpr int MAX_COOLDOWN_MINUTES = 24 * 60;
inline constexpr const char* _SL_STREAK_SHORT_TEXT = "Lệnh SL ở mức thấp, chúng ta chờ lệnh Sclap khác nhé !";
inline constexpr const char* _SL_STREAK_LONG_TEXT =
    "Những lệnh Sclap SL thường ngắn, bạn đừng quá lo lắng khi gặp chuỗi lệnh thua và chú ý quản lý vốn thật tốt. "
    "Những lệnh thắng sẽ kéo mức lãi của chúng ta lên cao bởi vì mức R:R TP của chúng ta sẽ là 1:3 và 1:5 nhé cả "
    "nhà ❤️";

// Trailing stages (trigger, lock) in R from the signal's entry price. The lock of the first stage
// is the whole number 0 (texts read "+0R"); every other figure is fractional ("+1.0R").
struct TrailStage {
    Number trigger;
    Number lock;
};
inline const std::vector<TrailStage> TP1_TRAIL_STAGES = {{0.5, 0}, {1.25, 0.5}, {1.75, 1.0}, {2.5, 1.5}};
inline const std::vector<TrailStage> TP2_TRAIL_STAGES = {{0.5, 0},   {1.25, 0.5}, {1.75, 1.0}, {3.0, 1.5},
                                                         {3.5, 2.0}, {4.0, 2.5},  {4.5, 3.5}};

// The record of the signal a group was opened for (probability, confidence, quality_tier, reasons,
// hits): never changed once made, so the copies of a group share it.
class SignalMeta {
public:
    SignalMeta();  // an empty object
    SignalMeta(core::Json value) : value_(std::make_shared<const core::Json>(std::move(value))) {}
    const core::Json& get() const { return *value_; }
    const std::shared_ptr<const core::Json>& shared() const { return value_; }
    friend bool operator==(const SignalMeta& a, const SignalMeta& b) {
        return a.value_ == b.value_ || *a.value_ == *b.value_;
    }

private:
    std::shared_ptr<const core::Json> value_;
};

// A placement of one leg whose answer was lost: until the terminal has been looked at, the order
// may or may not stand there, and nothing more is sent for the group.
struct UnconfirmedOrder {
    std::string leg;             // "tp1" (market) or "tp2" (limit)
    std::int64_t not_before = 0;  // server time (seconds) the order cannot be older than; 0 unknown
    std::vector<std::string> texts;  // what its placement announces, announced when it is found

    friend bool operator==(const UnconfirmedOrder&, const UnconfirmedOrder&) = default;
};

// The group as stored in real_order_group.json, keys in this order.
struct OrderGroupState {
    std::string symbol;
    std::string direction;  // "BUY" or "SELL"
    double entry_price = 0.0;
    double sl = 0.0;  // the signal's stop-loss: the risk unit R; a trailed stop-loss lives only on the terminal
    double tp1 = 0.0;
    double tp2 = 0.0;
    std::optional<double> zone_low;
    std::optional<double> zone_high;
    std::optional<std::uint64_t> limit_ticket;
    std::optional<std::uint64_t> market_ticket;  // null until the market leg is placed
    double lot_limit = 0.0;
    double lot_market = 0.0;
    std::string opened_at;      // GMT+7, "YYYY-MM-DDTHH:MM:SS"
    std::string opened_at_utc;  // "YYYY-MM-DDTHH:MM:SS+00:00"
    bool limit_only = false;
    bool tp1_closed = false;
    bool tp2_closed = false;
    std::optional<Number> trailed_sl_r_tp1;
    std::optional<Number> trailed_sl_r_tp2;
    // Written ("unconfirmed_order") only while a placement's answer is lost.
    std::optional<UnconfirmedOrder> unconfirmed;
    SignalMeta signal_meta;

    friend bool operator==(const OrderGroupState&, const OrderGroupState&) = default;
};

core::Json to_json(const OrderGroupState& state);
// The one-line form of to_json(state), written in place.
void write_json(core::JsonLine& out, const OrderGroupState& state);
// Throws std::invalid_argument naming the first key that is missing or of the wrong kind.
OrderGroupState group_from_json(const core::Json& value);

// What starting a group for a new signal gave.
struct StartSignalResult {
    bool ok = false;
    // "auto_trade_off" or "place_failed" on failure; "place_unknown" when the limit order's answer was
    // lost and the terminal could not be asked yet: the group is stored and its order looked for at
    // the next step (and announced then, if found).
    std::optional<std::string> reason;
    std::optional<std::string> comment;  // why placing failed, when known
    std::optional<double> limit_price;   // the signal's entry price on success
    // Texts composed while the stored group was cancelled first (legs that closed, a cool-down
    // message), in order: the caller announces them before anything of the new group, on success
    // and on failure alike.
    std::vector<std::string> texts;
};

// True when the GMT+7 hour of `utc` (by default the terminal's time, else the system clock) lies
// in one of the trading windows.
bool _in_trading_window(std::optional<core::UtcTime> utc = std::nullopt);

// True while a group file is stored, a damaged one included (it may stand for live orders).
bool has_active_group();
// Whether nothing is followed and nothing holds the scan back: no order group (nor a group file
// that cannot be followed) and no loss cool-down file. A cycle outside the trading window then
// reads nothing it could change and changes nothing of this module.
bool is_idle();
// The stored group; nothing without one or when its file is damaged.
std::optional<OrderGroupState> get_active_group();
// What the group file holds: the group, or why the file cannot be followed; neither without a file.
struct GroupFile {
    std::optional<OrderGroupState> state;
    std::optional<std::string> problem;
};
// The group file read at once, or nothing while another thread holds the trading lock (an
// operation on the group is under way). For the window, which must never wait on a cycle.
std::optional<GroupFile> try_read_group();
// The same, shared rather than copied (never changed afterwards); null while the lock is held elsewhere.
std::shared_ptr<const GroupFile> try_share_group();
// One line saying why the stored group file cannot be followed; nothing when it can (or there is none).
std::optional<std::string> group_file_problem();

bool is_in_cooldown();
// Ends any cool-down and sets the count of consecutive losing legs to 0.
void clear_cooldown();

// Starts a group for `signal` with its limit order (cancelling a stored group first).
StartSignalResult start_new_signal(const signal_builder::TradeSignal& signal);
// Cancels the pending leg and closes the open legs, records every leg that closed, forgets the
// group; the former state. Nothing when there was no group, or when a leg could not be cancelled or
// closed on the terminal: the group then stays stored (with what did finish) and is followed on.
// A damaged group file is moved aside (kept) and reported as {"damaged_file": "<new name>"}.
// The texts composed for the legs that closed (their results, a cool-down message) are added to
// `texts` in order, for the caller to announce once it has released the trading lock.
std::optional<core::Json> cancel_active_group(std::vector<std::string>& texts);
// Cancels the limit leg if still pending; the state after the expiry, or nothing.
std::optional<core::Json> force_expire_pending();
// Advances the group by one step; the texts to announce, in the order things happened.
std::vector<std::string> check_and_progress();

// Whether this process alone reads and writes the working folder (a backtest's own run folder).
// While it does, the module's files are read from disk once, then read and changed in memory, and
// written to disk by flush_state_files() or when the setting changes (which then forgets them).
// Both throw std::runtime_error naming the file when it cannot be written; the setting then stays.
// Returns the previous setting.
bool set_state_files_owned(bool owned);
void flush_state_files();

// Module internals, open for tests.
std::optional<OrderGroupState> _load();
void _save(const std::optional<OrderGroupState>& state);
void _start_cooldown(int minutes);
int _load_sl_streak();
void _save_sl_streak(int count);
std::optional<std::string> _cooldown_message_if_not_recent();
std::optional<mt5::Tick> _get_tick(const std::string& symbol);
// (lock, trigger): the furthest stage reached whose lock is above the current one; no trigger when none.
std::pair<Number, std::optional<Number>> _best_lock(double current_r, std::optional<Number> current_lock,
                                                    const std::vector<TrailStage>& stages);
void _maybe_trail_sl(OrderGroupState& group, std::vector<std::string>& texts);
void _apply_tp1_state(OrderGroupState& group, const mt5_trading::OrderState& state, std::vector<std::string>& texts);
void _apply_tp2_state(OrderGroupState& group, const mt5_trading::OrderState& state, std::vector<std::string>& texts);
std::optional<int> _record_leg(const OrderGroupState& group, const std::string& leg, const std::string& close_reason,
                               const std::string& result, double pips);

}  // namespace solvane::real_order_manager
