/*
 * Turns the order group, the cool-down, the losing count and the time of the last cool-down
 * message into JSON text files and back. Reads and writes pass through read_text, write_text and
 * remove_file, which go straight to disk or, while the folder is owned, to the copies in g_kept.
 * The group has a further layer: read_group_file and _save share g_memo, so text that has not
 * changed is not parsed twice. A damaged small file is moved aside and counts as absent, while a
 * damaged group file stays in place and is reported as a problem. Handing the folder back writes
 * the pending copies before dropping them.
 */
#include "execution/order_group_files.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

#include "core/files.h"
#include "core/print.h"
#include "core/text.h"
#include "records/trading_lock.h"

namespace solvane::real_order_manager {
namespace detail {

using core::Json;

// ---- The module's files ----------------------------------------------------------------------------

// While the process owns its working folder (set_state_files_owned), the module's files live here:
// read from disk once, then read and changed in memory, and written to disk when the folder is
// handed back (flush_state_files). Exact, since nothing else reads or writes the folder meanwhile.
struct KeptFile {
    // False records that the file is known to be absent, so a later read answers from memory
    // without asking the disk again.
    bool present = false;
    std::string text;
    bool changed = false;  // not yet on disk
};
std::atomic<bool> g_files_owned{false};
std::mutex g_kept_mutex;
// The transparent comparison lets a lookup use a string_view without building a std::string. A
// path with no entry has not been looked at since the map was last cleared or the file set aside,
// so only the disk can answer for it.
std::map<std::string, KeptFile, std::less<>> g_kept;

// Deleting a file that does not exist counts as success: std::filesystem::remove sets no error for
// it, so callers need not check first.
void delete_from_disk(const char* path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) throw std::runtime_error(std::string("cannot delete ") + path + ": " + ec.message());
}

// Puts a kept file on disk as it is in memory (with g_kept_mutex held).
void put_on_disk(const std::string& path, KeptFile& file) {
    if (!file.changed) return;
    if (file.present) core::write_file_atomic(path, file.text);
    else delete_from_disk(path.c_str());
    // Reached only when the write or the deletion went through. After an exception the entry stays
    // marked as changed, and the next flush tries it again.
    file.changed = false;
}

// core::read_file for the module's files.
std::optional<std::string> read_text(const char* path, std::uintmax_t max_bytes = core::MAX_FILE_BYTES) {
    if (!g_files_owned) return core::read_file(path, max_bytes);
    std::lock_guard lock(g_kept_mutex);
    if (const auto it = g_kept.find(std::string_view(path)); it != g_kept.end()) {
        if (!it->second.present) return std::nullopt;
        // The caller's limit holds for a kept text too, and breaks with the same fault as a read
        // from disk, so read_small_state treats both alike.
        if (it->second.text.size() <= max_bytes) return it->second.text;
        throw core::ReadError(path, core::ReadError::Fault::too_large,
                              "it is larger than the limit of " + core::size_text(max_bytes) + " for this file");
    }
    // The lock stays held during the disk read, so no write can slip in between and then be
    // overwritten in g_kept by older text. If the read throws, nothing is kept and the next call
    // asks the disk again.
    auto text = core::read_file(path, max_bytes);
    g_kept[path] = KeptFile{text.has_value(), text.value_or(std::string{}), false};
    return text;
}

// core::write_file_atomic for the module's files.
void write_text(const char* path, std::string_view text) {
    if (!g_files_owned) {
        core::write_file_atomic(path, text);
        return;
    }
    std::lock_guard lock(g_kept_mutex);
    auto& kept = g_kept[path];
    // Returning here leaves `changed` as it was, so an earlier write that is still waiting for the
    // disk keeps waiting. A newly made entry has `present` false and therefore never matches, not
    // even for an empty text.
    if (kept.present && kept.text == text) return;  // holds it already
    kept = KeptFile{true, std::string(text), true};
}

void remove_file(const char* path) {
    if (!g_files_owned) {
        delete_from_disk(path);
        return;
    }
    std::lock_guard lock(g_kept_mutex);
    // The absence is stored rather than the entry erased: without an entry, the next read would go
    // to disk and bring the old file back.
    g_kept[path] = KeptFile{false, {}, true};
}

std::filesystem::path set_aside(const char* path) {
    if (g_files_owned) {
        std::lock_guard lock(g_kept_mutex);
        if (const auto it = g_kept.find(std::string_view(path)); it != g_kept.end()) {
            // The disk may hold older bytes or no file yet, so the kept text goes out first and
            // the file moved aside is the one that was judged damaged.
            put_on_disk(it->first, it->second);
            // Forgetting the entry makes the next read look at the disk, where the file is no
            // longer under this name. Keeping it would serve the damaged text again.
            g_kept.erase(it);
        }
    }
    return core::set_aside_damaged(path);
}

// ---- Small state files -------------------------------------------------------------------------

// Reads a one-object state file. Nothing when it does not exist; a damaged one (larger than
// core::MAX_STATE_FILE_BYTES, not JSON, not an object, or refused by `check`) is moved aside, named
// with its fault in one log line, and counts as absent. One that cannot be read at all (a folder in
// its place, no permission) raises core::ReadError naming the file and the fault.
std::optional<Json> read_small_state(const char* file, const std::function<void(const Json&)>& check) {
    std::string problem;
    try {
        const auto text = read_text(file, core::MAX_STATE_FILE_BYTES);
        if (!text) return std::nullopt;
        Json value = core::json_parse(*text);
        if (!value.is_object()) throw std::runtime_error("không phải một đối tượng JSON");
        // `check` refuses a value by throwing, and the text of its exception becomes the fault
        // named in the log line. A caller that gets a value back can therefore rely on everything
        // its check demanded.
        check(value);
        return value;
    } catch (const core::ReadError& e) {
        // Only an oversized file counts as damaged here. Any other read fault goes up to the
        // caller and the file is left where it is.
        if (e.fault() != core::ReadError::Fault::too_large) throw;
        problem = e.reason();
    } catch (const std::exception& e) {
        problem = e.what();
    }
    const auto aside = set_aside(file);
    core::print(std::string("⚠️  Tệp ") + file + " bị hỏng (" + problem + ") — đã cất sang " +
                aside.filename().string() + " và bỏ qua.");
    return std::nullopt;
}

// Gives nothing alike for a missing key, a value that is not a string and a text that does not
// read as a time. Callers dereference the result directly once require_time_key has passed for the
// same key.
std::optional<core::LocalTime> time_key(const Json& value, const char* key) {
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return core::parse_iso(it->get_ref<const std::string&>());
}

void require_time_key(const Json& value, const char* key) {
    if (!time_key(value, key)) throw std::runtime_error(std::string("thiếu hoặc sai \"") + key + "\"");
}

void write_one_line(const char* file, const Json& value) { write_text(file, core::json_inline(value)); }

// ---- The group file ------------------------------------------------------------------------------

// The group last read or saved, and the text of the file it came from or went to (guarded by
// g_memo_mutex; taken before g_kept_mutex where both are held).
struct GroupMemo {
    std::string text;
    std::shared_ptr<const GroupFile> file;
};
std::mutex g_memo_mutex;
GroupMemo g_memo;

// Whether the module's file holds exactly `text`, told from memory while the folder is owned;
// nothing when only reading the file can tell.
std::optional<bool> kept_holds(const char* path, std::string_view text) {
    // The three answers matter: true allows the remembered group to be used, false means the text
    // differs or the file is absent, and nothing means memory cannot tell because the folder is
    // not owned or the file has not been read yet.
    if (!g_files_owned) return std::nullopt;
    std::lock_guard lock(g_kept_mutex);
    const auto it = g_kept.find(std::string_view(path));
    if (it == g_kept.end()) return std::nullopt;
    return it->second.present && it->second.text == text;
}

// The file is read every time; the group read from (or saved as) the same bytes the last time is
// taken again without parsing them again. Never null; the answer is never changed afterwards.
std::shared_ptr<const GroupFile> read_group_file() {
    static const auto no_file = std::make_shared<const GroupFile>();
    try {
        {
            std::lock_guard lock(g_memo_mutex);
            // While the folder is owned this compares the texts in place, without copying the
            // file's text out. Both "differs" and "cannot tell" go on to the full read below.
            // kept_holds takes g_kept_mutex inside g_memo_mutex, which is the permitted order.
            if (g_memo.file && kept_holds(STATE_FILE, g_memo.text).value_or(false)) return g_memo.file;
        }
        auto text = read_text(STATE_FILE);
        if (!text) return no_file;
        {
            std::lock_guard lock(g_memo_mutex);
            // This serves the case where the text had to be fetched: equal bytes give the same
            // group, so parsing is skipped and callers share one object.
            if (g_memo.file && g_memo.text == *text) return g_memo.file;
        }
        std::shared_ptr<const GroupFile> file;
        try {
            file = std::make_shared<const GroupFile>(GroupFile{group_from_json(core::json_parse(*text)), std::nullopt});
        } catch (const std::exception& e) {
            // A text that cannot be parsed is remembered with its problem just like a good one, so
            // a damaged file is not parsed again on each call while its bytes stay the same.
            file = std::make_shared<const GroupFile>(GroupFile{std::nullopt, std::string(e.what())});
        }
        std::lock_guard lock(g_memo_mutex);
        g_memo = GroupMemo{std::move(*text), file};
        return file;
    } catch (const std::exception& e) {
        // A failed read is reported as a problem but not remembered, as there is no text to
        // compare with. The next call tries the file again.
        return std::make_shared<const GroupFile>(GroupFile{std::nullopt, std::string(e.what())});
    }
}

bool finite_or_absent(const std::optional<double>& v) { return !v || std::isfinite(*v); }
bool finite_or_absent(const std::optional<Number>& v) { return !v || v->is_integer() || std::isfinite(v->value()); }

// Walks the whole value and stops at the first part that would change when written: a key or
// string that is not valid UTF-8, or a float that is infinite or not a number. Integers, booleans
// and null pass through the default case.
bool written_as_held(const Json& v) {
    switch (v.type()) {
        case Json::value_t::object:
            for (auto it = v.begin(); it != v.end(); ++it)
                if (!core::is_valid_utf8(it.key()) || !written_as_held(it.value())) return false;
            return true;
        case Json::value_t::array:
            return std::all_of(v.begin(), v.end(), [](const Json& e) { return written_as_held(e); });
        case Json::value_t::string: return core::is_valid_utf8(v.get_ref<const std::string&>());
        case Json::value_t::number_float: return std::isfinite(v.get<double>());
        default: return true;
    }
}

// Whether the group's text reads back as this very group. Not so for a price that is not a
// number (written as null), a text that is not UTF-8 (its bad bytes are replaced) or a start time
// that does not read as one; such a group is read back from its text like any other.
bool reads_back_as_itself(const OrderGroupState& g, bool meta_as_held) {
    for (const double v : {g.entry_price, g.sl, g.tp1, g.tp2, g.lot_limit, g.lot_market})
        if (!std::isfinite(v)) return false;
    if (!finite_or_absent(g.zone_low) || !finite_or_absent(g.zone_high)) return false;
    if (!finite_or_absent(g.trailed_sl_r_tp1) || !finite_or_absent(g.trailed_sl_r_tp2)) return false;
    for (const auto* text : {&g.symbol, &g.direction, &g.opened_at, &g.opened_at_utc})
        if (!core::is_valid_utf8(*text)) return false;
    if (g.unconfirmed)
        for (const auto& text : g.unconfirmed->texts)
            if (!core::is_valid_utf8(text)) return false;
    // The start time is tested because group_from_json refuses a group whose `opened_at` does not
    // parse. Remembering such a group would make memory and file disagree.
    return meta_as_held && core::parse_iso(g.opened_at).has_value();
}

GroupFile load_group_file() { return *read_group_file(); }

std::string damaged_group_line(const std::string& problem) {
    return std::string("⚠️  Tệp ") + STATE_FILE + " bị hỏng (" + problem +
           ") — không theo dõi được nhóm lệnh này; hãy kiểm tra lệnh trên MT5 và bấm \"🔄  Reset mới\" để cất tệp "
           "sang bên rồi giao dịch tiếp.";
}

// ---- Json fields ---------------------------------------------------------------------------------

const Json& field(const Json& v, const char* key) {
    // A key that holds null is found here, so the required fields then fail on their type. The
    // optional readers below look the key up themselves and take null as absent.
    const auto it = v.find(key);
    if (it == v.end()) throw std::invalid_argument(std::string("thiếu khóa \"") + key + "\"");
    return *it;
}

std::invalid_argument wrong(const char* key) { return std::invalid_argument(std::string("khóa \"") + key + "\" sai kiểu"); }

double number_field(const Json& v, const char* key) {
    const auto& f = field(v, key);
    if (!f.is_number()) throw wrong(key);
    return f.get<double>();
}

std::optional<double> optional_number(const Json& v, const char* key) {
    const auto it = v.find(key);
    if (it == v.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) throw wrong(key);
    return it->get<double>();
}

std::optional<std::uint64_t> optional_ticket(const Json& v, const char* key) {
    const auto it = v.find(key);
    if (it == v.end() || it->is_null()) return std::nullopt;
    // A number held as signed is accepted only from zero up, since the conversion to an unsigned
    // ticket would wrap: -1 would become 18446744073709551615. Fractions are refused as well.
    if (!it->is_number_integer() || (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() < 0))
        throw wrong(key);
    return it->get<std::uint64_t>();
}

std::string text_field(const Json& v, const char* key) {
    const auto& f = field(v, key);
    if (!f.is_string()) throw wrong(key);
    return f.get<std::string>();
}

bool bool_field(const Json& v, const char* key) {
    const auto& f = field(v, key);
    if (!f.is_boolean()) throw wrong(key);
    return f.get<bool>();
}

std::optional<Number> optional_lock(const Json& v, const char* key) {
    const auto it = v.find(key);
    if (it == v.end() || it->is_null()) return std::nullopt;
    // Whatever the conversion throws is replaced by the error that names the key, so the reported
    // problem points at the field to look at.
    try {
        return weights_config::number_from_json(*it);
    } catch (const std::exception&) {
        throw wrong(key);
    }
}

Json lock_json(const std::optional<Number>& v) { return v ? weights_config::to_json(*v) : Json(nullptr); }

}  // namespace detail

