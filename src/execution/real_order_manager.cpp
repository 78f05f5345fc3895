#include "execution/real_order_manager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "core/files.h"
#include "execution/order_group_files.h"
#include "core/numfmt.h"
#include "core/print.h"
#include "records/trade_history.h"
#include "records/trading_lock.h"
#include "scoring/module_score.h"
#include "terminal/mt5.h"

namespace solvane::real_order_manager {

using namespace detail;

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
