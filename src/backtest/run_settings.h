// The settings a backtest run shows in its summary.json and report: one form for every program that
// runs a backtest, so that the same settings give the same bytes.
#pragma once

#include <string>
#include <vector>

#include "backtest/backtest.h"
#include "core/json_form.h"

namespace solvane::backtest {

struct ShownSettings {
    std::vector<std::string> m1;  // the history's file names (no folder), in time order
    std::string weights;  // the weights file's name (no folder)
    double tp1_rr = 0.0;  // the take-profit multiples the run used
    double tp2_rr = 0.0;
};

// {"m1", "from", "to", "every_minutes", "balance", "lot_tp1", "lot_tp2", "limit_only",
//  "expiry_minutes", "tp1_rr", "tp2_rr", "server_offset_hours", "weights"}, with "server_dst" after
// "server_offset_hours" when the history's clock keeps summer time; the period as the first and
// last cycle start of `run` ("YYYY-MM-DD HH:MM", server clock). "m1" is the file's name, or the list of
// them when the history was given as several files.
core::Json settings_json(const Backtest& run, const Settings& settings, const ShownSettings& shown);

// The names of files given as UTF-8 paths, without their folders.
std::vector<std::string> file_names(const std::vector<std::string>& paths);

}  // namespace solvane::backtest
