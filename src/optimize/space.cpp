/*
 * Turns a space file into the list of runs a sweep makes. read_space loads the text, parse_space
 * parses it and expands each member into an axis through axis_values, and combinations picks one
 * value per axis for each run. Listed and computed values alike go through check_setting, which
 * takes its limits from the table in find_rule. The helpers for a single setting throw
 * std::invalid_argument without the key, and parse_space puts the file and key in front and
 * rethrows it as SpaceError. combinations checks nothing again: it relies on there being at least
 * one axis and no empty axis.
 */
#include "optimize/space.h"

#include <cmath>
#include <random>
#include <set>

#include "core/files.h"
#include "core/numfmt.h"
#include "planning/tp_optimizer.h"
#include "scoring/weights_config.h"

namespace solvane::optimize {
namespace {

// The JSON form a value must have: any number, a number without a fraction (60 and 60.0 both
// pass), or a JSON boolean (0 and 1 do not pass).
enum class Kind { real, whole, flag };

// Both limits are allowed values. `what` completes the "needs ..." message, so it has to change
// together with the limits. For a flag the limits are not read.
struct Rule {
    Kind kind;
    double low, high;
    const char* what;
};

// Fills `rule` and returns true for a known name; for an unknown one `rule` keeps what the caller
// put in it.
bool find_rule(const std::string& name, Rule& rule) {
    static const std::vector<std::pair<std::string, Rule>> kRules{
        {"tp1-rr", {Kind::real, tp_optimizer::MIN_RR_SETTING, tp_optimizer::MAX_RR_SETTING, "a multiple of the risk from 0.1 to 20"}},
        {"tp2-rr", {Kind::real, tp_optimizer::MIN_RR_SETTING, tp_optimizer::MAX_RR_SETTING, "a multiple of the risk from 0.1 to 20"}},
        {"expiry", {Kind::whole, 5, 2880, "a whole number of minutes from 5 to 2880"}},
        {"limit-only", {Kind::flag, 0, 1, "true or false"}},
        {"lot-tp1", {Kind::real, 0, 200, "a lot size from 0 to 200 (0 = from the balance)"}},
        {"lot-tp2", {Kind::real, 0, 200, "a lot size from 0 to 200 (0 = from the balance)"}},
    };
    for (const auto& [key, r] : kRules) {
        if (key == name) {
            rule = r;
            return true;
        }
    }
    // The prefix is 8 characters long; what follows must equal a module of the default weights
    // exactly. All modules share one range, symmetric about zero, so a weight may be negative.
    if (name.rfind("weights.", 0) == 0) {
        const std::string module = name.substr(8);
        for (const auto& [key, map] : weights_config::DEFAULT_WEIGHTS) {
            if (key == module) {
                rule = {Kind::real, -weights_config::MAX_WEIGHT, weights_config::MAX_WEIGHT,
                        "a weight from -1000000 to 1000000"};
                return true;
            }
        }
    }
    return false;
}

std::string shown(const core::Json& value) { return core::json_excerpt(value, 60); }

// A key as a message shows it: quoted, escaped (a NUL or a line break does not cut the line) and
// cut when long.
std::string shown_key(const std::string& key) { return core::json_excerpt(core::Json(key), 60); }

// A count as a message shows it: its digits up to a thousand million million, else only that it
// is past the limit.
std::string count_text(double count) {
    return count < 1e15 ? core::format_fixed(count, 0) : std::string("over 10^15");
}

// Throws SpaceError when an object of the file names a key twice (the JSON reader would keep the
// last silently, as if the first had never been written).
void refuse_duplicate_keys(std::string_view text, const std::string& file) {
    // A stack with one set of names per object still open, so the same key in two different
    // objects is no duplicate.
    std::vector<std::pair<std::string, std::set<std::string>>> open;  // each open object: its key, its members
    std::string last_key;
    const auto look = [&](int, core::Json::parse_event_t event, core::Json& parsed) {
        using Event = core::Json::parse_event_t;
        if (event == Event::object_start) {
            // The key read last is the one this object stands under. The outermost object has no
            // key, and its empty name selects the shorter message.
            open.emplace_back(open.empty() ? std::string() : last_key, std::set<std::string>{});
        } else if (event == Event::object_end) {
            if (!open.empty()) open.pop_back();
        } else if (event == Event::key) {
            last_key = parsed.get<std::string>();
            if (!open.empty() && !open.back().second.insert(last_key).second) {
                const std::string& within = open.back().first;
                throw SpaceError(file + ": " + (within.empty() ? std::string() : shown_key(within) + " names ") +
                                 shown_key(last_key) + " twice: give each " +
                                 (within.empty() ? "setting" : "member") + " once");
            }
        }
        // True keeps the element in the parsed result; that result is dropped, as only the throw
        // above matters.
        return true;
    };
    [[maybe_unused]] const auto checked = core::Json::parse(text.begin(), text.end(), look);
}

// from + i*step, without the binary drift of repeated sums (0.1 * 3 is 0.3).
double step_value(double from, double step, std::size_t i) {
    // Nine decimals are kept: 0.1 * 3 comes out slightly above 0.3, becomes 300000000 after
    // scaling and rounding, and divides back to 0.3. Values closer together than that can become
    // equal, and axis_values then refuses them as listed twice.
    return std::round((from + static_cast<double>(i) * step) * 1e9) / 1e9;
}

double member_number(const core::Json& range, const char* key, const std::string& where) {
    const auto it = range.find(key);
    if (it == range.end() || !it->is_number())
        throw std::invalid_argument(where + " needs a number " + shown_key(key));
    return it->get<double>();
}

// The values of one setting from its list or range, each checked. Messages start with a verb
// because parse_space puts the key before them.
std::vector<core::Json> axis_values(const std::string& name, const core::Json& given) {
    Rule rule{};
    // The result is not needed: parse_space has already refused names without a rule.
    find_rule(name, rule);
    std::vector<core::Json> values;
    if (given.is_array()) {
        if (given.empty()) throw std::invalid_argument("is an empty list: give at least one value");
        for (const auto& v : given) values.push_back(v);
    } else if (given.is_object()) {
        if (rule.kind == Kind::flag) throw std::invalid_argument("takes a list of true and false, not a range");
        // Unknown members are looked for first, so a misspelled "step" is reported under the name
        // given and not as a missing number.
        for (const auto& [key, v] : given.items()) {
            if (key != "from" && key != "to" && key != "step")
                throw std::invalid_argument("has an unknown member " + shown_key(key) + ": a range is {\"from\", \"to\", \"step\"}");
        }
        const double from = member_number(given, "from", "a range"), to = member_number(given, "to", "a range"),
                     step = member_number(given, "step", "a range");
        if (!(step > 0)) throw std::invalid_argument("has a step of " + shown(given["step"]) + ": it must be above 0");
        if (from > to) throw std::invalid_argument("has \"from\" above \"to\"");
        // Both ends count. From 0 to 0.3 by 0.1 the division gives just under 3, which the small
        // addition lifts to 3, making 4 values. An end that no step reaches is left out: 1 to 2 by
        // 0.4 gives 1, 1.4 and 1.8.
        const double count = std::floor((to - from) / step + 1e-9) + 1;
        // Compared as a double before the conversion to std::size_t below, since a tiny step can
        // give a count no integer holds.
        if (count > static_cast<double>(MAX_RUNS))
            throw std::invalid_argument("makes " + count_text(count) + " values, more than " +
                                        std::to_string(MAX_RUNS));
        // A range written in whole numbers yields JSON integers for any setting. A whole setting
        // gets them from 60.0 by 30.0 as well, while a value such as 5.5 stays a real number so
        // that check_setting refuses it.
        const bool integral = given["from"].is_number_integer() && given["to"].is_number_integer() &&
                              given["step"].is_number_integer();
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
            const double v = step_value(from, step, i);
            if (integral || (rule.kind == Kind::whole && v == std::floor(v) && std::abs(v) < 1e15))
                values.emplace_back(static_cast<std::int64_t>(v));
            else
                values.emplace_back(v);
        }
    } else {
        throw std::invalid_argument("needs a list of values or {\"from\": a, \"to\": b, \"step\": s}, got " + shown(given));
    }
    // Values are compared by their JSON text. A repeated value would give the grid several runs
    // with the same settings.
    std::set<std::string> seen;
    for (const auto& v : values) {
        check_setting(name, v);
        if (!seen.insert(core::json_inline(v)).second)
            throw std::invalid_argument("lists " + shown(v) + " twice");
    }
    return values;
}

std::uint64_t whole_member(const core::Json& data, const char* key, std::uint64_t low, std::uint64_t high,
                           const std::string& file) {
    const auto it = data.find(key);
    const std::string where = file + ": \"" + key + "\"";
    if (it == data.end()) throw SpaceError(where + " is required with \"method\": \"random\"");
    // The parser marks only integers without a minus sign as unsigned, so -1 and 10.0 are both
    // refused. Reading the value as 64 bits, not as a double, keeps every digit of a large seed.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() < low || it->get<std::uint64_t>() > high)
        throw SpaceError(where + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                         ", got " + shown(*it));
    return it->get<std::uint64_t>();
}

}  // namespace

