#include "records/trade_history.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string_view>

#include "core/clock.h"
#include "core/files.h"
#include "core/print.h"
#include "execution/mt5_trading.h"
#include "records/trading_lock.h"

namespace solvane::trade_history {
namespace {

using core::Json;

[[noreturn]] void bad(const std::string& key, const char* expected) {
    throw std::invalid_argument("trade history line: \"" + key + "\" " + expected);
}

const Json* member(const Json& object, const std::string& key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string required_text(const Json& object, const std::string& key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) bad(key, "must be a text");
    return value->get<std::string>();
}

double required_number(const Json& object, const std::string& key) {
    const Json* value = member(object, key);
    if (!value || !value->is_number()) bad(key, "must be a number");
    return value->get<double>();
}

std::optional<double> nullable_number(const Json& object, const std::string& key) {
    const Json* value = member(object, key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_number()) bad(key, "must be a number or null");
    return value->get<double>();
}

std::optional<std::string> nullable_text(const Json& object, const std::string& key) {
    const Json* value = member(object, key);
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_string()) bad(key, "must be a text or null");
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

// Reads and parses the file, printing one line per damaged line. Call with the lock held.
FileLines read_lines() {
    FileLines out;
    const auto content = core::read_file(HISTORY_FILE);
    if (!content) return out;
    out.exists = true;
    std::size_t start = 0, number = 0;
    while (start < content->size()) {
        std::size_t end = content->find('\n', start);
        if (end == std::string::npos) end = content->size();
        ++number;
        std::string_view text(content->data() + start, end - start);
        start = end + 1;
        if (is_blank(text)) continue;
        Line line{std::string(text), number, std::nullopt};
        try {
            line.record = trade_leg_from_json(core::json_parse(text));
            ++out.records;
        } catch (const std::exception&) {
            core::print("⚠️  " + std::string(HISTORY_FILE) + " dòng " + std::to_string(number) +
                        " bị hỏng (không đọc được thành một lệnh) — bỏ qua khi đọc, vẫn giữ nguyên trong file.");
        }
        out.lines.push_back(std::move(line));
    }
    return out;
}

// Appends one whole line, first ending a last line that has no line feed (so that the new line
// never runs into it). Call with the lock held.
void append_record_line(const std::string& line) {
    bool needs_break = false;
    std::error_code ec;
    const auto size = std::filesystem::file_size(HISTORY_FILE, ec);
    if (!ec && size > 0) {
        std::ifstream in(HISTORY_FILE, std::ios::binary);
        in.seekg(-1, std::ios::end);
        char last = '\n';
        if (in.get(last) && last != '\n') needs_break = true;
    }
    core::append_line(HISTORY_FILE, needs_break ? "\n" + line : line);
}

TradeLegRecord append(const Json& line) {
    TradeLegRecord record = trade_leg_from_json(line);
    const std::string text = core::json_inline(line);
    trading_lock::Guard guard(trading_lock::mutex());
    append_record_line(text);
    return record;
}

}  // namespace

Json to_json(const TradeLegRecord& record) {
    Json out = Json::object();
    out["id"] = record.id;
    out["symbol"] = record.symbol;
    out["direction"] = record.direction;
    out["entry_price"] = record.entry_price;
    out["sl"] = record.sl;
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
    r.id = required_text(value, "id");
    r.symbol = required_text(value, "symbol");
    r.direction = required_text(value, "direction");
    r.entry_price = required_number(value, "entry_price");
    r.sl = required_number(value, "sl");
    r.tp1 = nullable_number(value, "tp1");
    r.tp2 = nullable_number(value, "tp2");
    r.tp3 = nullable_number(value, "tp3");
    r.opened_at = nullable_text(value, "opened_at");
    r.closed_at = required_text(value, "closed_at");
    r.probability = nullable_number(value, "probability");
    r.confidence = nullable_number(value, "confidence");
    r.quality_tier = nullable_text(value, "quality_tier");
    if (const Json* reasons = member(value, "reasons")) {
        if (!reasons->is_array()) bad("reasons", "must be a list of texts");
        for (const auto& item : *reasons) {
            if (!item.is_string()) bad("reasons", "must be a list of texts");
            r.reasons.push_back(item.get<std::string>());
        }
    }
    if (const Json* hits = member(value, "hits")) {
        if (!hits->is_array()) bad("hits", "must be a list of votes");
        for (const auto& item : *hits) r.hits.push_back(module_score::module_hit_from_json(item));
    }
    const Json* hit_tp1 = member(value, "hit_tp1");
    if (!hit_tp1 || !hit_tp1->is_boolean()) bad("hit_tp1", "must be true or false");
    r.hit_tp1 = hit_tp1->get<bool>();
    r.leg = nullable_text(value, "leg");
    r.close_reason = required_text(value, "close_reason");
    r.result = required_text(value, "result");
    r.pips = required_number(value, "pips");
    r.weighted_pips = nullable_number(value, "weighted_pips");
    r.source = required_text(value, "source");
    return r;
}

std::string new_uuid4() {
    std::random_device source;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t word = source();
        for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // variant 10xx
    std::string out;
    out.reserve(36);
    char hex[3];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        out += hex;
    }
    return out;
}

