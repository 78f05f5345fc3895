// What a sweep varies: the space file. A JSON object whose members name the varied settings by the
// backtest's option names without their dashes ("tp1-rr", "tp2-rr", "expiry", "limit-only",
// "lot-tp1", "lot-tp2") or as "weights.<module>" (that module's weight on every timeframe), each
// given as a list of values or as {"from": a, "to": b, "step": s}; "method" is "grid" (every
// combination, the default) or "random" (with "samples" and "seed": that many distinct
// combinations drawn with that seed, the same on every machine).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json_form.h"

namespace solvane::optimize {

inline constexpr std::size_t MAX_RUNS = 100'000;

// A space file that cannot be used; what() is one line naming the file and the key at fault.
class SpaceError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// One varied setting and the values it takes, in the file's order.
struct Axis {
    std::string name;
    std::vector<core::Json> values;
};

struct Space {
    std::string method = "grid";  // "grid" or "random"
    std::size_t samples = 0;      // random only
    std::uint64_t seed = 0;       // random only
    std::vector<Axis> axes;       // in the file's order
};

// The settings of one run: each axis's name and value, in the axes' order.
using Combination = std::vector<std::pair<std::string, core::Json>>;

// Checks one setting's value: throws std::invalid_argument saying what it must be (without the
// key) when `name` is not a setting that can vary or the value is not one it may take.
void check_setting(const std::string& name, const core::Json& value);
bool is_setting(const std::string& name);

// Parses and checks a space file's text; `file` names it in messages. Throws SpaceError.
Space parse_space(std::string_view text, const std::string& file);
Space read_space(const std::string& file);  // also when the file cannot be read

// The runs of the space: every combination (grid, the last axis varying fastest) or the drawn ones.
std::vector<Combination> combinations(const Space& space);

}  // namespace solvane::optimize
