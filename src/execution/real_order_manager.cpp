#include "execution/real_order_manager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>

#include "core/files.h"
#include "core/numfmt.h"
#include "core/print.h"
#include "core/text.h"
#include "records/trade_history.h"
#include "records/trading_lock.h"
#include "scoring/module_score.h"
#include "terminal/mt5.h"

namespace solvane::real_order_manager {
namespace {

using core::Json;
using mt5_trading::OrderState;

std::string side_word(const std::string& direction) { return direction == "BUY" ? "buy" : "sell"; }

std::string invalidated_text(const OrderGroupState& g) {
    return "⚠️ *" + g.symbol + "* — Giá khả năng không chạm tới vùng tín hiệu " + side_word(g.direction) +
           " nên lệnh hủy và chúng ta chờ lệnh mới.";
}

std::string invalidated_with_open_limit_text(const OrderGroupState& g) {
    return "⚠️ *" + g.symbol + "* — Giá đã chạm SL (" + core::format_real(g.sl) + ") của tín hiệu " +
           side_word(g.direction) +
           " nên bỏ lệnh Market (TP1), không vào thêm lệnh; lệnh Limit (TP2) đã khớp vẫn được theo dõi đến khi đóng.";
}

// What a placed limit order announces: the signal, then where the order stands.
std::vector<std::string> placed_limit_texts(const signal_builder::TradeSignal& signal) {
    return {signal_builder::format_signal_message(signal),
            "✅ *" + signal.symbol + "* — Lệnh Limit đã được đặt tại giá " + core::format_real(signal.entry_price) + "."};
}

std::string limit_cancelled_text(const std::string& symbol) {
    return "⚠️ *" + symbol + "* — Lệnh chờ (Limit) TP2 hủy nhé cả nhà.";
}

std::string ticket_text(std::uint64_t ticket) { return "#" + std::to_string(ticket); }

// ---- The module's files ----------------------------------------------------------------------------

// While the process owns its working folder (set_state_files_owned), the module's files live here:
// read from disk once, then read and changed in memory, and written to disk when the folder is
// handed back (flush_state_files). Exact, since nothing else reads or writes the folder meanwhile.
struct KeptFile {
    bool present = false;
    std::string text;
    bool changed = false;  // not yet on disk
};
std::atomic<bool> g_files_owned{false};
std::mutex g_kept_mutex;
std::map<std::string, KeptFile, std::less<>> g_kept;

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
    file.changed = false;
}

// core::read_file for the module's files.
std::optional<std::string> read_text(const char* path, std::uintmax_t max_bytes = core::MAX_FILE_BYTES) {
    if (!g_files_owned) return core::read_file(path, max_bytes);
    std::lock_guard lock(g_kept_mutex);
    if (const auto it = g_kept.find(std::string_view(path)); it != g_kept.end()) {
        if (!it->second.present) return std::nullopt;
        if (it->second.text.size() <= max_bytes) return it->second.text;
        throw core::ReadError(path, core::ReadError::Fault::too_large,
                              "it is larger than the limit of " + core::size_text(max_bytes) + " for this file");
    }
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
    if (kept.present && kept.text == text) return;  // holds it already
    kept = KeptFile{true, std::string(text), true};
}

void remove_file(const char* path) {
    if (!g_files_owned) {
        delete_from_disk(path);
        return;
    }
    std::lock_guard lock(g_kept_mutex);
    g_kept[path] = KeptFile{false, {}, true};
}

std::filesystem::path set_aside(const char* path) {
    if (g_files_owned) {
        std::lock_guard lock(g_kept_mutex);
        if (const auto it = g_kept.find(std::string_view(path)); it != g_kept.end()) {
            put_on_disk(it->first, it->second);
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
        check(value);
        return value;
    } catch (const core::ReadError& e) {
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
            if (g_memo.file && kept_holds(STATE_FILE, g_memo.text).value_or(false)) return g_memo.file;
        }
        auto text = read_text(STATE_FILE);
        if (!text) return no_file;
        {
            std::lock_guard lock(g_memo_mutex);
            if (g_memo.file && g_memo.text == *text) return g_memo.file;
        }
        std::shared_ptr<const GroupFile> file;
        try {
            file = std::make_shared<const GroupFile>(GroupFile{group_from_json(core::json_parse(*text)), std::nullopt});
        } catch (const std::exception& e) {
            file = std::make_shared<const GroupFile>(GroupFile{std::nullopt, std::string(e.what())});
        }
        std::lock_guard lock(g_memo_mutex);
        g_memo = GroupMemo{std::move(*text), file};
        return file;
    } catch (const std::exception& e) {
        return std::make_shared<const GroupFile>(GroupFile{std::nullopt, std::string(e.what())});
    }
}

bool finite_or_absent(const std::optional<double>& v) { return !v || std::isfinite(*v); }
bool finite_or_absent(const std::optional<Number>& v) { return !v || v->is_integer() || std::isfinite(v->value()); }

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
    try {
        return weights_config::number_from_json(*it);
    } catch (const std::exception&) {
        throw wrong(key);
    }
}

