#include "planning/tp_optimizer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/numfmt.h"
#include "core/settings.h"
#include "core/text.h"
#include "planning/entry_optimizer.h"

namespace solvane::tp_optimizer {

namespace {

struct Settings {
    double tp1_rr;
    double tp2_rr;
};

std::mutex settings_mutex;
std::optional<Settings> fixed_settings;


Settings settings() {
    std::lock_guard lock(settings_mutex);
    if (!fixed_settings) {
        // Both are read before either is kept, so a bad value is reported again on the next use.
        const double tp1 = read_rr_setting(TP1_RR_ENV, DEFAULT_TP1_RR);
        const double tp2 = read_rr_setting(TP2_RR_ENV, DEFAULT_TP2_RR);
        fixed_settings = Settings{tp1, tp2};
    }
    return *fixed_settings;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

double parse_rr_setting(std::string_view name, std::string_view text) {
    std::string_view number = text;
    while (!number.empty() && is_blank(number.front())) number.remove_prefix(1);
    while (!number.empty() && is_blank(number.back())) number.remove_suffix(1);
    bool numeric = !number.empty();
    if (numeric && number.front() == '+') {
        number.remove_prefix(1);
        numeric = !number.empty() && number.front() != '-';
    }
    double value = 0.0;
    if (numeric) {
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        numeric = error == std::errc{} && end == number.data() + number.size() && std::isfinite(value);
    }
    const std::string shown = std::string(name) + "='" + core::excerpt(text, 40) + "'";
    if (!numeric) throw std::invalid_argument(shown + " is not a decimal number");
    if (value < MIN_RR_SETTING || value > MAX_RR_SETTING) {
        throw std::invalid_argument(shown + " is out of range: expected a multiple of the risk from " +
                                    core::format_real(MIN_RR_SETTING) + " to " + core::format_real(MAX_RR_SETTING));
    }
    return value;
}

double read_rr_setting(const char* name, double fallback) {
    const auto text = core::setting(name);
    if (!text) return fallback;
    try {
        return parse_rr_setting(name, *text);
    } catch (const std::invalid_argument& e) {
        throw core::bad_setting(name, e.what());  // naming the settings file's line when it gave the value
    }
}

std::optional<std::pair<double, double>> fix_tp_settings(std::optional<std::pair<double, double>> values) {
    std::lock_guard lock(settings_mutex);
    std::optional<std::pair<double, double>> before;
    if (fixed_settings) before = std::pair{fixed_settings->tp1_rr, fixed_settings->tp2_rr};
    if (values) fixed_settings = Settings{values->first, values->second};
    else fixed_settings.reset();
    return before;
}

double TP1_RR() { return settings().tp1_rr; }
double TP2_RR() { return settings().tp2_rr; }

void validate_tp_settings() { (void)settings(); }

void reset_tp_settings_for_tests() {
    std::lock_guard lock(settings_mutex);
    fixed_settings.reset();
}

core::Json to_json(const TakeProfits& tp) {
    core::Json out = core::Json::object();
    out["tp1"] = tp.tp1;
    out["tp2"] = tp.tp2;
    out["tp3"] = tp.tp3;
    return out;
}

TakeProfits optimize_tp(std::string_view direction, double entry_price, double sl) {
    const Settings rr = settings();
    const double risk = std::fabs(entry_price - sl);
    const double sign = direction == "BUY" ? 1.0 : -1.0;
    return TakeProfits{core::round_to(entry_price + sign * risk * rr.tp1_rr, 2),
                       core::round_to(entry_price + sign * risk * rr.tp2_rr, 2),
                       core::round_to(entry_price + sign * risk * TP3_RR, 2)};
}

TakeProfits optimize_tp(std::string_view direction, double entry_price, double sl,
                        const analysis_frame::AnalysisFrame& /*df*/) {
    return optimize_tp(direction, entry_price, sl);
}

TakeProfits optimize_tp_structure(std::string_view direction, double entry_price, double sl,
                                  const analysis_frame::AnalysisFrame& df) {
    const bool buy = direction == "BUY";
    const double sign = buy ? 1.0 : -1.0;
    const double risk = std::fabs(entry_price - sl);
    const auto fallback = [&](double multiple) { return core::round_to(entry_price + sign * risk * multiple, 2); };
    const auto beyond = [&](double price) { return buy ? price > entry_price : price < entry_price; };
    const auto away_first = [&](double a, double b) { return buy ? a < b : a > b; };
    const auto far_enough = [&](double price, double multiple) {
        return std::fabs(price - entry_price) >= multiple * risk;
    };

    // Swing targets: the last 80 flagged swings on the target side, beyond the entry.
    std::vector<double> swing_targets;
    if (const auto& flags = buy ? df.SwingHigh : df.SwingLow) {
        std::vector<double> recent;
        for (std::size_t i = flags->size(); i-- > 0 && recent.size() < 80;) {
            if ((*flags)[i]) recent.push_back(buy ? df.bars.high[i] : df.bars.low[i]);
        }
        for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
            const double price = core::round_to(*it, 2);
            if (beyond(price)) swing_targets.push_back(price);
        }
        std::sort(swing_targets.begin(), swing_targets.end(), away_first);
    }

    // Gap targets: the far edge of each gap of the direction, beyond the entry.
    std::vector<double> gap_targets;
    for (const auto& zone : entry_optimizer::find_fvg_zones(df, direction)) {
        const double price = buy ? zone.high : zone.low;
        if (beyond(price)) gap_targets.push_back(price);
    }
    std::sort(gap_targets.begin(), gap_targets.end(), away_first);

    double tp1 = fallback(1.0);
    for (const double price : swing_targets) {
        if (far_enough(price, MIN_TP1_RR)) {
            tp1 = price;
            break;
        }
    }

    std::optional<double> tp2;
    for (const double price : gap_targets) {
        if (far_enough(price, MIN_TP2_RR)) {
            tp2 = price;
            break;
        }
    }
    if (!tp2) {
        for (const double price : swing_targets) {
            if (far_enough(price, MIN_TP2_RR) && price != tp1) {
                tp2 = price;
                break;
            }
        }
    }
    if (!tp2) tp2 = fallback(2.0);

    const double tp3 = swing_targets.size() > 2 ? swing_targets.back() : fallback(3.0);

    std::vector<double> ordered{tp1, *tp2, tp3};
    std::sort(ordered.begin(), ordered.end(), away_first);
    return TakeProfits{ordered[0], ordered[1], ordered[2]};
}

}  // namespace solvane::tp_optimizer