bool is_setting(const std::string& name) {
    Rule rule{};
    return find_rule(name, rule);
}

void check_setting(const std::string& name, const core::Json& value) {
    Rule rule{};
    if (!find_rule(name, rule))
        throw std::invalid_argument(
            "is not a setting that can vary: use tp1-rr, tp2-rr, expiry, limit-only, lot-tp1, lot-tp2 or "
            "weights.<module> (trend, bos, choch, ob, fvg, liquidity, premium)");
    if (rule.kind == Kind::flag) {
        if (!value.is_boolean()) throw std::invalid_argument("needs true or false, got " + shown(value));
        return;
    }
    if (!value.is_number()) throw std::invalid_argument("needs " + std::string(rule.what) + ", got " + shown(value));
    const double v = value.get<double>();
    // A number written with a decimal point still counts as whole when its fraction is zero: 60.0
    // passes, 60.5 does not.
    const bool whole_ok = rule.kind != Kind::whole || value.is_number_integer() || v == std::floor(v);
    if (!(v >= rule.low && v <= rule.high) || !whole_ok)
        throw std::invalid_argument("needs " + std::string(rule.what) + ", got " + shown(value));
}

Space parse_space(std::string_view text, const std::string& file) {
    core::Json data;
    try {
        data = core::json_parse(text);
    } catch (const std::exception& e) {
        throw SpaceError(file + ": " + e.what());
    }
    if (!data.is_object()) throw SpaceError(file + ": a space file is a JSON object of settings, got " + shown(data));
    // Needs text that has parsed as an object, so syntax errors and a wrong outer type get their
    // own messages first.
    refuse_duplicate_keys(text, file);
    Space space;
    if (const auto it = data.find("method"); it != data.end()) {
        if (!it->is_string() || (*it != "grid" && *it != "random"))
            throw SpaceError(file + ": \"method\" is \"grid\" or \"random\", got " + shown(*it));
        space.method = it->get<std::string>();
    }
    for (const auto& [key, value] : data.items()) {
        if (key == "method" || key == "samples" || key == "seed") continue;
        try {
            // Without this an unknown key with a malformed value would be reported for its value,
            // as axis_values looks at the shape first.
            if (!is_setting(key)) check_setting(key, value);  // throws the message for an unknown key
            space.axes.push_back({key, axis_values(key, value)});
        } catch (const std::invalid_argument& e) {
            throw SpaceError(file + ": " + shown_key(key) + " " + e.what());
        }
    }
    // The grid walk in combinations ends by carrying out of the first axis, so a space without
    // axes would never finish.
    if (space.axes.empty()) throw SpaceError(file + ": names no setting to vary");
    if (space.method == "random") {
        space.samples = whole_member(data, "samples", 1, MAX_RUNS, file);
        space.seed = whole_member(data, "seed", 0, UINT64_MAX, file);
    } else {
        // Refused rather than ignored, so that nobody takes a full grid for a random draw.
        for (const char* key : {"samples", "seed"}) {
            if (data.contains(key)) throw SpaceError(file + ": \"" + key + "\" goes with \"method\": \"random\" only");
        }
        // Multiplied as a double so that the product cannot wrap round: four axes of 100000 values
        // make 10^20, more than 64 bits hold. A random space needs no such check, its samples
        // being limited already.
        double runs = 1;
        for (const auto& axis : space.axes) runs *= static_cast<double>(axis.values.size());
        if (runs > static_cast<double>(MAX_RUNS))
            throw SpaceError(file + ": \"method\": \"grid\" makes " + count_text(runs) + " runs, more than " +
                             std::to_string(MAX_RUNS) + ": narrow the ranges or draw \"samples\" with \"random\"");
    }
    return space;
}