Json lock_json(const std::optional<Number>& v) { return v ? weights_config::to_json(*v) : Json(nullptr); }

// ---- Terminal helpers ----------------------------------------------------------------------------

bool is_buy(const OrderGroupState& g) { return g.direction == "BUY"; }

// Removes a pending order. Nothing when it is no longer live as a pending order (removed now, or
// already gone); otherwise what the terminal says the ticket is now: still "PENDING" when the
// removal was refused, "UNKNOWN" when the terminal cannot tell, or filled / closed when it filled
// before it could be removed.
std::optional<OrderState> remove_pending(std::uint64_t ticket) {
    if (mt5_trading::cancel_order(ticket)) return std::nullopt;
    auto state = mt5_trading::get_order_state(ticket);
    if (state.state == mt5_trading::ORDER_STATE_GONE) return std::nullopt;
    return state;
}

// The removal did not happen, or the terminal could not say: the order may still wait there.
bool maybe_still_pending(const OrderState& state) {
    return state.state == mt5_trading::ORDER_STATE_PENDING || state.state == mt5_trading::ORDER_STATE_UNKNOWN;
}

void print_removal_refused(std::uint64_t ticket) {
    core::print("⚠️  Chưa hủy được lệnh chờ " + ticket_text(ticket) +
                " trên MT5 — vẫn theo dõi lệnh này và sẽ thử hủy lại ở chu kỳ sau.");
}

double pips_of(const OrderGroupState& g, const OrderState& state, std::uint64_t ticket) {
    double open = g.entry_price;
    if (state.open_price) {
        open = *state.open_price;
    } else {
        core::print("ℹ️  Lệnh " + ticket_text(ticket) +
                    " không có giao dịch vào lệnh trong lịch sử MT5 — tính pip từ giá Entry của tín hiệu (" +
                    core::format_real(g.entry_price) + ").");
    }
    return mt5_trading::calc_pips(g.direction, open, state.close_price.value_or(open));
}

std::string plus_pips(double pips) { return "+" + core::format_real(pips); }

bool closed_state(const std::string& s) {
    return s == mt5_trading::ORDER_STATE_CLOSED_TP || s == mt5_trading::ORDER_STATE_CLOSED_SL ||
           s == mt5_trading::ORDER_STATE_CLOSED_OTHER;
}

// The outcome rules shared by the two legs. `leg` is "tp1" or "tp2".
void apply_leg_state(OrderGroupState& g, const OrderState& state, const std::string& leg, std::uint64_t ticket,
                     std::vector<std::string>& texts) {
    const bool tp1 = leg == "tp1";
    bool& closed = tp1 ? g.tp1_closed : g.tp2_closed;
    const std::string& s = state.state;
    const std::string star = "*" + g.symbol + "*";
    if (s == mt5_trading::ORDER_STATE_GONE) {
        // Nothing of it on the terminal (cancelled by hand, or another account): said, never silent.
        core::print("ℹ️  Lệnh " + ticket_text(ticket) + " (" + (tp1 ? "Market TP1" : "Limit TP2") +
                    ") không còn trên MT5 — không có lệnh chờ, vị thế hay giao dịch nào của nó; ngừng theo dõi chân này.");
        closed = true;
        return;
    }
    if (!closed_state(s)) return;  // PENDING or FILLED: nothing
    closed = true;
    const double pips = pips_of(g, state, ticket);
    const auto loss_message = [&] {
        if (const auto message = _cooldown_message_if_not_recent()) texts.push_back(*message);
    };
    if (s == mt5_trading::ORDER_STATE_CLOSED_TP) {
        if (tp1) {
            texts.push_back("🥇 " + star + " — Đã đạt TP1 (" + plus_pips(pips) + " pip).");
            texts.push_back("Lệnh Big WIN nha cả nhà ơi ! Tiếc gì 1 tim ❤️, 1 like 👍 cho em các bác nhỉ 😘😘😘");
            _record_leg(g, leg, "TP1_HIT", "WIN", pips);
        } else {
            texts.push_back("🥈 " + star + " — Lệnh đã chạm TP2 (" + plus_pips(pips) + " pip). Big Win ❤️❤️❤️.");
            texts.push_back("WIN kèo TP2 quá đã luôn nha cả nhà ! Tiếc gì 1 tim ❤️, 1 like 👍 cho em các bác 😍😍😍");
            _record_leg(g, leg, "TP2_HIT", "WIN", pips);
        }
        return;
    }
    if (s == mt5_trading::ORDER_STATE_CLOSED_SL) {
        if (pips > 0) {
            texts.push_back("✅ " + star + (tp1 ? " — Chạm mức SL đã dời lên (" : " — TP2 chạm mức SL đã dời lên (") +
                            plus_pips(pips) + " pip, chốt lời an toàn).");
            _record_leg(g, leg, "LOCKED_PROFIT_HIT", "WIN", pips);
        } else if (pips == 0) {
            texts.push_back("🛑 " + star + " — Đã chạm SL (Entry) (" + core::format_signed1(pips) + " pip).");
            _record_leg(g, leg, "BREAKEVEN_HIT", "BREAKEVEN", pips);
        } else {
            _record_leg(g, leg, "SL_HIT", "LOSS", pips);
            loss_message();
        }
        return;
    }
    const std::string result = pips > 0 ? "WIN" : pips < 0 ? "LOSS" : "BREAKEVEN";
    _record_leg(g, leg, "CLOSED_OTHER", result, pips);
    if (result == "LOSS") loss_message();
}