using namespace detail;

SignalMeta::SignalMeta() {
    // One empty object is shared by all default-made instances, so get() has an object to refer to
    // even when no summary was ever set.
    static const auto empty = std::make_shared<const core::Json>(core::Json::object());
    value_ = empty;
}

void flush_state_files() {
    std::lock_guard lock(g_kept_mutex);
    // The entries stay in memory after being written. If one write throws, the files after it in
    // path order are still marked as changed and go out with the next flush.
    for (auto& [path, file] : g_kept) put_on_disk(path, file);
}

bool set_state_files_owned(bool owned) {
    std::lock_guard lock(g_kept_mutex);
    // Pending changes are written before anything is dropped. If a write throws, the map and the
    // owned flag stay as they were, so no change is lost and the call can be repeated.
    for (auto& [path, file] : g_kept) put_on_disk(path, file);
    // Cleared when taking the folder as well as when handing it back, so each period of ownership
    // starts from what is on disk. The return value is the former setting, which lets a caller
    // restore it.
    g_kept.clear();
    return g_files_owned.exchange(owned);
}

// ---- Records ---------------------------------------------------------------------------------------

namespace {

Json unconfirmed_json(const UnconfirmedOrder& u) {
    Json j = Json::object();
    j["leg"] = u.leg;
    j["not_before"] = u.not_before;
    j["texts"] = u.texts;
    return j;
}

// Every field but the signal's summary, which comes last.
Json fields_json(const OrderGroupState& s) {
    Json j = Json::object();
    j["symbol"] = s.symbol;
    j["direction"] = s.direction;
    j["entry_price"] = s.entry_price;
    j["sl"] = s.sl;
    j["tp1"] = s.tp1;
    j["tp2"] = s.tp2;
    j["zone_low"] = core::json_or_null(s.zone_low);
    j["zone_high"] = core::json_or_null(s.zone_high);
    j["limit_ticket"] = core::json_or_null(s.limit_ticket);
    j["market_ticket"] = core::json_or_null(s.market_ticket);
    j["lot_limit"] = s.lot_limit;
    j["lot_market"] = s.lot_market;
    j["opened_at"] = s.opened_at;
    j["opened_at_utc"] = s.opened_at_utc;
    j["limit_only"] = s.limit_only;
    j["tp1_closed"] = s.tp1_closed;
    j["tp2_closed"] = s.tp2_closed;
    j["trailed_sl_r_tp1"] = lock_json(s.trailed_sl_r_tp1);
    j["trailed_sl_r_tp2"] = lock_json(s.trailed_sl_r_tp2);
    // The key is written only while an order waits for its answer. The other optional fields are
    // written as null instead, and group_from_json takes a missing key and a null alike for them.
    if (s.unconfirmed) j["unconfirmed_order"] = unconfirmed_json(*s.unconfirmed);
    return j;
}

// The text of the signal's summary in the group file, and whether it reads back as it is held,
// made once per signal: a group is saved several times with the same summary.
struct SignalText {
    // Summaries are told apart by their address, not their content. Holding the pointer keeps the
    // object alive, so a later summary cannot take the same address and be mistaken for this one.
    std::shared_ptr<const Json> meta;
    std::string text;
    bool as_held = false;
};
std::mutex g_signal_text_mutex;
SignalText g_signal_text;  // guarded by g_signal_text_mutex

// The group file's text: what json_indented(to_json(s), 2) gives.
std::string group_text(const OrderGroupState& s, bool& meta_as_held) {
    std::lock_guard lock(g_signal_text_mutex);
    auto& signal = g_signal_text;
    if (signal.meta != s.signal_meta.shared()) {
        // Cleared before the text is rebuilt and set again last. If the formatting throws in
        // between, the cache belongs to no summary and the next call builds it anew.
        signal.meta.reset();
        signal.text = core::json_indented(s.signal_meta.get(), 2, 1);
        signal.as_held = written_as_held(s.signal_meta.get());
        signal.meta = s.signal_meta.shared();
    }
    meta_as_held = signal.as_held;
    std::string text = core::json_indented(fields_json(s), 2);
    // For example, a text ending in `"trailed_sl_r_tp2": null\n}` loses its last two characters,
    // then gets the comma, the summary and a new closing brace. This relies on fields_json giving
    // at least one field, since an empty object would not end this way.
    text.resize(text.size() - 2);  // its closing "\n}"
    text += ",\n  \"signal_meta\": ";
    text += signal.text;
    text += "\n}";
    return text;
}

}  // namespace

