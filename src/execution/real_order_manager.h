// The order group the system follows, its trading windows and the cool-down after a loss.
// (Starting, progressing and cancelling groups arrive with the order-execution work; until
// then no group is ever created.)
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/json_form.h"
#include "planning/signal_builder.h"

namespace solvane::real_order_manager {

inline constexpr const char* STATE_FILE = "real_order_group.json";
inline std::atomic<int> PENDING_EXPIRY_MINUTES{60};
inline const std::vector<std::pair<int, int>> TRADING_WINDOWS = {{0, 2}, {3, 6}, {8, 16}, {19, 20}, {21, 24}};
inline constexpr int GMT7_OFFSET_HOURS = 7;
inline constexpr const char* COOLDOWN_FILE = "loss_cooldown.json";
inline constexpr int COOLDOWN_MINUTES = 10;
inline constexpr const char* LAST_COOLDOWN_MSG_FILE = "last_cooldown_message.json";
inline constexpr const char* SL_STREAK_FILE = "sl_streak_count.json";

// True when the GMT+7 hour of `utc` (by default the terminal's time, else the system clock)
// lies in one of the trading windows.
bool _in_trading_window(std::optional<core::UtcTime> utc = std::nullopt);

bool has_active_group();
bool is_in_cooldown();
void clear_cooldown();

// What starting an order group for a new signal gave.
struct StartSignalResult {
    bool ok = false;
    std::optional<std::string> reason;   // "auto_trade_off" or "place_failed" on failure
    std::optional<std::string> comment;  // the terminal's comment on a refused limit order
    std::optional<double> limit_price;   // the signal's entry price on success
};

// Starts an order group for `signal` with its limit order. Placing real orders arrives with the
// order-execution work: until then every start fails with reason "place_failed" and a comment
// that says so, and nothing is stored.
StartSignalResult start_new_signal(const signal_builder::TradeSignal& signal);

// Advances the active group by one step and returns its notification texts; empty without a group.
std::vector<std::string> check_and_progress();
// Cancels the group's limit order if still pending; the group's state, or nothing.
std::optional<core::Json> force_expire_pending();
// Cancels the pending leg, closes the open leg, forgets the group; the former state or nothing.
std::optional<core::Json> cancel_active_group();

}  // namespace solvane::real_order_manager