bool zone_touched(const OrderGroupState& g, const mt5::Tick& tick) {
    if (!_in_trading_window()) return false;
    if (is_buy(g)) return tick.ask <= g.zone_high.value_or(g.entry_price);
    return tick.bid >= g.zone_low.value_or(g.entry_price);
}

bool invalidated(const OrderGroupState& g, const mt5::Tick& tick) {
    return is_buy(g) ? tick.bid <= g.sl : tick.ask >= g.sl;
}

bool pending_expired(const OrderGroupState& g) {
    if (!_in_trading_window()) return true;
    const auto opened = core::parse_iso(g.opened_at);
    if (!opened) return true;  // not reached: a group file without a readable time is refused at load
    return mt5_trading::now_gmt7() - *opened > std::chrono::minutes{PENDING_EXPIRY_MINUTES.load()};
}

std::string leg_name(const std::string& leg) { return leg == "tp1" ? "Market (TP1)" : "Limit (TP2)"; }

// What looking for an order whose answer was lost gave.
enum class Settled {
    none,       // no such order to look for
    found,      // the order stands on the terminal: its leg is placed (its texts added)
    not_found,  // the terminal answered every look-up and holds nothing of it: not placed
    unknown,    // the terminal could not be asked: nothing more may be sent for the group
};

// Looks on the terminal for the order of a placement whose answer was lost (by the program's magic
// number, the leg's comment, the symbol and the time it was sent) and settles the leg: adopted
// when found, not placed when the terminal shows nothing. Changes `g` only when it settles.
Settled settle_unconfirmed(OrderGroupState& g, std::vector<std::string>& texts) {
    if (!g.unconfirmed) return Settled::none;
    const UnconfirmedOrder u = *g.unconfirmed;
    const bool tp1 = u.leg == "tp1";
    std::vector<std::uint64_t> known;
    for (const auto& ticket : {g.limit_ticket, g.market_ticket})
        if (ticket) known.push_back(*ticket);
    const auto lookup = mt5_trading::find_placed_order(
        g.symbol, tp1 ? mt5_trading::MARKET_COMMENT : mt5_trading::LIMIT_COMMENT, u.not_before, known);
    if (lookup.ticket) {
        (tp1 ? g.market_ticket : g.limit_ticket) = *lookup.ticket;
        g.unconfirmed.reset();
        texts.insert(texts.end(), u.texts.begin(), u.texts.end());
        core::print("✅ Đã tìm thấy trên MT5 lệnh " + leg_name(u.leg) + " " + ticket_text(*lookup.ticket) +
                    " của yêu cầu chưa nhận được trả lời — lệnh đã được đặt, tiếp tục theo dõi.");
        if (!lookup.others.empty()) {
            std::string others;
            for (const auto ticket : lookup.others) others += (others.empty() ? "" : ", ") + ticket_text(ticket);
            core::print("⚠️  MT5 còn có lệnh " + others + " cùng chú thích \"" +
                        (tp1 ? mt5_trading::MARKET_COMMENT : mt5_trading::LIMIT_COMMENT) +
                        "\" đặt sau yêu cầu đó — chương trình không theo dõi các lệnh này, hãy kiểm tra chúng trên MT5.");
        }
        return Settled::found;
    }
    if (lookup.answered) {
        g.unconfirmed.reset();
        core::print("ℹ️  MT5 không có lệnh " + leg_name(u.leg) +
                    " nào của yêu cầu chưa nhận được trả lời — coi như lệnh chưa được đặt.");
        return Settled::not_found;
    }
    core::print("⚠️  Chưa rõ lệnh " + leg_name(u.leg) +
                " đã được đặt trên MT5 hay chưa (MT5 không trả lời việc tra cứu) — không gửi thêm yêu cầu nào cho nhóm "
                "lệnh này, sẽ tra lại ở chu kỳ sau.");
    return Settled::unknown;
}