Json to_json(const OrderGroupState& s) {
    Json j = fields_json(s);
    j["signal_meta"] = s.signal_meta.get();
    return j;
}

// Streams the same fields in the same order as to_json without first building the whole tree. A
// field added to fields_json has to be added here and in group_from_json too.
void write_json(core::JsonLine& out, const OrderGroupState& s) {
    const auto lock = [&out](const char* key, const std::optional<Number>& v) {
        out.key(key);
        if (v) weights_config::write_json(out, *v);
        else out.null();
    };
    out.begin_object();
    out.member("symbol", s.symbol).member("direction", s.direction);
    out.member("entry_price", s.entry_price).member("sl", s.sl).member("tp1", s.tp1).member("tp2", s.tp2);
    out.member("zone_low", s.zone_low).member("zone_high", s.zone_high);
    out.member("limit_ticket", s.limit_ticket).member("market_ticket", s.market_ticket);
    out.member("lot_limit", s.lot_limit).member("lot_market", s.lot_market);
    out.member("opened_at", s.opened_at).member("opened_at_utc", s.opened_at_utc);
    out.member("limit_only", s.limit_only).member("tp1_closed", s.tp1_closed).member("tp2_closed", s.tp2_closed);
    lock("trailed_sl_r_tp1", s.trailed_sl_r_tp1);
    lock("trailed_sl_r_tp2", s.trailed_sl_r_tp2);
    if (s.unconfirmed) out.member("unconfirmed_order", unconfirmed_json(*s.unconfirmed));
    out.member("signal_meta", s.signal_meta.get());
    out.end_object();
}

