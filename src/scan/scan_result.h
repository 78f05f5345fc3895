// ScanResult: the outcome of one scan cycle.
#pragma once

#include <optional>
#include <string>

#include "core/json_form.h"

namespace solvane::scan {

struct ScanResult {
    std::string status;                    // always present: one of the status codes below
    std::optional<std::string> direction;  // "BUY" or "SELL"
    std::optional<double> probability;     // percent, one decimal
    std::optional<double> confidence;      // percent, one decimal
    std::optional<std::string> quality;    // "S+", "S", "A", "B", "C", "D"

    static ScanResult of(std::string status) { return ScanResult{std::move(status), {}, {}, {}, {}}; }
    bool operator==(const ScanResult&) const = default;
};

// Only the keys that are present, in the order status, direction, probability, confidence, quality.
core::Json to_json(const ScanResult& result);
void write_json(core::JsonLine& out, const ScanResult& result);  // the same, written in place

// The seventeen status codes.
inline constexpr const char* STATUS_MT5_DISCONNECTED = "mt5_disconnected";
inline constexpr const char* STATUS_MARKET_CLOSED = "market_closed";
inline constexpr const char* STATUS_FEED_STALE = "feed_stale";
inline constexpr const char* STATUS_OUTSIDE_TRADING_WINDOW = "outside_trading_window";
inline constexpr const char* STATUS_MANAGING_TRADE = "managing_trade";
inline constexpr const char* STATUS_COOLDOWN_AFTER_LOSS = "cooldown_after_loss";
inline constexpr const char* STATUS_INSUFFICIENT_FUNDS = "insufficient_funds";
inline constexpr const char* STATUS_NO_SETUP = "no_setup";
inline constexpr const char* STATUS_NO_ENTRY = "no_entry";
inline constexpr const char* STATUS_POOR_RISK_REWARD = "poor_risk_reward";
inline constexpr const char* STATUS_BELOW_THRESHOLD = "below_threshold";
inline constexpr const char* STATUS_FILTERED_MAX_PROBABILITY = "filtered_max_probability";
inline constexpr const char* STATUS_FILTERED_TREND_MA = "filtered_trend_ma";
inline constexpr const char* STATUS_FILTERED_M5_CONSENSUS = "filtered_m5_consensus";
inline constexpr const char* STATUS_STALE_SIGNAL_DISCARDED = "stale_signal_discarded";
inline constexpr const char* STATUS_PLACE_FAILED = "place_failed";
inline constexpr const char* STATUS_SIGNAL_SENT = "signal_sent";

}  // namespace solvane::scan
