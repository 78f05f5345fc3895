/*
 * Gathers a run's settings into one JSON object: the period comes from the backtest itself, the
 * trading values from its settings, and the file names and take-profit multiples from what the
 * caller chose to show. Summer time and costs get a key only when they are set.
 */
#include "backtest/run_settings.h"

#include <chrono>

#include "core/clock.h"
#include "core/files.h"

namespace solvane::backtest {
namespace {

// The seconds already count on the server's clock, so they are formatted with no zone shift: 0
// gives "1970-01-01 00:00".
std::string time_text(std::int64_t server_seconds) {
    return core::format_time(core::LocalTime{std::chrono::seconds{server_seconds}}, "%Y-%m-%d %H:%M");
}

}  // namespace

core::Json settings_json(const Backtest& run, const Settings& s, const ShownSettings& shown) {
    core::Json settings = core::Json::object();
    // One file is written as a plain string; several, or none, as an array.
    settings["m1"] = shown.m1.size() == 1 ? core::Json(shown.m1.front()) : core::Json(shown.m1);
    settings["from"] = time_text(run.first_start());
    settings["to"] = time_text(run.last_start());
    settings["every_minutes"] = s.every_minutes;
    settings["balance"] = s.balance;
    settings["lot_tp1"] = s.lot_tp1;
    settings["lot_tp2"] = s.lot_tp2;
    settings["limit_only"] = s.limit_only;
    settings["expiry_minutes"] = s.expiry_minutes;
    settings["tp1_rr"] = shown.tp1_rr;
    settings["tp2_rr"] = shown.tp2_rr;
    settings["server_offset_hours"] = s.server_offset_hours;
    if (s.server_dst != core::SummerTime::none) settings["server_dst"] = core::summer_time_name(s.server_dst);
    settings["weights"] = shown.weights;
    // The costs, when they differ from the history's own spreads and no commission.
    if (s.costs.spread_points) settings["spread_points"] = *s.costs.spread_points;
    if (s.costs.spread_always) settings["spread_always"] = true;
    if (s.costs.commission_per_lot != 0.0) settings["commission_per_lot"] = s.costs.commission_per_lot;
    return settings;
}

std::vector<std::string> file_names(const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    // Order and duplicates are kept, so name i belongs to path i.
    for (const auto& path : paths) names.push_back(core::path_from_utf8(path).filename().string());
    return names;
}

}  // namespace solvane::backtest