// Refuses the whole group by throwing at the first required key that is missing or field of the
// wrong type; read_group_file turns that into the problem text. Keys it does not know are ignored.
OrderGroupState group_from_json(const Json& v) {
    if (!v.is_object()) throw std::invalid_argument("không phải một đối tượng JSON");
    OrderGroupState s;
    s.symbol = text_field(v, "symbol");
    s.direction = text_field(v, "direction");
    s.entry_price = number_field(v, "entry_price");
    s.sl = number_field(v, "sl");
    s.tp1 = number_field(v, "tp1");
    s.tp2 = number_field(v, "tp2");
    s.zone_low = optional_number(v, "zone_low");
    s.zone_high = optional_number(v, "zone_high");
    s.limit_ticket = optional_ticket(v, "limit_ticket");
    s.market_ticket = optional_ticket(v, "market_ticket");
    s.lot_limit = number_field(v, "lot_limit");
    s.lot_market = number_field(v, "lot_market");
    s.opened_at = text_field(v, "opened_at");
    if (!core::parse_iso(s.opened_at)) throw wrong("opened_at");
    // Unlike `opened_at`, this one is optional: a missing or non-text value leaves the default
    // instead of refusing the group.
    if (const auto it = v.find("opened_at_utc"); it != v.end() && it->is_string()) s.opened_at_utc = it->get<std::string>();
    s.limit_only = bool_field(v, "limit_only");
    s.tp1_closed = bool_field(v, "tp1_closed");
    s.tp2_closed = bool_field(v, "tp2_closed");
    s.trailed_sl_r_tp1 = optional_lock(v, "trailed_sl_r_tp1");
    s.trailed_sl_r_tp2 = optional_lock(v, "trailed_sl_r_tp2");
    if (const auto it = v.find("unconfirmed_order"); it != v.end() && !it->is_null()) {
        constexpr const char* key = "unconfirmed_order";
        if (!it->is_object()) throw wrong(key);
        UnconfirmedOrder u;
        const auto leg = it->find("leg");
        const auto not_before = it->find("not_before");
        const auto texts = it->find("texts");
        // Only the two known legs may pass, because the code that settles the order takes whatever
        // is not "tp1" as the limit leg.
        if (leg == it->end() || !leg->is_string() || (*leg != "tp1" && *leg != "tp2")) throw wrong(key);
        if (not_before == it->end() || !not_before->is_number_integer()) throw wrong(key);
        u.leg = leg->get<std::string>();
        u.not_before = not_before->get<std::int64_t>();
        // The texts may be missing. The order is then still looked for, but finding it announces
        // nothing.
        if (texts != it->end()) {
            if (!texts->is_array()) throw wrong(key);
            for (const auto& text : *texts) {
                if (!text.is_string()) throw wrong(key);
                u.texts.push_back(text.get<std::string>());
            }
        }
        s.unconfirmed = std::move(u);
    }
    if (const auto it = v.find("signal_meta"); it != v.end()) {
        if (!it->is_object()) throw wrong("signal_meta");
        s.signal_meta = *it;
    }
    return s;
}