Space read_space(const std::string& file) {
    std::optional<std::string> text;
    try {
        text = core::read_file(core::path_from_utf8(file), core::MAX_SETTINGS_FILE_BYTES);
    } catch (const std::exception& e) {
        throw SpaceError(e.what());
    }
    if (!text) throw SpaceError("space file not found: " + file);
    return parse_space(*text, file);
}

std::vector<Combination> combinations(const Space& space) {
    double total_d = 1;
    for (const auto& axis : space.axes) total_d *= static_cast<double>(axis.values.size());
    // Turns one value index per axis, in the axes' order, into names and values.
    const auto at = [&space](std::vector<std::size_t> picks) {
        Combination c;
        for (std::size_t a = 0; a < space.axes.size(); ++a) c.emplace_back(space.axes[a].name, space.axes[a].values[picks[a]]);
        return c;
    };
    std::vector<Combination> out;
    // Counts like an odometer: the last index goes up, and one that reaches its end returns to 0
    // and carries to the axis before it. Axes of 2 and 3 values give 00, 01, 02, 10, 11, 12; the
    // carry out of the first axis ends the walk.
    const auto grid = [&] {
        std::vector<std::size_t> picks(space.axes.size(), 0);
        while (true) {
            out.push_back(at(picks));
            std::size_t a = space.axes.size();
            while (a > 0) {
                --a;
                if (++picks[a] < space.axes[a].values.size()) break;
                picks[a] = 0;
                if (a == 0) return;
            }
        }
    };
    // Asking for as many samples as there are combinations, or more, gives the whole grid in grid
    // order, whatever the seed. The draw below would otherwise never find enough distinct ones.
    if (space.method == "grid" || static_cast<double>(space.samples) >= total_d) {
        grid();
        return out;
    }
    // A draw the same on every machine: the 64-bit Mersenne Twister is fully specified, and the
    // value is taken by remainder (the library's distributions differ between implementations).
    std::mt19937_64 random(space.seed);
    std::set<std::vector<std::size_t>> drawn;
    while (out.size() < space.samples) {
        std::vector<std::size_t> picks;
        // One number is taken per axis, in order, even for a pick that turns out to be a repeat.
        // Changing the order or number of axes, or how often the generator is called, changes
        // which runs a seed stands for.
        for (const auto& axis : space.axes) picks.push_back(static_cast<std::size_t>(random() % axis.values.size()));
        if (drawn.insert(picks).second) out.push_back(at(picks));
    }
    return out;
}

}  // namespace solvane::optimize