// Closes one open leg of a group being cancelled and records it. True when the leg is finished
// (closed now or before, or gone); false when it is still open on the terminal.
bool finish_open_leg(OrderGroupState& g, std::uint64_t ticket, const std::string& leg, std::vector<std::string>& texts) {
    auto state = mt5_trading::get_order_state(ticket);
    if (state.state == mt5_trading::ORDER_STATE_FILLED) {
        if (!mt5_trading::close_position(ticket)) return false;
        state = mt5_trading::get_order_state(ticket);
    }
    if (!closed_state(state.state) && state.state != mt5_trading::ORDER_STATE_GONE) return false;  // still open, or unknown
    apply_leg_state(g, state, leg, ticket, texts);
    return true;
}

// Cancels every live leg of `g` and records the legs that closed. True when nothing of the group
// is live on the terminal any more; otherwise `g` holds what did finish.
bool cancel_group_legs(OrderGroupState& g, std::vector<std::string>& texts) {
    if (settle_unconfirmed(g, texts) == Settled::unknown) {
        core::print("⚠️  Chưa hủy/đóng hết lệnh của nhóm trên MT5 — nhóm lệnh vẫn được giữ và theo dõi tiếp.");
        return false;
    }
    bool all_finished = true;
    if (!g.tp2_closed && g.limit_ticket) {
        const auto after = remove_pending(*g.limit_ticket);
        if (!after) {
            g.tp2_closed = true;
        } else if (maybe_still_pending(*after)) {
            print_removal_refused(*g.limit_ticket);
            all_finished = false;
        } else if (!finish_open_leg(g, *g.limit_ticket, "tp2", texts)) {
            all_finished = false;
        }
    }
    if (!g.tp1_closed && g.market_ticket) {
        if (!finish_open_leg(g, *g.market_ticket, "tp1", texts)) all_finished = false;
    }
    if (!all_finished)
        core::print("⚠️  Chưa hủy/đóng hết lệnh của nhóm trên MT5 — nhóm lệnh vẫn được giữ và theo dõi tiếp.");
    return all_finished;
}

}  // namespace

SignalMeta::SignalMeta() {
    static const auto empty = std::make_shared<const core::Json>(core::Json::object());
    value_ = empty;
}

void flush_state_files() {
    std::lock_guard lock(g_kept_mutex);
    for (auto& [path, file] : g_kept) put_on_disk(path, file);
}

bool set_state_files_owned(bool owned) {
    std::lock_guard lock(g_kept_mutex);
    for (auto& [path, file] : g_kept) put_on_disk(path, file);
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
    if (s.unconfirmed) j["unconfirmed_order"] = unconfirmed_json(*s.unconfirmed);
    return j;
}

// The text of the signal's summary in the group file, and whether it reads back as it is held,
// made once per signal: a group is saved several times with the same summary.
struct SignalText {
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
        signal.meta.reset();
        signal.text = core::json_indented(s.signal_meta.get(), 2, 1);
        signal.as_held = written_as_held(s.signal_meta.get());
        signal.meta = s.signal_meta.shared();
    }
    meta_as_held = signal.as_held;
    std::string text = core::json_indented(fields_json(s), 2);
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
        if (leg == it->end() || !leg->is_string() || (*leg != "tp1" && *leg != "tp2")) throw wrong(key);
        if (not_before == it->end() || !not_before->is_number_integer()) throw wrong(key);
        u.leg = leg->get<std::string>();
        u.not_before = not_before->get<std::int64_t>();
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

// ---- Windows, group file, cool-down ---------------------------------------------------------------

bool _in_trading_window(std::optional<core::UtcTime> utc) {
    const core::UtcTime t = utc ? *utc : mt5_trading::get_server_time_utc().value_or(core::now_utc());
    const auto local = t.time_since_epoch() + std::chrono::hours{GMT7_OFFSET_HOURS};
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const int hour = static_cast<int>(std::chrono::floor<std::chrono::hours>(local - day).count());
    for (const auto& [start, end] : TRADING_WINDOWS)
        if (start <= hour && hour < end) return true;
    return false;
}

std::optional<OrderGroupState> _load() { return load_group_file().state; }

void _save(const std::optional<OrderGroupState>& state) {
    if (!state) {
        remove_file(STATE_FILE);
        return;
    }
    bool meta_as_held = false;
    auto text = group_text(*state, meta_as_held);
    write_text(STATE_FILE, text);
    if (!reads_back_as_itself(*state, meta_as_held)) return;
    auto file = std::make_shared<const GroupFile>(GroupFile{*state, std::nullopt});
    std::lock_guard lock(g_memo_mutex);
    g_memo = GroupMemo{std::move(text), std::move(file)};
}