// A damaged file gives the same empty answer as no file. Code that must tell the two apart uses
// load_group_file and looks at `problem`.
std::optional<OrderGroupState> _load() { return load_group_file().state; }

void _save(const std::optional<OrderGroupState>& state) {
    if (!state) {
        // The remembered group can stay: it is used only when the file holds the same text, which
        // a removed file does not.
        remove_file(STATE_FILE);
        return;
    }
    bool meta_as_held = false;
    auto text = group_text(*state, meta_as_held);
    write_text(STATE_FILE, text);
    // The memo then keeps its former text, which is compared with the file before use, so the next
    // read parses what was really written. It is likewise set only after write_text, so a failed
    // write leaves it untouched.
    if (!reads_back_as_itself(*state, meta_as_held)) return;
    auto file = std::make_shared<const GroupFile>(GroupFile{*state, std::nullopt});
    std::lock_guard lock(g_memo_mutex);
    g_memo = GroupMemo{std::move(text), std::move(file)};
}

bool has_active_group() {
    trading_lock::Guard guard(trading_lock::mutex());
    const auto loaded = read_group_file();
    // A file that cannot be followed counts as an active group, since its orders may still stand
    // on the terminal.
    return loaded->state || loaded->problem;
}

bool is_idle() {
    trading_lock::Guard guard(trading_lock::mutex());
    const auto loaded = read_group_file();
    if (loaded->state || loaded->problem) return false;
    try {
        // The mere presence of the file counts, without looking at its end time. A cool-down that
        // has run out keeps this false until is_in_cooldown or clear_cooldown removes the file.
        return !read_text(COOLDOWN_FILE, core::MAX_STATE_FILE_BYTES).has_value();
    } catch (const std::exception&) {
        return false;  // one that cannot be read is no absent one
    }
}

