/*
 * Supplies the scorers' weights: built-in defaults, overlaid by a JSON file when one exists.
 * load_all_weights resolves the name, reads the text and passes it to weights_from_text, which
 * checks each value it takes; get_weights picks one module from the result, and FixedWeights
 * caches that. The file name, guarded by a mutex, and the generation counter are shared by the
 * whole process. Whatever changes the name must bump the counter afterwards, or cached weights
 * stay in use.
 */
#include "scoring/weights_config.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "core/files.h"
#include "core/numfmt.h"
#include "core/text.h"

namespace solvane::weights_config {
namespace {

WeightMap _default_map(int d1, int h4, int h1, int m15, int m5) {
    return {{"D1", d1}, {"H4", h4}, {"H1", h1}, {"M15", m15}, {"M5", m5}};
}

std::mutex _file_name_mutex;
std::optional<std::string> _file_name;

// Bumped by the test reset; a FixedWeights loaded under an older generation loads again.
std::atomic<std::uint64_t> _generation{1};

std::string _quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A value as it stands in the file, shortened when long (whatever its size or depth).
std::string _shown(const core::Json& value) { return core::json_excerpt(value, 60); }

// Being noreturn, it lets callers end a branch or handler with it and need no return value there.
[[noreturn]] void _fail(const std::string& file, const std::string& what) {
    throw WeightsFileError("Tệp trọng số " + _quoted(file) + " " + what);
}

std::optional<std::string> _read_text(const std::string& file) {
    std::error_code ec;
    // An error of this test itself is ignored, since the read that follows reports its own
    // failure. The test stands outside the try block, so its exception is not wrapped a second
    // time.
    if (std::filesystem::is_directory(core::path_from_utf8(file), ec)) _fail(file, "không đọc được: đó là một thư mục.");
    try {
        return core::read_file(core::path_from_utf8(file), core::MAX_SETTINGS_FILE_BYTES);
    } catch (const core::ReadError& e) {
        _fail(file, "không đọc được: " + e.reason() + ".");
    } catch (const std::exception& e) {
        _fail(file, std::string("không đọc được: ") + e.what());
    }
}

core::Json _parse_text(std::string_view text, const std::string& file) {
    try {
        return core::json_parse(text);
    } catch (const std::exception& e) {
        std::string detail = e.what();
        // Drops the 14 characters of the parser's own prefix, because the message built here
        // already says that the JSON is invalid.
        if (detail.rfind("invalid JSON: ", 0) == 0) detail.erase(0, 14);
        _fail(file, "không phải JSON hợp lệ: " + detail);
    }
}

Number _file_weight(const std::string& file, const std::string& module, const std::string& timeframe,
                    const core::Json& value) {
    const std::string where = _quoted(core::excerpt(module, 40)) + " → " + _quoted(core::excerpt(timeframe, 40));
    if (!value.is_number()) _fail(file, "có trọng số " + where + " không phải là số: " + _shown(value) + ".");
    // Unsigned values are compared as integers, without a detour through double. The others go
    // through their absolute value, so one limit covers both signs.
    const bool in_range = value.is_number_unsigned() ? value.get<std::uint64_t>() <= MAX_WEIGHT
                                                     : std::fabs(value.get<double>()) <= MAX_WEIGHT;
    if (!in_range) {
        const std::string limit = core::format_int(static_cast<std::int64_t>(MAX_WEIGHT));
        _fail(file, "có trọng số " + where + " ngoài khoảng cho phép (từ -" + limit + " đến " + limit +
                        "): " + _shown(value) + ".");
    }
    return number_from_json(value);
}

// A known timeframe keeps its place and a new one goes to the end, so M1 from a file follows M5.
void _overlay(WeightMap& weights, const std::string& timeframe, const Number& weight) {
    for (auto& [key, existing] : weights) {
        if (key == timeframe) {
            existing = weight;
            return;
        }
    }
    weights.emplace_back(timeframe, weight);
}

}  // namespace

const WeightsTable DEFAULT_WEIGHTS = {
    {"trend", _default_map(30, 25, 20, 15, 10)},
    {"bos", _default_map(25, 20, 15, 10, 5)},
    {"choch", _default_map(30, 25, 20, 15, 10)},
    {"ob", _default_map(30, 25, 20, 15, 10)},
    {"fvg", _default_map(30, 25, 20, 15, 10)},
    {"liquidity", _default_map(30, 25, 20, 15, 10)},
    {"premium", _default_map(30, 25, 20, 15, 10)},
};

std::string format_number(const Number& number) {
    return number.is_integer() ? core::format_int(number.integer()) : core::format_real(number.value());
}

// Integers stay integers in JSON, so number_from_json reads 20 back as an integer and its reason
// text keeps the same form.
core::Json to_json(const Number& number) {
    if (number.is_integer()) return core::Json(number.integer());
    return core::Json(number.value());
}

void write_json(core::JsonLine& out, const Number& number) {
    if (number.is_integer()) out.value(number.integer());
    else out.value(number.value());
}

Number number_from_json(const core::Json& value) {
    if (value.is_number_integer()) {
        // The integer test above also holds for unsigned values, so they are told apart here.
        if (value.is_number_unsigned()) return Number(static_cast<std::int64_t>(value.get<std::uint64_t>()));
        return Number(value.get<std::int64_t>());
    }
    if (value.is_number_float()) return Number(value.get<double>());
    throw std::invalid_argument("not a number: " + core::json_inline(value));
}

MissingWeightError::MissingWeightError(std::string_view timeframe)
    : std::runtime_error("'" + std::string(timeframe) + "'") {}

// The environment is consulted only while no name is set; later changes to the variable go
// unnoticed until the name is reset. A copy is returned because the shared name may change once
// the lock is released.
std::string WEIGHTS_FILE() {
    std::lock_guard lock(_file_name_mutex);
    if (!_file_name) {
        const char* override_name = std::getenv(WEIGHTS_FILE_ENV);
        _file_name = override_name ? std::string(override_name) : std::string(DEFAULT_WEIGHTS_FILE_NAME);
    }
    return *_file_name;
}

std::optional<std::string> missing_file_note() {
    const std::filesystem::path file = core::path_from_utf8(WEIGHTS_FILE());
    std::error_code ec;
    // When existence cannot be determined there is no note, as the file may well be there;
    // load_all_weights reports that error.
    if (std::filesystem::exists(file, ec) || ec) return std::nullopt;
    const std::filesystem::path where = std::filesystem::absolute(file, ec);
    return "no weights file " + file.filename().string() + " at " + (ec ? file : where).string() +
           ": the scan falls back to the built-in weights, which have no M1 weight; copy the shipped "
           "config/weights_scalp.json there";
}

WeightsTable weights_from_text(std::string_view text, const std::string& file) {
    WeightsTable table = DEFAULT_WEIGHTS;
    const core::Json data = _parse_text(text, file);
    if (!data.is_object()) {
        _fail(file, "phải là một đối tượng JSON dạng {\"module\": {\"khung\": trọng số}}, nhưng là " + _shown(data) +
                        ".");
    }
    // Walks the default modules rather than the file's keys, so unknown modules in the file are
    // ignored and absent ones keep their defaults. A trend entry with H1 22 and M1 5 gives D1 30,
    // H4 25, H1 22, M15 15, M5 10, M1 5.
    for (auto& [module, weights] : table) {
        const auto member = data.find(module);
        if (member == data.end()) continue;
        if (!member->is_object()) {
            _fail(file, "có mục " + _quoted(module) + " không phải là đối tượng {\"khung\": trọng số}: " +
                            _shown(*member) + ".");
        }
        for (auto it = member->begin(); it != member->end(); ++it) {
            _overlay(weights, it.key(), _file_weight(file, module, it.key(), it.value()));
        }
    }
    return table;
}

WeightsTable load_all_weights() {
    const std::string file = WEIGHTS_FILE();
    std::error_code ec;
    const bool exists = std::filesystem::exists(core::path_from_utf8(file), ec);
    // Only a file that is definitely absent leads to the defaults. A failed check raises an error,
    // so a configured file is never silently replaced by built-in weights.
    if (!exists && !ec) return DEFAULT_WEIGHTS;
    if (ec) _fail(file, "không đọc được: " + ec.message());

    const std::optional<std::string> text = _read_text(file);
    if (!text) return DEFAULT_WEIGHTS;  // vanished between the two checks: treated as no file
    return weights_from_text(*text, file);
}

// Checks every module against every given timeframe and fails at the first gap, which would
// otherwise surface as MissingWeightError in the middle of scoring.
WeightsTable load_checked_weights(std::span<const char* const> timeframes) {
    WeightsTable table = load_all_weights();
    for (const auto& [module, weights] : table) {
        for (const char* timeframe : timeframes) {
            if (!find_weight(weights, timeframe))
                _fail(WEIGHTS_FILE(), "không có trọng số " + _quoted(module) + " → " + _quoted(timeframe) +
                                          " mà lần quét cần.");
        }
    }
    return table;
}

WeightMap get_weights(std::string_view module) {
    // The file is read anew on each call. The loop keeps the temporary table alive, so moving the
    // map out of it is valid.
    for (auto& [key, weights] : load_all_weights()) {
        if (key == module) return std::move(weights);
    }
    throw std::out_of_range("unknown module key " + _quoted(module));
}

// Leaves the generation alone, so a FixedWeights that has already loaded keeps its old weights
// after a save.
void save_all_weights(const WeightsTable& table) {
    core::write_file_atomic(core::path_from_utf8(WEIGHTS_FILE()), core::json_indented(to_json(table), 2));
}

// The pointer refers into the given map and must not outlive it; the reference from weight_of has
// the same limit.
const Weight* find_weight(const WeightMap& weights, std::string_view timeframe) {
    for (const auto& [key, weight] : weights) {
        if (key == timeframe) return &weight;
    }
    return nullptr;
}

const Weight& weight_of(const WeightMap& weights, std::string_view timeframe) {
    const Weight* weight = find_weight(weights, timeframe);
    if (!weight) throw MissingWeightError(timeframe);
    return *weight;
}

core::Json to_json(const WeightMap& weights) {
    core::Json out = core::Json::object();
    for (const auto& [timeframe, weight] : weights) out[timeframe] = to_json(weight);
    return out;
}

core::Json to_json(const WeightsTable& table) {
    core::Json out = core::Json::object();
    for (const auto& [module, weights] : table) out[module] = to_json(weights);
    return out;
}

// Holding the lock during the load makes concurrent callers wait for one result instead of each
// reading the file. The caller gets a copy, which a later reload cannot change.
WeightMap FixedWeights::get() {
    std::lock_guard lock(mutex_);
    // Taken before the load: if the generation moves while the file is being read, the older
    // number is stored and the next call loads again.
    const std::uint64_t current = _generation.load();
    if (!weights_ || generation_ != current) {
        // Cleared first, so that a load that throws leaves no stale weights and the next call
        // tries again.
        weights_.reset();
        weights_ = get_weights(module_);
        generation_ = current;
    }
    return *weights_;
}

void use_weights_file(const std::string& file) {
    {
        std::lock_guard lock(_file_name_mutex);
        _file_name = file;
    }
    // Must follow the name change. Bumped earlier, a get() in between could load the old file and
    // keep it under the new generation.
    ++_generation;
}

void reset_fixed_weights_for_tests() {
    {
        std::lock_guard lock(_file_name_mutex);
        // With the name cleared, the next WEIGHTS_FILE call reads the environment variable again.
        _file_name.reset();
    }
    ++_generation;
}

}  // namespace solvane::weights_config
