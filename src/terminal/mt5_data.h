// Terminal connection, symbol resolution, feed health, restart, and closed-bar loading.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/bar_frame.h"
#include "core/shared_value.h"

namespace solvane::mt5_data {

inline constexpr int MAX_FEED_DELAY_SECONDS = 90;
inline constexpr int MAX_CANDLE_DELAY_SECONDS = 1200;
inline constexpr int RESTART_COOLDOWN_MINUTES = 15;
inline constexpr const char* RESTART_STATE_FILE = "mt5_restart_state.json";
inline constexpr const char* TERMINAL_IMAGE_NAME = "terminal64.exe";
// The terminal executable used unless the connected terminal names a folder that holds
// "terminal64.exe". The simulated terminal replaces it with its own path when installed.
inline core::SharedValue<std::string> FALLBACK_TERMINAL_PATH{"C:\\Program Files\\MetaTrader 5 EXNESS\\terminal64.exe"};

// Light checks for the window: never initialise, never fail.
bool is_connected();
bool is_algo_trading_enabled();

bool connect_mt5();
std::optional<std::string> resolve_symbol(const std::string& base = "XAUUSD");
bool is_feed_fresh(double max_delay_seconds = MAX_FEED_DELAY_SECONDS);
bool _restart_cooldown_active();
// Writes a restart record still held in memory (see restart_mt5_terminal); whoever turns durable
// writes back on, or hands the working folder on, calls it first.
void flush_restart_record();
// Writes the restart record (RESTART_STATE_FILE, the local time) and restarts the terminal. Without
// durable writes the record is held in memory until it is flushed (and read from there meanwhile).
bool restart_mt5_terminal(double wait_seconds = 10, bool force = false);
double get_point_size(double default_value = 0.001);
std::optional<double> get_current_price();

// The most recent closed bars (at most config::BARS) of a timeframe key ("M1" .. "D1").
// Up to 6 attempts with 2 s pauses; throws std::runtime_error with the system's text when
// the terminal delivers nothing. An unknown key throws std::out_of_range at once.
core::BarFrame get_data(const std::string& tf_name);

// The same bars as get_data (same attempts, pauses and failure), held without copying when the
// terminal keeps them as columns, else copied into `copy`, whose storage is reused.
struct LoadedBars {
    core::BarView bars;                  // valid while this object lives unchanged
    core::BarFrame copy;
    std::shared_ptr<const void> holder;  // keeps the terminal's columns
};
void load_bars(const std::string& tf_name, LoadedBars& into);

}  // namespace solvane::mt5_data