std::optional<OrderGroupState> get_active_group() {
    trading_lock::Guard guard(trading_lock::mutex());
    return load_group_file().state;
}

std::optional<GroupFile> try_read_group() {
    std::unique_lock lock(trading_lock::mutex(), std::try_to_lock);
    // Nothing means that the lock is held elsewhere, not that there is no group; that case comes
    // back as a GroupFile without a state. try_share_group makes the same distinction with a null
    // pointer, and shares the group instead of copying it.
    if (!lock.owns_lock()) return std::nullopt;
    return load_group_file();
}

std::shared_ptr<const GroupFile> try_share_group() {
    std::unique_lock lock(trading_lock::mutex(), std::try_to_lock);
    if (!lock.owns_lock()) return nullptr;
    return read_group_file();
}

std::optional<std::string> group_file_problem() {
    trading_lock::Guard guard(trading_lock::mutex());
    return read_group_file()->problem;
}

void _start_cooldown(int minutes) {
    // Rounded down to whole seconds, as it is stored. With 30 minutes, a call at 10:00:00.7 stores
    // 10:30:00. Rounding up to 10:30:01 would put the end beyond now plus the length, which
    // is_in_cooldown refuses as damaged.
    const auto until = std::chrono::floor<std::chrono::seconds>(core::now_local() + std::chrono::minutes{minutes});
    Json j = Json::object();
    j["cooldown_until"] = core::iso_seconds(core::LocalTime{until});
    j["duration_minutes"] = minutes;
    write_one_line(COOLDOWN_FILE, j);
}

