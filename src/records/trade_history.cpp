#include "records/trade_history.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include "core/clock.h"
#include "core/files.h"
#include "core/market_time.h"
#include "core/numfmt.h"
#include "core/print.h"
#include "records/trading_lock.h"
#include "scoring/weights_config.h"

namespace solvane::trade_history {
namespace {

using core::Json;

const Json* member(const Json& object, const std::string& key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A line's value of one key, or the field's fallback when the key is missing or of another type.
std::string text_or_empty(const Json& object, const std::string& key) {
    const Json* value = member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<double> number_if_any(const Json& object, const std::string& key) {
    const Json* value = member(object, key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<std::string> text_if_any(const Json& object, const std::string& key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A value of the signal summary or trade state copied into a line: numbers as they are written
// (an integer stays an integer), anything else null.
Json number_or_null(const Json& source, const char* key) {
    const Json* value = source.is_object() ? member(source, key) : nullptr;
    return value && value->is_number() ? *value : Json(nullptr);
}
Json text_or_null(const Json& source, const char* key) {
    const Json* value = source.is_object() ? member(source, key) : nullptr;
    return value && value->is_string() ? *value : Json(nullptr);
}
// The summary's reasons (texts) and hits (votes); an empty list when absent. Items that are not
// of the kind are left out, so that the line written is always a whole record.
Json reasons_of(const Json& source) {
    Json out = Json::array();
    const Json* value = source.is_object() ? member(source, "reasons") : nullptr;
    if (value && value->is_array())
        for (const auto& item : *value)
            if (item.is_string()) out.push_back(item);
    return out;
}
Json hits_of(const Json& source) {
    Json out = Json::array();
    const Json* value = source.is_object() ? member(source, "hits") : nullptr;
    if (value && value->is_array()) {
        for (const auto& item : *value) {
            try {
                out.push_back(module_score::to_json(module_score::module_hit_from_json(item)));
            } catch (const std::invalid_argument&) {
            }
        }
    }
    return out;
}

// Reads one line straight into a record, with no JSON value built first and no reader's
// bookkeeping: the general reader spends some microseconds on a line, which a history of
// thousands of legs adds up to a noticeable wait on every refresh of the window.
//
// It takes only a line that is plainly a record in the form the store writes: one object; each
// key of a record that is there with a value of its type; any other key with a plain value (text,
// number, true, false, null); no key twice; each vote an object with its four keys; texts with
// the plain escapes (\" \\ \/ \b \f \n \r \t) and well-formed UTF-8; numbers in JSON's form.
// Anything else gives nothing, and the general reader (trade_leg_from_json over the parsed value)
// decides: the two take the same lines and make the same records.
class QuickLine {
public:
    static std::optional<TradeLegRecord> read(std::string_view text) {
        QuickLine reader(text);
        if (!reader.record_object() || !reader.at_end()) return std::nullopt;
        return std::move(reader.record_);
    }

private:
    // The keys of a record in the order written; OTHER is any other key.
    enum Field {
        ID, SYMBOL, DIRECTION, ENTRY_PRICE, SL, TP1, TP2, TP3, OPENED_AT, CLOSED_AT, PROBABILITY, CONFIDENCE,
        QUALITY_TIER, REASONS, HITS, HIT_TP1, LEG, CLOSE_REASON, RESULT, PIPS, WEIGHTED_PIPS, SOURCE, FIELD_COUNT,
        OTHER = FIELD_COUNT
    };
    static constexpr std::array<std::string_view, FIELD_COUNT> NAMES{
        "id", "symbol", "direction", "entry_price", "sl", "tp1", "tp2", "tp3", "opened_at", "closed_at",
        "probability", "confidence", "quality_tier", "reasons", "hits", "hit_tp1", "leg", "close_reason",
        "result", "pips", "weighted_pips", "source"};

    explicit QuickLine(std::string_view text) : text_(text) {}

    // ---- the record
    bool record_object() {
        if (!take('{')) return false;
        std::uint32_t seen = 0;
        int previous = -1;
        std::string key;
        do {
            if (!string(key) || !take(':')) return false;
            const Field field = field_of(key, previous + 1);
            if (field != OTHER) {
                if (seen & (1u << field)) return false;
                seen |= 1u << field;
                previous = field;
            }
            if (!value_of(field)) return false;
        } while (take(','));
        return take('}');
    }

    // Keys come in the order written: `expected` is tried first.
    static Field field_of(std::string_view name, int expected) {
        if (expected >= 0 && expected < FIELD_COUNT && NAMES[static_cast<std::size_t>(expected)] == name)
            return static_cast<Field>(expected);
        for (int f = 0; f < FIELD_COUNT; ++f)
            if (NAMES[static_cast<std::size_t>(f)] == name) return static_cast<Field>(f);
        return OTHER;
    }

    bool value_of(Field field) {
        TradeLegRecord& r = record_;
        switch (field) {
            case ID: return string(r.id);
            case SYMBOL: return string(r.symbol);
            case DIRECTION: return string(r.direction);
            case CLOSED_AT: return string(r.closed_at);
            case CLOSE_REASON: return string(r.close_reason);
            case RESULT: return string(r.result);
            case SOURCE: return string(r.source);
            case OPENED_AT: return nullable_string(r.opened_at);
            case QUALITY_TIER: return nullable_string(r.quality_tier);
            case LEG: return nullable_string(r.leg);
            case ENTRY_PRICE: return nullable_number(r.entry_price);
            case SL: return nullable_number(r.sl);
            case PIPS: return number(r.pips);
            case TP1: return nullable_number(r.tp1);
            case TP2: return nullable_number(r.tp2);
            case TP3: return nullable_number(r.tp3);
            case PROBABILITY: return nullable_number(r.probability);
            case CONFIDENCE: return nullable_number(r.confidence);
            case WEIGHTED_PIPS: return nullable_number(r.weighted_pips);
            case HIT_TP1: return boolean(r.hit_tp1);
            case REASONS: return list([&] { return string(r.reasons.emplace_back()); });
            case HITS: return list([&] { return hit(r.hits.emplace_back()); });
            case OTHER: return plain_value();
        }
        return false;
    }

    bool hit(module_score::ModuleHit& out) {
        if (!take('{')) return false;
        unsigned seen = 0;
        std::string key;
        do {
            if (!string(key) || !take(':')) return false;
            const int field = key == "module" ? 0 : key == "tf" ? 1 : key == "direction" ? 2 : key == "weight" ? 3 : -1;
            if (field < 0) {
                if (!plain_value()) return false;
                continue;
            }
            if (seen & (1u << field)) return false;
            seen |= 1u << field;
            bool ok = false;
            switch (field) {
                case 0: ok = string(out.module); break;
                case 1: ok = string(out.tf); break;
                case 2: ok = string(out.direction); break;
                default: {
                    double unused = 0.0;
                    Json weight;
                    ok = number(unused, &weight);
                    if (ok) {
                        try {
                            out.weight = weights_config::number_from_json(weight);
                        } catch (const std::exception&) {
                            ok = false;
                        }
                    }
                }
            }
            if (!ok) return false;
        } while (take(','));
        return take('}') && seen == 0b1111;
    }

    // ---- values
    template <typename Item>
    bool list(Item item) {
        if (!take('[')) return false;
        if (take(']')) return true;
        do {
            if (!item()) return false;
        } while (take(','));
        return take(']');
    }

    bool nullable_string(std::optional<std::string>& out) {
        if (word("null")) {
            out.reset();
            return true;
        }
        return string(out.emplace());
    }
    bool nullable_number(std::optional<double>& out) {
        if (word("null")) {
            out.reset();
            return true;
        }
        return number(out.emplace());
    }
    bool boolean(bool& out) {
        if (word("true")) {
            out = true;
            return true;
        }
        if (word("false")) {
            out = false;
            return true;
        }
        return false;
    }
    bool plain_value() {
        skip_space();
        if (pos_ == text_.size()) return false;
        const char c = text_[pos_];
        if (c == '"') {
            std::string ignored;
            return string(ignored);
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            double ignored = 0.0;
            return number(ignored);
        }
        return word("null") || word("true") || word("false");
    }

    // A text with the plain escapes and well-formed UTF-8 (no \u escape: the general reader has it).
    bool string(std::string& out) {
        if (!take('"')) return false;
        out.clear();
        const std::size_t n = text_.size();
        while (pos_ < n) {
            const unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (pos_ + 1 >= n) return false;
                switch (text_[pos_ + 1]) {
                    case '"': out.push_back('"'); break;
                    case '\\': out.push_back('\\'); break;
                    case '/': out.push_back('/'); break;
                    case 'b': out.push_back('\b'); break;
                    case 'f': out.push_back('\f'); break;
                    case 'n': out.push_back('\n'); break;
                    case 'r': out.push_back('\r'); break;
                    case 't': out.push_back('\t'); break;
                    default: return false;
                }
                pos_ += 2;
                continue;
            }
            // A run of plain characters at once.
            std::size_t end = pos_;
            while (end < n) {
                const unsigned char d = static_cast<unsigned char>(text_[end]);
                if (d == '"' || d == '\\' || d < 0x20) break;
                if (d < 0x80) {
                    ++end;
                    continue;
                }
                const std::size_t length = utf8_length(end);
                if (length == 0) return false;
                end += length;
            }
            out.append(text_.data() + pos_, end - pos_);
            pos_ = end;
        }
        return false;
    }

    // The length of the well-formed UTF-8 sequence at `at` (a lead byte of 0x80 or more), 0 when
    // it is not one (RFC 3629: no overlong form, no surrogate, nothing above U+10FFFF).
    std::size_t utf8_length(std::size_t at) const {
        const auto byte = [&](std::size_t k) -> unsigned {
            return at + k < text_.size() ? static_cast<unsigned char>(text_[at + k]) : 0u;
        };
        const auto tail = [&](std::size_t k) { return byte(k) >= 0x80 && byte(k) <= 0xBF; };
        const unsigned lead = byte(0), second = byte(1);
        if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
        if (lead >= 0xE0 && lead <= 0xEF) {
            const bool ok = lead == 0xE0   ? second >= 0xA0 && second <= 0xBF
                            : lead == 0xED ? second >= 0x80 && second <= 0x9F
                                           : tail(1);
            return ok && tail(2) ? 3 : 0;
        }
        if (lead >= 0xF0 && lead <= 0xF4) {
            const bool ok = lead == 0xF0   ? second >= 0x90 && second <= 0xBF
                            : lead == 0xF4 ? second >= 0x80 && second <= 0x8F
                                           : tail(1);
            return ok && tail(2) && tail(3) ? 4 : 0;
        }
        return 0;
    }

    // A number in JSON's form, read as the general reader reads it: an integer that fits 64 bits
    // as that integer, anything else as the nearest double. `as_json` receives it as the reader's
    // value would hold it (integer, unsigned or real).
    bool number(double& out, Json* as_json = nullptr) {
        skip_space();
        const std::size_t start = pos_, n = text_.size();
        const auto digits = [&] {
            const std::size_t from = pos_;
            while (pos_ < n && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
            return pos_ > from;
        };
        const bool negative = pos_ < n && text_[pos_] == '-';
        if (negative) ++pos_;
        if (pos_ < n && text_[pos_] == '0')
            ++pos_;
        else if (!digits())
            return false;
        bool integer = true;
        if (pos_ < n && text_[pos_] == '.') {
            ++pos_;
            if (!digits()) return false;
            integer = false;
        }
        if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (!digits()) return false;
            integer = false;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        if (integer) {
            if (negative) {
                std::int64_t value = 0;
                if (const auto [end, ec] = std::from_chars(first, last, value); ec == std::errc() && end == last) {
                    out = static_cast<double>(value);
                    if (as_json) *as_json = Json(value);
                    return true;
                }
            } else {
                std::uint64_t value = 0;
                if (const auto [end, ec] = std::from_chars(first, last, value); ec == std::errc() && end == last) {
                    out = static_cast<double>(value);
                    if (as_json) *as_json = Json(value);
                    return true;
                }
            }
        }
        double value = 0.0;
        const auto [end, ec] = std::from_chars(first, last, value);
        if (ec != std::errc() || end != last || !std::isfinite(value)) return false;
        out = value;
        if (as_json) *as_json = Json(value);
        return true;
    }

    // ---- characters
    void skip_space() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' || text_[pos_] == '\n'))
            ++pos_;
    }
    bool take(char c) {
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool word(std::string_view w) {
        skip_space();
        if (text_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }
    bool at_end() {
        skip_space();
        return pos_ == text_.size();
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    TradeLegRecord record_;
};

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// The file as lines: each with its number (1-based, blank lines counted) and its record, none
// for a damaged line. Blank lines are left out.
struct Line {
    std::string text;
    std::size_t number = 0;
    std::optional<TradeLegRecord> record;
};

struct FileLines {
    bool exists = false;
    std::vector<Line> lines;
    std::size_t records = 0;
};

// The record a line holds, or none for a damaged line, which is told in one printed line.
std::optional<TradeLegRecord> record_of_line(std::string_view text, std::size_t number) {
    if (auto record = QuickLine::read(text)) return record;
    try {
        return trade_leg_from_json(core::json_parse(text));
    } catch (const std::exception&) {
        core::print("⚠️  " + std::string(HISTORY_FILE) + " dòng " + std::to_string(number) +
                    " bị hỏng (không phải một đối tượng JSON) — bỏ qua khi đọc, vẫn giữ nguyên trong file.");
        return std::nullopt;
    }
}

// Reads and parses the file, printing one line per damaged line; the lines' texts are kept only
// when `with_text` (for a rewrite). Call with the lock held.
FileLines read_lines(bool with_text) {
    FileLines out;
    const auto content = core::read_file(HISTORY_FILE);
    if (!content) return out;
    out.exists = true;
    std::size_t line_feeds = 0;
    for (const char* at = content->data(), *end = at + content->size();
         (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) != nullptr; ++at)
        ++line_feeds;
    out.lines.reserve(line_feeds + 1);
    std::size_t start = 0, number = 0;
    while (start < content->size()) {
        std::size_t end = content->find('\n', start);
        if (end == std::string::npos) end = content->size();
        ++number;
        std::string_view text(content->data() + start, end - start);
        start = end + 1;
        if (is_blank(text)) continue;
        Line line{with_text ? std::string(text) : std::string(), number, record_of_line(text, number)};
        if (line.record) ++out.records;
        out.lines.push_back(std::move(line));
    }
    return out;
}

// Calls `take` with the record of every line that holds one, in file order, reading the file a
// line at a time; prints one line per damaged line as read_lines does. Returns false when the
// file does not exist. Call with the lock held.
bool for_each_record(const std::function<void(TradeLegRecord&&)>& take) {
    std::error_code error;
    if (!std::filesystem::exists(HISTORY_FILE, error) && !error) return false;  // else opening it tells why
    std::ifstream in(std::filesystem::path(HISTORY_FILE), std::ios::binary);
    if (!in) throw core::ReadError(HISTORY_FILE, core::ReadError::Fault::system, "it cannot be opened");
    std::string line;  // one line at a time, its memory reused
    for (std::size_t number = 1; std::getline(in, line); ++number)
        if (!is_blank(line))
            if (auto record = record_of_line(line, number)) take(std::move(*record));
    if (in.bad()) throw core::ReadError(HISTORY_FILE, core::ReadError::Fault::system, "it could not be read to its end");
    return true;
}

// Appends one whole line (see core::append_whole_line). Call with the lock held.
void append_record_line(const std::string& line) { core::append_whole_line(HISTORY_FILE, line); }

// Which legs of which groups the history holds, as this process last saw the file: read again
// whenever the file is another one or its size or modification time is not what this process left
// it at. Guarded by the trading lock.
struct LegIndex {
    bool valid = false;
    core::FileStamp stamp;
    std::unordered_set<std::string> legs;
};
LegIndex g_leg_index;
AppendHook g_append_hook;

core::FileStamp file_status() { return core::file_stamp(HISTORY_FILE); }

// One leg of one group: the key of a "real" line that has what it takes, else nothing.
std::optional<std::string> leg_key(const std::string& symbol, const std::string& direction,
                                   std::optional<double> entry_price, std::optional<double> sl,
                                   const std::optional<std::string>& opened_at, const std::optional<std::string>& leg) {
    if (!entry_price || !sl || !opened_at || !leg) return std::nullopt;
    std::string key = *opened_at;
    for (const std::string* part : {&symbol, &direction, &*leg}) {
        key.push_back('\n');
        key += *part;
    }
    for (const double number : {*entry_price, *sl}) {
        key.push_back('\n');
        key += core::format_real(number);
    }
    return key;
}

std::optional<std::string> leg_key(const TradeLegRecord& r) {
    if (r.source != "real") return std::nullopt;
    return leg_key(r.symbol, r.direction, r.entry_price, r.sl, r.opened_at, r.leg);
}

bool index_is_current(const core::FileStamp& now) { return g_leg_index.valid && g_leg_index.stamp == now; }

// The index, read again when the file is not as this process left it. Call with the lock held.
const std::unordered_set<std::string>& leg_index() {
    const auto now = file_status();
    auto& index = g_leg_index;
    if (index_is_current(now)) return index.legs;
    index = LegIndex{};
    for (const auto& line : read_lines(false).lines)
        if (line.record)
            if (auto key = leg_key(*line.record)) index.legs.insert(std::move(*key));
    index.stamp = now;
    index.valid = true;
    return index.legs;
}

// Appends a line in its one-line form and gives its record, read back from the text.
TradeLegRecord append_text(const std::string& text) {
    std::optional<TradeLegRecord> read = QuickLine::read(text);
    TradeLegRecord record = read ? std::move(*read) : trade_leg_from_json(core::json_parse(text));
    trading_lock::Guard guard(trading_lock::mutex());
    const bool index_current = index_is_current(file_status());
    append_record_line(text);
    if (index_current) {
        // The file is as the index says plus this line: keep it current without reading the file.
        g_leg_index.stamp = file_status();
        if (auto key = leg_key(record)) g_leg_index.legs.insert(std::move(*key));
    }
    if (g_append_hook) g_append_hook(record);
    return record;
}

TradeLegRecord append(const Json& line) { return append_text(core::json_inline(line)); }

}  // namespace

Json to_json(const TradeLegRecord& record) {
    Json out = Json::object();
    out["id"] = record.id;
    out["symbol"] = record.symbol;
    out["direction"] = record.direction;
    out["entry_price"] = core::json_or_null(record.entry_price);
    out["sl"] = core::json_or_null(record.sl);
    out["tp1"] = core::json_or_null(record.tp1);
    out["tp2"] = core::json_or_null(record.tp2);
    out["tp3"] = core::json_or_null(record.tp3);
    out["opened_at"] = core::json_or_null(record.opened_at);
    out["closed_at"] = record.closed_at;
    out["probability"] = core::json_or_null(record.probability);
    out["confidence"] = core::json_or_null(record.confidence);
    out["quality_tier"] = core::json_or_null(record.quality_tier);
    out["reasons"] = record.reasons;
    out["hits"] = module_score::to_json(record.hits);
    out["hit_tp1"] = record.hit_tp1;
    if (record.leg) out["leg"] = *record.leg;
    out["close_reason"] = record.close_reason;
    out["result"] = record.result;
    out["pips"] = record.pips;
    if (record.weighted_pips) out["weighted_pips"] = *record.weighted_pips;
    out["source"] = record.source;
    return out;
}

TradeLegRecord trade_leg_from_json(const Json& value) {
    if (!value.is_object()) throw std::invalid_argument("trade history line: not a JSON object");
    TradeLegRecord r;
    r.id = text_or_empty(value, "id");
    r.symbol = text_or_empty(value, "symbol");
    r.direction = text_or_empty(value, "direction");
    r.entry_price = number_if_any(value, "entry_price");
    r.sl = number_if_any(value, "sl");
    r.tp1 = number_if_any(value, "tp1");
    r.tp2 = number_if_any(value, "tp2");
    r.tp3 = number_if_any(value, "tp3");
    r.opened_at = text_if_any(value, "opened_at");
    r.closed_at = text_or_empty(value, "closed_at");
    r.probability = number_if_any(value, "probability");
    r.confidence = number_if_any(value, "confidence");
    r.quality_tier = text_if_any(value, "quality_tier");
    if (const Json* reasons = member(value, "reasons"); reasons && reasons->is_array())
        for (const auto& item : *reasons)
            if (item.is_string()) r.reasons.push_back(item.get<std::string>());
    if (const Json* hits = member(value, "hits"); hits && hits->is_array()) {
        for (const auto& item : *hits) {
            try {
                r.hits.push_back(module_score::module_hit_from_json(item));
            } catch (const std::exception&) {
                // a vote that is not one is left out
            }
        }
    }
    if (const Json* hit_tp1 = member(value, "hit_tp1"); hit_tp1 && hit_tp1->is_boolean()) r.hit_tp1 = hit_tp1->get<bool>();
    r.leg = text_if_any(value, "leg");
    r.close_reason = text_or_empty(value, "close_reason");
    r.result = text_or_empty(value, "result");
    r.pips = number_if_any(value, "pips").value_or(0.0);
    r.weighted_pips = number_if_any(value, "weighted_pips");
    r.source = text_or_empty(value, "source");
    return r;
}

namespace {
std::mutex g_ids_mutex;
std::optional<std::mt19937_64> g_seeded_ids;  // set: ids repeat from run to run
}  // namespace

void seed_ids(std::optional<std::uint64_t> seed) {
    std::lock_guard lock(g_ids_mutex);
    if (seed)
        g_seeded_ids.emplace(*seed);
    else
        g_seeded_ids.reset();
}

std::string new_uuid4() {
    std::optional<std::random_device> source;  // opened only when needed: opening it costs
    std::array<std::uint8_t, 16> bytes{};
    std::lock_guard lock(g_ids_mutex);
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 4 == 0) {  // four bytes from each number drawn, the lowest first
            if (!g_seeded_ids && !source) source.emplace();
            word = g_seeded_ids ? static_cast<std::uint32_t>((*g_seeded_ids)()) : (*source)();
        }
        bytes[i] = static_cast<std::uint8_t>(word >> (8 * (i % 4)));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // variant 10xx
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0f]);
    }
    return out;
}

namespace {

// A leg's line, written straight into its one-line form: the bytes json_inline gives for the tree
// of the same keys (see the record's JSON form), with no tree built.
std::string leg_line(const std::string& symbol, const std::string& direction, double entry_price, double sl,
                     double take_profit, const std::string& opened_at, const core::Json& signal_meta,
                     const std::string& leg, const std::string& close_reason, const std::string& result, double pips,
                     std::optional<double> weighted_pips) {
    const bool tp1_leg = leg == "tp1";
    const auto of_meta = [&](const char* key) -> const Json* {
        return signal_meta.is_object() ? member(signal_meta, key) : nullptr;
    };
    std::string text;
    text.reserve(1024);
    core::JsonLine out(text);
    out.begin_object();
    out.member("id", new_uuid4()).member("symbol", symbol).member("direction", direction);
    out.member("entry_price", entry_price).member("sl", sl);
    out.key("tp1");
    tp1_leg ? out.value(take_profit) : out.null();
    out.key("tp2");
    tp1_leg ? out.null() : out.value(take_profit);
    out.key("tp3").null();
    out.member("opened_at", opened_at).member("closed_at", core::iso_seconds(core::now_gmt7()));
    // Numbers as they are written in the summary (an integer stays an integer), texts as texts,
    // anything else null; list items that are not of their kind are left out.
    for (const char* key : {"probability", "confidence"}) {
        const Json* value = of_meta(key);
        out.key(key);
        value && value->is_number() ? out.value(*value) : out.null();
    }
    const Json* tier = of_meta("quality_tier");
    out.key("quality_tier");
    tier && tier->is_string() ? out.value(tier->get_ref<const std::string&>()) : out.null();
    out.key("reasons").begin_array();
    if (const Json* reasons = of_meta("reasons"); reasons && reasons->is_array())
        for (const auto& item : *reasons)
            if (item.is_string()) out.value(item.get_ref<const std::string&>());
    out.end_array();
    out.key("hits").begin_array();
    if (const Json* hits = of_meta("hits"); hits && hits->is_array()) {
        for (const auto& item : *hits) {
            std::optional<module_score::ModuleHit> hit;
            try {
                hit = module_score::module_hit_from_json(item);
            } catch (const std::invalid_argument&) {
            }
            if (hit) module_score::write_json(out, *hit);
        }
    }
    out.end_array();
    out.member("hit_tp1", tp1_leg).member("leg", leg).member("close_reason", close_reason).member("result", result);
    out.member("pips", pips).member("weighted_pips", weighted_pips.value_or(pips)).member("source", "real");
    out.end_object();
    return text;
}

}  // namespace

TradeLegRecord record_leg(const std::string& symbol, const std::string& direction, double entry_price, double sl,
                          double take_profit, const std::string& opened_at, const core::Json& signal_meta,
                          const std::string& leg, const std::string& close_reason, const std::string& result,
                          double pips, std::optional<double> weighted_pips) {
    return append_text(leg_line(symbol, direction, entry_price, sl, take_profit, opened_at, signal_meta, leg,
                                close_reason, result, pips, weighted_pips));
}

std::optional<TradeLegRecord> record_leg_once(const std::string& symbol, const std::string& direction,
                                              double entry_price, double sl, double take_profit,
                                              const std::string& opened_at, const core::Json& signal_meta,
                                              const std::string& leg, const std::string& close_reason,
                                              const std::string& result, double pips,
                                              std::optional<double> weighted_pips) {
    trading_lock::Guard guard(trading_lock::mutex());
    const auto key = leg_key(symbol, direction, entry_price, sl, opened_at, leg);
    if (key && leg_index().count(*key)) return std::nullopt;
    return record_leg(symbol, direction, entry_price, sl, take_profit, opened_at, signal_meta, leg, close_reason,
                      result, pips, weighted_pips);
}

bool has_leg(const std::string& symbol, const std::string& direction, double entry_price, double sl,
             const std::string& opened_at, const std::string& leg) {
    trading_lock::Guard guard(trading_lock::mutex());
    const auto key = leg_key(symbol, direction, entry_price, sl, opened_at, leg);
    return key && leg_index().count(*key) > 0;
}

AppendHook set_append_hook(AppendHook hook) {
    trading_lock::Guard guard(trading_lock::mutex());
    std::swap(g_append_hook, hook);
    return hook;
}

TradeLegRecord record_trade(const core::Json& trade, const CloseEvent& event) {
    if (!trade.is_object()) throw std::invalid_argument("trade state: not a JSON object");
    Json line = Json::object();
    line["id"] = new_uuid4();
    line["symbol"] = text_or_null(trade, "symbol");
    line["direction"] = text_or_null(trade, "direction");
    line["entry_price"] = number_or_null(trade, "entry_price");
    line["sl"] = number_or_null(trade, "sl");
    line["tp1"] = number_or_null(trade, "tp1");
    line["tp2"] = number_or_null(trade, "tp2");
    line["tp3"] = number_or_null(trade, "tp3");
    line["opened_at"] = text_or_null(trade, "opened_at");
    line["closed_at"] = core::iso_seconds(core::now_gmt7());
    line["probability"] = number_or_null(trade, "probability");
    line["confidence"] = number_or_null(trade, "confidence");
    line["quality_tier"] = text_or_null(trade, "quality_tier");
    line["reasons"] = reasons_of(trade);
    line["hits"] = hits_of(trade);
    const Json* hit_tp1 = member(trade, "hit_tp1");
    line["hit_tp1"] = hit_tp1 && hit_tp1->is_boolean() && hit_tp1->get<bool>();
    line["close_reason"] = event.name;
    line["result"] = event.name == "TP2_HIT" || event.name == "TP3_HIT" ? "WIN" : "LOSS";
    line["pips"] = event.pips;
    line["source"] = "simulated";
    // A state without symbol, direction, entry or stop-loss cannot make a record: nothing is written.
    for (const char* key : {"symbol", "direction"})
        if (!line[key].is_string()) throw std::invalid_argument(std::string("trade state: \"") + key + "\" must be a text");
    for (const char* key : {"entry_price", "sl"})
        if (!line[key].is_number()) throw std::invalid_argument(std::string("trade state: \"") + key + "\" must be a number");
    return append(line);
}

std::vector<TradeLegRecord> load_history() {
    trading_lock::Guard guard(trading_lock::mutex());
    auto file = read_lines(false);
    std::vector<TradeLegRecord> records;
    records.reserve(file.records);
    for (auto& line : file.lines)
        if (line.record) records.push_back(std::move(*line.record));
    return records;
}

std::vector<TradeLegRecord> load_history_without_texts() {
    trading_lock::Guard guard(trading_lock::mutex());
    std::vector<TradeLegRecord> records;
    for_each_record([&records](TradeLegRecord&& record) {
        // Moved-from empty lists, so that their memory goes now (assigning {} keeps it).
        record.reasons = std::vector<std::string>();
        record.hits = std::vector<module_score::ModuleHit>();
        records.push_back(std::move(record));
    });
    return records;
}

std::size_t delete_trades(std::span<const int> positions) {
    trading_lock::Guard guard(trading_lock::mutex());
    const auto file = read_lines(true);
    std::set<std::size_t> chosen;
    for (const int p : positions)
        if (p >= 0 && static_cast<std::size_t>(p) < file.records) chosen.insert(static_cast<std::size_t>(p));
    if (chosen.empty()) return 0;
    std::string content;
    std::size_t position = 0;
    for (const auto& line : file.lines) {
        if (line.record) {
            const bool removed = chosen.count(position) > 0;
            ++position;
            if (removed) continue;
        }
        content += line.text;  // as it stood, damaged lines included
        content.push_back('\n');
    }
    g_leg_index.valid = false;
    core::write_file_atomic(HISTORY_FILE, content);
    return chosen.size();
}

bool delete_trade(int position) { return delete_trades(std::span<const int>(&position, 1)) > 0; }

std::size_t clear_all() {
    trading_lock::Guard guard(trading_lock::mutex());
    const std::size_t count = read_lines(false).records;
    g_leg_index.valid = false;
    core::write_file_atomic(HISTORY_FILE, "");
    return count;
}

}  // namespace solvane::trade_history