bool has_active_group() {
    trading_lock::Guard guard(trading_lock::mutex());
    const auto loaded = read_group_file();
    return loaded->state || loaded->problem;
}

bool is_idle() {
    trading_lock::Guard guard(trading_lock::mutex());
    const auto loaded = read_group_file();
    if (loaded->state || loaded->problem) return false;
    try {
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
    const auto until = std::chrono::floor<std::chrono::seconds>(core::now_local() + std::chrono::minutes{minutes});
    Json j = Json::object();
    j["cooldown_until"] = core::iso_seconds(core::LocalTime{until});
    j["duration_minutes"] = minutes;
    write_one_line(COOLDOWN_FILE, j);
}

bool is_in_cooldown() {
    trading_lock::Guard guard(trading_lock::mutex());
    const auto now = core::now_local();
    const auto state = read_small_state(COOLDOWN_FILE, [&now](const Json& v) {
        require_time_key(v, "cooldown_until");
        int minutes = COOLDOWN_MINUTES;
        if (const auto it = v.find("duration_minutes"); it != v.end()) {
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
    if (now < *time_key(*state, "cooldown_until")) return true;
    remove_file(COOLDOWN_FILE);
    return false;
}

int _load_sl_streak() {
    const auto state = read_small_state(SL_STREAK_FILE, [](const Json& v) {
        const auto it = v.find("count");
        if (it == v.end()) return;
        if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<std::uint64_t>() > MAX_SL_STREAK) ||
            it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > MAX_SL_STREAK)
            throw std::runtime_error("\"count\" không phải số nguyên từ 0 đến " + std::to_string(MAX_SL_STREAK));
    });
    if (!state) return 0;
    const auto it = state->find("count");
    return it == state->end() ? 0 : static_cast<int>(it->get<std::int64_t>());
}

void _save_sl_streak(int count) {
    Json j = Json::object();
    j["count"] = count;
    write_one_line(SL_STREAK_FILE, j);
}

void clear_cooldown() {
    trading_lock::Guard guard(trading_lock::mutex());
    remove_file(COOLDOWN_FILE);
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
    if (last && now - *time_key(*last, "sent_at") < std::chrono::minutes{COOLDOWN_MSG_DEDUPE_MINUTES}) return std::nullopt;
    Json j = Json::object();
    j["sent_at"] = core::iso_seconds(now);
    write_one_line(LAST_COOLDOWN_MSG_FILE, j);
    return _load_sl_streak() % 3 == 0 ? _SL_STREAK_LONG_TEXT : _SL_STREAK_SHORT_TEXT;
}

std::optional<mt5::Tick> _get_tick(const std::string& symbol) {
    try {
        return mt5::symbol_info_tick(symbol);
    } catch (...) {
        return std::nullopt;
    }
}

// ---- Start, cancel, expire -------------------------------------------------------------------------

StartSignalResult start_new_signal(const signal_builder::TradeSignal& signal) {
    trading_lock::Guard guard(trading_lock::mutex());
    StartSignalResult result;
    if (!mt5_trading::AUTO_TRADE_ENABLED) {
        result.reason = "auto_trade_off";
        return result;
    }
    const auto stored = load_group_file();
    if (stored.problem) {
        core::print(damaged_group_line(*stored.problem));
        result.reason = "place_failed";
        result.comment = std::string("tệp ") + STATE_FILE + " bị hỏng";
        return result;
    }
    if (stored.state) {
        if (!cancel_active_group(result.texts)) {
            // Starting over it would leave live orders that nothing follows.
            result.reason = "place_failed";
            result.comment = "chưa hủy được nhóm lệnh đang theo dõi trên MT5";
            return result;
        }
    }
    const auto [lot_limit, lot_market] = mt5_trading::resolve_order_lots();
    OrderGroupState g;
    g.symbol = signal.symbol;
    g.direction = signal.direction;
    g.entry_price = signal.entry_price;
    g.sl = signal.sl;
    g.tp1 = signal.tp1;
    g.tp2 = signal.tp2;
    g.zone_low = signal.zone_low;
    g.zone_high = signal.zone_high;
    g.lot_limit = lot_limit;
    g.lot_market = lot_market;
    g.limit_only = mt5_trading::LIMIT_ONLY_MODE;
    g.tp1_closed = g.limit_only;
    g.tp2_closed = false;
    Json meta = Json::object();
    meta["probability"] = signal.direction == "BUY" ? signal.buy_probability : signal.sell_probability;
    meta["confidence"] = signal.confidence;
    meta["quality_tier"] = signal.quality_tier;
    meta["reasons"] = signal.reasons;
    meta["hits"] = module_score::to_json(signal.hits);
    g.signal_meta = std::move(meta);
    bool noted = false;
    // The group is written with its order noted as unconfirmed before the order leaves: a process
    // that stops before the answer comes finds it at its next step, never an order it forgot.
    const auto note = [&](std::int64_t not_before) {
        g.opened_at = core::iso_seconds(mt5_trading::now_gmt7());
        g.opened_at_utc = core::iso_seconds(core::LocalTime{core::now_utc().time_since_epoch()}) + "+00:00";
        g.unconfirmed = UnconfirmedOrder{"tp2", not_before, placed_limit_texts(signal)};
        _save(g);
        noted = true;
    };
    const auto placed = mt5_trading::place_limit_order(mt5_trading::order_signal(signal), lot_limit, note);
    if (placed.ok) {
        g.limit_ticket = placed.ticket;
        g.unconfirmed.reset();
        _save(g);
        result.ok = true;
        result.limit_price = signal.entry_price;
        return result;
    }
    if (placed.unknown) {
        std::vector<std::string> found_texts;  // announced by the caller as for any placement
        switch (settle_unconfirmed(g, found_texts)) {
            case Settled::found:
                _save(g);
                result.ok = true;
                result.limit_price = signal.entry_price;
                return result;
            case Settled::unknown:
                _save(g);  // as noted: looked for again at the next step
                result.reason = "place_unknown";
                result.comment = placed.comment;
                return result;
            default: break;
        }
    }
    if (noted) _save(std::nullopt);  // no order: no group
    result.reason = "place_failed";
    result.comment = placed.comment;
    return result;
}

std::optional<Json> cancel_active_group(std::vector<std::string>& texts) {
    trading_lock::Guard guard(trading_lock::mutex());
    auto loaded = load_group_file();
    if (loaded.problem) {
        const auto aside = set_aside(STATE_FILE);
        core::print(std::string("⚠️  Đã cất tệp nhóm lệnh hỏng ") + STATE_FILE + " sang " + aside.filename().string() +
                    " — hãy kiểm tra tay các lệnh của nhóm đó trên MT5.");
        Json j = Json::object();
        j["damaged_file"] = aside.filename().string();
        return j;
    }
    if (!loaded.state) return std::nullopt;
    OrderGroupState g = *loaded.state;
    const Json former = to_json(g);
    if (!cancel_group_legs(g, texts)) {
        _save(g);
        return std::nullopt;
    }
    _save(std::nullopt);
    return former;
}

std::optional<Json> force_expire_pending() {
    trading_lock::Guard guard(trading_lock::mutex());
    auto g = _load();
    if (!g || !g->limit_ticket) return std::nullopt;
    if (g->unconfirmed) {
        core::print("⚠️  Nhóm lệnh còn một lệnh chưa rõ đã được đặt hay chưa — chưa hủy lệnh chờ; chu kỳ quét sau sẽ tra "
                    "lại trên MT5, hãy thử lại sau đó.");
        return std::nullopt;
    }
    if (mt5_trading::get_order_state(*g->limit_ticket).state != mt5_trading::ORDER_STATE_PENDING) return std::nullopt;
    if (const auto after = remove_pending(*g->limit_ticket)) {
        // Refused, or filled in the meantime: the leg stays live and followed.
        if (maybe_still_pending(*after)) print_removal_refused(*g->limit_ticket);
        return std::nullopt;
    }
    g->tp2_closed = true;
    if (!g->market_ticket || g->tp1_closed)
        _save(std::nullopt);
    else
        _save(g);
    return to_json(*g);
}

// ---- Progress --------------------------------------------------------------------------------------

std::pair<Number, std::optional<Number>> _best_lock(double current_r, std::optional<Number> current_lock,
                                                    const std::vector<TrailStage>& stages) {
    Number best = current_lock ? *current_lock : Number(-1);
    std::optional<Number> trigger;
    for (const auto& stage : stages) {
        if (current_r >= stage.trigger.value() && stage.lock.value() > best.value()) {
            best = stage.lock;
            trigger = stage.trigger;
        }
    }
    return {best, trigger};
}

void _maybe_trail_sl(OrderGroupState& g, std::vector<std::string>& texts) {
    if (!g.limit_ticket && !g.market_ticket) return;
    const auto tick = _get_tick(g.symbol);
    if (!tick) return;
    const double r = std::fabs(g.entry_price - g.sl);
    if (r == 0) return;
    const bool buy = is_buy(g);
    const double price = buy ? tick->bid : tick->ask;
    const double current_r = buy ? (price - g.entry_price) / r : (g.entry_price - price) / r;
    const auto trail = [&](std::uint64_t ticket, std::optional<Number>& stored, const std::vector<TrailStage>& stages,
                           const char* tag) {
        const auto [lock, trigger] = _best_lock(current_r, stored, stages);
        if (!trigger) return;
        const double new_sl = core::round_to(buy ? g.entry_price + lock.value() * r : g.entry_price - lock.value() * r, 2);
        if (!mt5_trading::modify_sl(ticket, new_sl)) return;
        stored = lock;
        texts.push_back("✅ *" + g.symbol + "* — [" + tag + "] Giá đã đạt lãi +" + weights_config::format_number(*trigger) +
                        "R, đã dời SL lên mức +" + weights_config::format_number(lock) + "R (" + core::format_real(new_sl) +
                        ") để bảo toàn lợi nhuận.");
    };
    if (!g.tp1_closed && g.market_ticket) trail(*g.market_ticket, g.trailed_sl_r_tp1, TP1_TRAIL_STAGES, "TP1");
    if (!g.tp2_closed && g.limit_ticket) trail(*g.limit_ticket, g.trailed_sl_r_tp2, TP2_TRAIL_STAGES, "TP2");
}

void _apply_tp1_state(OrderGroupState& g, const OrderState& state, std::vector<std::string>& texts) {
    apply_leg_state(g, state, "tp1", g.market_ticket.value_or(0), texts);
}

void _apply_tp2_state(OrderGroupState& g, const OrderState& state, std::vector<std::string>& texts) {
    apply_leg_state(g, state, "tp2", g.limit_ticket.value_or(0), texts);
}

std::optional<int> _record_leg(const OrderGroupState& g, const std::string& leg, const std::string& close_reason,
                               const std::string& result, double pips) {
    const bool tp1 = leg == "tp1";
    const double ratio = tp1 ? mt5_trading::TP1_LOT_RATIO : mt5_trading::TP2_LOT_RATIO;
    // The leg's line, the cool-down and the losing count are three files. A note of the leg being
    // recorded, with the count before it, makes the whole idempotent: a process that died anywhere
    // between the first and the last write (before the group file marks the leg closed) does the
    // same again on the next step and ends with the same files, the leg counted once.
    const auto note = read_small_state(LEG_RECORDING_FILE, [](const Json& v) {
        for (const char* key : {"opened_at", "leg"})
            if (!v.contains(key) || !v[key].is_string()) throw std::runtime_error(std::string("thiếu \"") + key + "\"");
        const auto it = v.find("sl_streak_before");
        if (it == v.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > MAX_SL_STREAK)
            throw std::runtime_error("\"sl_streak_before\" sai");
    });
    const bool resumed = note && (*note)["opened_at"] == g.opened_at && (*note)["leg"] == leg;
    const int streak_before = resumed ? (*note)["sl_streak_before"].get<int>() : _load_sl_streak();
    const bool already = !resumed && trade_history::has_leg(g.symbol, g.direction, g.entry_price, g.sl, g.opened_at, leg);
    if (already) {
        // Recorded whole before the process stopped short of marking the leg closed.
        core::print("ℹ️  Chân " + leg + " của nhóm lệnh mở lúc " + g.opened_at + " đã có trong " +
                    trade_history::HISTORY_FILE + " — không ghi lại lần nữa.");
        return std::nullopt;
    }
    if (!resumed) {
        Json j = Json::object();
        j["opened_at"] = g.opened_at;
        j["leg"] = leg;
        j["sl_streak_before"] = streak_before;
        write_one_line(LEG_RECORDING_FILE, j);
    }
    trade_history::record_leg_once(g.symbol, g.direction, g.entry_price, g.sl, tp1 ? g.tp1 : g.tp2, g.opened_at,
                                   g.signal_meta.get(), leg, close_reason, result, pips, core::round_to(pips * ratio, 2));
    std::optional<int> cooldown;
    if (result == "LOSS") {
        _start_cooldown(COOLDOWN_MINUTES);
        _save_sl_streak(std::min(streak_before, MAX_SL_STREAK - 1) + 1);
        cooldown = COOLDOWN_MINUTES;
    } else {
        _save_sl_streak(0);
    }
    remove_file(LEG_RECORDING_FILE);
    return cooldown;
}

std::vector<std::string> check_and_progress() {
    trading_lock::Guard guard(trading_lock::mutex());
    const auto loaded = read_group_file();
    if (loaded->problem) {
        core::print(damaged_group_line(*loaded->problem));
        return {};
    }
    if (!loaded->state) return {};
    OrderGroupState g = *loaded->state;
    std::vector<std::string> texts;
    bool written = false;  // the group file was written during the step

    // An order whose answer was lost is looked for before anything else is sent for the group.
    switch (settle_unconfirmed(g, texts)) {
        case Settled::unknown: return texts;
        case Settled::not_found:
            if (!g.limit_ticket) {  // its limit order never stood: the group never started
                _save(std::nullopt);
                return texts;
            }
            break;
        default: break;
    }

    _maybe_trail_sl(g, texts);

    if (!g.limit_only) {
        if (!g.market_ticket && !g.tp1_closed) {
            if (const auto tick = _get_tick(g.symbol)) {
                if (invalidated(g, *tick)) {
                    const auto after = g.limit_ticket && !g.tp2_closed ? remove_pending(*g.limit_ticket) : std::nullopt;
                    if (!after) {
                        _save(std::nullopt);
                        texts.push_back(invalidated_text(g));
                        return texts;
                    }
                    if (maybe_still_pending(*after)) {
                        print_removal_refused(*g.limit_ticket);
                        _save(g);
                        return texts;
                    }
                    // The limit leg filled before it could be removed: it is followed to its end below,
                    // and the market leg is given up now, so that no later touch of the zone enters
                    // an invalidated signal. A limit leg already closed ends the group in this step.
                    if (after->state == mt5_trading::ORDER_STATE_FILLED) {
                        g.tp1_closed = true;
                        texts.push_back(invalidated_with_open_limit_text(g));
                    }
                } else if (zone_touched(g, *tick)) {
                    mt5_trading::OrderSignal leg{g.symbol, g.direction, g.entry_price, g.sl, g.tp1, g.tp2};
                    const std::string entered = "✅ *" + g.symbol + "* — Giá hiện tại đã đến: Vùng vào lệnh (" +
                                                core::format_real(g.zone_low.value_or(g.entry_price)) + " - " +
                                                core::format_real(g.zone_high.value_or(g.entry_price)) +
                                                "). Mọi người vào lệnh theo kế hoạch như trong tín hiệu mình đã gửi ở trên nhé!";
                    // Noted in the group file before the order leaves (see start_new_signal).
                    const auto note = [&](std::int64_t not_before) {
                        g.unconfirmed = UnconfirmedOrder{"tp1", not_before, {entered}};
                        _save(g);
                        written = true;
                    };
                    const auto placed = mt5_trading::place_market_order(leg, g.lot_market, note);
                    if (placed.ok) {
                        g.market_ticket = placed.ticket;
                        g.unconfirmed.reset();
                        texts.push_back(entered);
                    } else if (placed.unknown && settle_unconfirmed(g, texts) == Settled::unknown) {
                        _save(g);
                        return texts;
                    } else if (!g.market_ticket) {
                        g.unconfirmed.reset();
                        core::print("⚠️  Không đặt được lệnh Market (TP1): " + placed.comment + " — sẽ thử lại chu kỳ sau.");
                    }
                }
            }
        } else if (!g.tp1_closed) {
            _apply_tp1_state(g, mt5_trading::get_order_state(*g.market_ticket), texts);
        }
    }

    if (!g.tp2_closed && g.limit_ticket) {
        auto state = mt5_trading::get_order_state(*g.limit_ticket);
        if (state.state == mt5_trading::ORDER_STATE_PENDING) {
            if (pending_expired(g)) {
                if (const auto after = remove_pending(*g.limit_ticket)) {
                    if (maybe_still_pending(*after)) {
                        print_removal_refused(*g.limit_ticket);
                        _save(g);
                        return texts;
                    }
                    state = *after;  // filled just before the removal: followed as such
                } else if (!g.market_ticket) {
                    _save(std::nullopt);
                    texts.push_back(invalidated_text(g));
                    return texts;
                } else {
                    g.tp2_closed = true;
                    texts.push_back(limit_cancelled_text(g.symbol));
                }
            }
        }
        if (!g.tp2_closed && state.state != mt5_trading::ORDER_STATE_PENDING &&
            state.state != mt5_trading::ORDER_STATE_FILLED)
            _apply_tp2_state(g, state, texts);
    } else if (!g.tp2_closed) {
        g.tp2_closed = true;  // a group without a limit ticket has no limit leg to follow
    }

    if (g.tp2_closed && !g.tp1_closed && !g.market_ticket && !g.limit_only) {
        g.tp1_closed = true;
        texts.push_back("ℹ️ *" + g.symbol +
                        "* — Lệnh Limit (TP2) đã xong, giá chưa chạm lại vùng vào lệnh cho chân Market (TP1) nên bỏ "
                        "qua, tiếp tục quét tín hiệu mới.");
    }

    // A group that did not change is not written again: its file holds it already.
    const bool finished = g.tp1_closed && g.tp2_closed;
    if (finished || written || !(g == *loaded->state)) _save(finished ? std::nullopt : std::optional<OrderGroupState>(g));
    return texts;
}

}  // namespace solvane::real_order_manager