bool is_in_cooldown() {
    trading_lock::Guard guard(trading_lock::mutex());
    // Taken once, so that the check on the file and the comparison below judge the same moment.
    const auto now = core::now_local();
    const auto state = read_small_state(COOLDOWN_FILE, [&now](const Json& v) {
        require_time_key(v, "cooldown_until");
        // A file without a length of its own is measured against the standard one.
        int minutes = COOLDOWN_MINUTES;
        if (const auto it = v.find("duration_minutes"); it != v.end()) {
            // The range is checked before the value is narrowed to int and used to limit the end
            // time. With a length of 30 and an end of 10:30, a clock reading 09:50 allows no end
            // after 10:20, so the file is set aside and no cool-down applies.
            if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > MAX_COOLDOWN_MINUTES)
                throw std::runtime_error("\"duration_minutes\" không phải số phút từ 0 đến " +
                                         std::to_string(MAX_COOLDOWN_MINUTES));
            minutes = it->get<int>();
        }
        // Written as "now + its length": an end further away than that was never written by a cool-down.
        if (*time_key(v, "cooldown_until") > now + std::chrono::minutes{minutes})
            throw std::runtime_error("\"cooldown_until\" xa hơn " + std::to_string(minutes) + " phút kể từ bây giờ");
    });
    if (!state) return false;
    // The end itself no longer belongs to the cool-down: at exactly that time the file is removed
    // and the answer is false.
    if (now < *time_key(*state, "cooldown_until")) return true;
    remove_file(COOLDOWN_FILE);
    return false;
}