TradeLegRecord record_leg(const std::string& symbol, const std::string& direction, double entry_price, double sl,
                          double take_profit, const std::string& opened_at, const core::Json& signal_meta,
                          const std::string& leg, const std::string& close_reason, const std::string& result,
                          double pips, std::optional<double> weighted_pips) {
    const bool tp1_leg = leg == "tp1";
    Json line = Json::object();
    line["id"] = new_uuid4();
    line["symbol"] = symbol;
    line["direction"] = direction;
    line["entry_price"] = entry_price;
    line["sl"] = sl;
    line["tp1"] = tp1_leg ? Json(take_profit) : Json(nullptr);
    line["tp2"] = tp1_leg ? Json(nullptr) : Json(take_profit);
    line["tp3"] = nullptr;
    line["opened_at"] = opened_at;
    line["closed_at"] = core::iso_seconds(mt5_trading::now_gmt7());
    line["probability"] = number_or_null(signal_meta, "probability");
    line["confidence"] = number_or_null(signal_meta, "confidence");
    line["quality_tier"] = text_or_null(signal_meta, "quality_tier");
    line["reasons"] = reasons_of(signal_meta);
    line["hits"] = hits_of(signal_meta);
    line["hit_tp1"] = tp1_leg;
    line["leg"] = leg;
    line["close_reason"] = close_reason;
    line["result"] = result;
    line["pips"] = pips;
    line["weighted_pips"] = weighted_pips.value_or(pips);
    line["source"] = "real";
    return append(line);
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
    line["closed_at"] = core::iso_seconds(mt5_trading::now_gmt7());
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
    return append(line);
}

std::vector<TradeLegRecord> load_history() {
    trading_lock::Guard guard(trading_lock::mutex());
    auto file = read_lines();
    std::vector<TradeLegRecord> records;
    records.reserve(file.records);
    for (auto& line : file.lines)
        if (line.record) records.push_back(std::move(*line.record));
    return records;
}

std::size_t delete_trades(std::span<const int> positions) {
    trading_lock::Guard guard(trading_lock::mutex());
    const auto file = read_lines();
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
    core::write_file_atomic(HISTORY_FILE, content);
    return chosen.size();
}

bool delete_trade(int position) { return delete_trades(std::span<const int>(&position, 1)) > 0; }

std::size_t clear_all() {
    trading_lock::Guard guard(trading_lock::mutex());
    const std::size_t count = read_lines().records;
    core::write_file_atomic(HISTORY_FILE, "");
    return count;
}

}  // namespace solvane::trade_history
