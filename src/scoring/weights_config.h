// Module weights: the built-in table, the weights file that overlays it, and the per-scorer
// copies that are taken once and then stay fixed for the life of the process.
#pragma once

#include <concepts>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_form.h"

namespace solvane::weights_config {

// A number that remembers how it was written: an integer (5) or a real (7.5, 10.0). Weights
// keep this through loading, summing and writing, so a vote of weight 5 reads "+5" and one of
// 10.0 reads "+10.0", and files show 20 or 20.0 as the weight was given.
class Number {
public:
    constexpr Number() noexcept = default;  // integer 0
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    constexpr Number(T value) noexcept : is_integer_(true), integer_(static_cast<std::int64_t>(value)) {}
    template <std::floating_point T>
    constexpr Number(T value) noexcept : is_integer_(false), real_(static_cast<double>(value)) {}

    constexpr bool is_integer() const noexcept { return is_integer_; }
    constexpr std::int64_t integer() const noexcept { return integer_; }  // 0 for a real
    constexpr double value() const noexcept { return is_integer_ ? static_cast<double>(integer_) : real_; }

    // Integer + integer stays an integer while the sum fits in 64 bits (it becomes a real beyond);
    // anything else is a real.
    friend constexpr Number operator+(const Number& a, const Number& b) noexcept {
        if (a.is_integer_ && b.is_integer_) {
            std::int64_t sum = 0;
            if (!__builtin_add_overflow(a.integer_, b.integer_, &sum)) return Number(sum);
        }
        return Number(a.value() + b.value());
    }
    Number& operator+=(const Number& other) noexcept { return *this = *this + other; }

    // Equal when written the same way with the same value: 10 and 10.0 differ.
    friend constexpr bool operator==(const Number&, const Number&) = default;

private:
    bool is_integer_ = true;
    std::int64_t integer_ = 0;
    double real_ = 0.0;
};

using Weight = Number;

// Plain form: an integer without a point ("5"), a real in its shortest round-trip form with at
// least one decimal ("7.5", "10.0").
std::string format_number(const Number& number);
// JSON integer or JSON real.
core::Json to_json(const Number& number);
void write_json(core::JsonLine& out, const Number& number);  // the same, written in place
// A JSON number as a Number; throws std::invalid_argument for anything else.
Number number_from_json(const core::Json& value);

// Timeframe key -> weight, in insertion order (built-in keys first, keys added by the file after).
using WeightMap = std::vector<std::pair<std::string, Weight>>;
// Module key -> its WeightMap, in the module order trend, bos, choch, ob, fvg, liquidity, premium.
using WeightsTable = std::vector<std::pair<std::string, WeightMap>>;

// The built-in table (D1, H4, H1, M15, M5 for each module; integers; no M1).
extern const WeightsTable DEFAULT_WEIGHTS;

inline constexpr const char* WEIGHTS_FILE_ENV = "WEIGHTS_FILE_OVERRIDE";
inline constexpr std::string_view DEFAULT_WEIGHTS_FILE_NAME = "weights.json";

// The largest weight a file may give, either sign: the sums and shares of a scan stay exact and
// finite far beyond any sensible table (the built-in weights are 5 to 30).
inline constexpr double MAX_WEIGHT = 1'000'000;

// The weights file's name: WEIGHTS_FILE_OVERRIDE when set, else "weights.json". Taken from the
// environment at the first call and then fixed (until reset_fixed_weights_for_tests).
std::string WEIGHTS_FILE();

// The weights file exists but cannot be used: unreadable (not a regular file, larger than
// core::MAX_SETTINGS_FILE_BYTES), not JSON (not UTF-8, nested deeper than core::MAX_JSON_DEPTH),
// a member of the wrong type, or a weight beyond MAX_WEIGHT. what() is one line naming the file
// and what is wrong with it.
class WeightsFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A scorer was asked about a timeframe that has no weight. what() is the key between single
// quotes, e.g. 'M1'.
class MissingWeightError : public std::runtime_error {
public:
    explicit MissingWeightError(std::string_view timeframe);
};

// When the weights file does not exist, one line saying where it was looked for and which file to
// copy there (the scan then runs on the built-in table, which has no M1 weight); nothing when it
// exists.
std::optional<std::string> missing_file_note();

// The full table: the defaults, each module overlaid by the file's member of the same name
// (given timeframes replace or are added). Reads the file on every call. No file: the defaults.
// Throws WeightsFileError when the file exists but cannot be used.
WeightsTable load_all_weights();

// The table from the text of a weights file named `file` (no file read): what load_all_weights
// does once it has the text. Throws WeightsFileError.
WeightsTable weights_from_text(std::string_view text, const std::string& file);

// The table from the weights file, checked the way a scan will use it: every module must weigh each
// of `timeframes`. Throws WeightsFileError naming the file and the first fault: what
// load_all_weights throws, or a module without a weight for one of the timeframes.
WeightsTable load_checked_weights(std::span<const char* const> timeframes);

// One module's map from load_all_weights(). Throws std::out_of_range for an unknown module key.
WeightMap get_weights(std::string_view module);

// Writes the table to WEIGHTS_FILE() as two-space indented JSON (atomic rewrite).
void save_all_weights(const WeightsTable& table);

// The weight of `timeframe`, or nothing.
const Weight* find_weight(const WeightMap& weights, std::string_view timeframe);
// The weight of `timeframe`; throws MissingWeightError when it has none.
const Weight& weight_of(const WeightMap& weights, std::string_view timeframe);

core::Json to_json(const WeightMap& weights);
core::Json to_json(const WeightsTable& table);

// One scorer's weight map, taken by one get_weights call at its first use and kept for the life
// of the process. A failed load is not kept: the next use tries again and fails the same way
// while the file stays broken. Safe to use from several threads.
class FixedWeights {
public:
    explicit FixedWeights(std::string_view module) : module_(module) {}
    FixedWeights(const FixedWeights&) = delete;
    FixedWeights& operator=(const FixedWeights&) = delete;

    WeightMap get();

private:
    std::string_view module_;
    std::mutex mutex_;
    std::optional<WeightMap> weights_;
    std::uint64_t generation_ = 0;
};

// Makes `file` the weights file from now on, in place of WEIGHTS_FILE_OVERRIDE: every scorer takes
// its weights again at its next use (one process running backtests with different weights, one
// after the other).
void use_weights_file(const std::string& file);

// Tests only: forgets the fixed file name and every scorer's fixed weights, so that the next use
// reads WEIGHTS_FILE_OVERRIDE and the file again. The running system never calls it.
void reset_fixed_weights_for_tests();

}  // namespace solvane::weights_config