int _load_sl_streak() {
    const auto state = read_small_state(SL_STREAK_FILE, [](const Json& v) {
        const auto it = v.find("count");
        if (it == v.end()) return;
        // An unsigned value is compared as unsigned first, because 18446744073709551615 read as
        // signed would turn into -1. The signed tests then cover the negative numbers.
        if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<std::uint64_t>() > MAX_SL_STREAK) ||
            it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > MAX_SL_STREAK)
            throw std::runtime_error("\"count\" không phải số nguyên từ 0 đến " + std::to_string(MAX_SL_STREAK));
    });
    // No file, a damaged one just moved aside and an object without "count" all give zero, so the
    // losing count starts over.
    if (!state) return 0;
    const auto it = state->find("count");
    return it == state->end() ? 0 : static_cast<int>(it->get<std::int64_t>());
}

// Writes the count as given. The caller has to keep it between 0 and MAX_SL_STREAK, or the next
// load treats the file as damaged and starts again from zero.
void _save_sl_streak(int count) {
    Json j = Json::object();
    j["count"] = count;
    write_one_line(SL_STREAK_FILE, j);
}

void clear_cooldown() {
    trading_lock::Guard guard(trading_lock::mutex());
    remove_file(COOLDOWN_FILE);
    // Dropping the stamp as well lets the next loss announce its cool-down at once, without
    // waiting out the window of an earlier message.
    remove_file(LAST_COOLDOWN_MSG_FILE);
    _save_sl_streak(0);
}

std::optional<std::string> _cooldown_message_if_not_recent() {
    const auto now = core::now_local();
    const auto last = read_small_state(LAST_COOLDOWN_MSG_FILE, [&now](const Json& v) {
        require_time_key(v, "sent_at");
        // A stamp from the future would hold back every message until then.
        if (*time_key(v, "sent_at") > now + std::chrono::minutes{COOLDOWN_MSG_DEDUPE_MINUTES})
            throw std::runtime_error("\"sent_at\" nằm ở tương lai");
    });
    // Exactly COOLDOWN_MSG_DEDUPE_MINUTES after the last message a new one may go out. A stamp
    // slightly ahead of the clock gives a negative difference and so also counts as recent.
    if (last && now - *time_key(*last, "sent_at") < std::chrono::minutes{COOLDOWN_MSG_DEDUPE_MINUTES}) return std::nullopt;
    Json j = Json::object();
    j["sent_at"] = core::iso_seconds(now);
    // The stamp is written before the text is returned, so asking for the message already uses up
    // the window. A call that was held back returns earlier and does not extend it.
    write_one_line(LAST_COOLDOWN_MSG_FILE, j);
    // The count is read here, so a loss must be recorded before this call to be included. A count
    // of 3 or 6 picks the long text, 4 or 5 the short one.
    return _load_sl_streak() % 3 == 0 ? _SL_STREAK_LONG_TEXT : _SL_STREAK_SHORT_TEXT;
}

}  // namespace solvane::real_order_manager
