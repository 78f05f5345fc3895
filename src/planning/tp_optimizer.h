// Take-profit placement: three targets at fixed multiples of the risk (entry to stop-loss).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include "analysis/analysis_frame.h"
#include "core/json_form.h"

namespace solvane::tp_optimizer {

inline constexpr const char* TP1_RR_ENV = "SCALP_TP1_RR";
inline constexpr const char* TP2_RR_ENV = "SCALP_TP2_RR";
inline constexpr double DEFAULT_TP1_RR = 3.0;
inline constexpr double DEFAULT_TP2_RR = 5.0;
inline constexpr double TP3_RR = 6.0;      // not configurable
inline constexpr double MIN_TP1_RR = 0.5;  // nearest TP1 of optimize_tp_structure
inline constexpr double MIN_TP2_RR = 1.0;  // nearest TP2 of optimize_tp_structure
// The range a TP1 or TP2 setting may take: a target on the profit side of the entry, within a
// plausible distance (a stop-loss a few dollars away, a target at most twenty times that).
inline constexpr double MIN_RR_SETTING = 0.1;
inline constexpr double MAX_RR_SETTING = 20.0;

// TP1 and TP2 distances in multiples of the risk: SCALP_TP1_RR / SCALP_TP2_RR (a decimal number,
// blanks around it allowed), 3.0 / 5.0 when unset. Read from the settings (the environment, then
// the settings file) at the first use and then fixed for the life of the process. Throw
// std::invalid_argument (see validate_tp_settings) when the variable holds something else.
double TP1_RR();
double TP2_RR();

// Reads and fixes both settings. Process entries call it at start so that a bad value stops the
// start: throws std::invalid_argument whose message names the variable and its value, e.g.
//   SCALP_TP1_RR='abc' is not a decimal number
//   SCALP_TP1_RR='-3' is out of range: expected a multiple of the risk from 0.1 to 20
// (after the settings file's name and line when the value came from there).
void validate_tp_settings();

// Parses one setting's text; throws std::invalid_argument naming `name` and the text when it is
// not a decimal number or lies outside MIN_RR_SETTING..MAX_RR_SETTING.
double parse_rr_setting(std::string_view name, std::string_view text);

// One setting's value, read now and not fixed: `fallback` when it is unset; throws as
// parse_rr_setting does, after the settings file's name and line when the value came from there.
double read_rr_setting(const char* name, double fallback);

// Fixes both settings to `values` (TP1, TP2) as if the environment had given them: a backtest run
// with its own multiples. Nothing forgets them, so that the next use reads the environment again.
// Returns what was fixed before (nothing when not read yet), to put back afterwards.
std::optional<std::pair<double, double>> fix_tp_settings(std::optional<std::pair<double, double>> values);

// Tests only: forgets the fixed settings so that the next use reads the environment again.
void reset_tp_settings_for_tests();

struct TakeProfits {
    double tp1 = 0.0;
    double tp2 = 0.0;
    double tp3 = 0.0;

    friend bool operator==(const TakeProfits&, const TakeProfits&) = default;
};

core::Json to_json(const TakeProfits& tp);  // {"tp1": ..., "tp2": ..., "tp3": ...}

// entry + sign*risk*TP1_RR, *TP2_RR, *TP3_RR (sign +1 for "BUY", -1 otherwise), each 2 decimals.
// The table argument of the second form is accepted and not read.
TakeProfits optimize_tp(std::string_view direction, double entry_price, double sl);
TakeProfits optimize_tp(std::string_view direction, double entry_price, double sl,
                        const analysis_frame::AnalysisFrame& df);

// Targets at swing points and gap edges beyond the entry, with 1R/2R/3R fallbacks, returned
// sorted away from the entry (not used by the scan). `df` needs SwingHigh/SwingLow for swing
// targets; without them only gaps and fallbacks are used.
TakeProfits optimize_tp_structure(std::string_view direction, double entry_price, double sl,
                                  const analysis_frame::AnalysisFrame& df);

}  // namespace solvane::tp_optimizer
