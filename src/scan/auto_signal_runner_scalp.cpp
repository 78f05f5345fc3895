/*
 * Runs the scan cycle: make sure the terminal is connected and its prices are fresh, move the open
 * order group forward, then pass a row of gates before looking for a new signal. The first gate
 * that stops a cycle gives its status. The manual actions work on the group under the trading lock
 * and leave a request flag that a later cycle picks up. Texts from both go through one sender,
 * which tries Telegram and then tells the listener how it went.
 */
#include "scan/auto_signal_runner_scalp.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/print.h"
#include "core/settings.h"
#include "core/system.h"
#include "execution/mt5_trading.h"
#include "execution/real_order_manager.h"
#include "notify/telegram_sender.h"
#include "records/trading_lock.h"
#include "terminal/config.h"
#include "terminal/mt5_data.h"

namespace solvane::auto_signal_runner_scalp {

// Raised by the manual actions and taken down by run_once; atomic because these may run on
// different threads.
std::atomic<bool> _force_scan_requested{false};
std::atomic<bool> _insufficient_funds_warned{false};

void initialize_module() {
    core::set_env("WEIGHTS_FILE_OVERRIDE", "weights_scalp.json");
    // The notifier stays muted unless the settings say TELEGRAM_MUTED=0.
    if (core::setting("TELEGRAM_MUTED") == "0") TELEGRAM_MUTED = false;
}

namespace {
std::mutex g_listener_mutex;
NotificationListener g_listener;
}  // namespace

// Returns the listener it replaces, so a caller can put it back. The mutex is also held while a
// listener runs, so once this returns the old one is no longer being called.
NotificationListener set_notification_listener(NotificationListener listener) {
    std::lock_guard lock(g_listener_mutex);
    std::swap(g_listener, listener);
    return listener;
}

namespace {
// Turns the outcome of a post, exceptions included, into the notice's delivery state, so a failed
// message does not stop the cycle that sent it.
Notice deliver(const std::string& text, bool is_signal) {
    Notice notice{text, is_signal, Notice::Delivery::muted, {}};
    if (TELEGRAM_MUTED) return notice;
    try {
        if (telegram_sender::TELEGRAM_BOT_TOKEN().empty() || telegram_sender::TELEGRAM_CHAT_ID().empty()) {
            core::print("⚠️  Chưa cấu hình Telegram (TELEGRAM_BOT_TOKEN / TELEGRAM_CHAT_ID).");
            notice.delivery = Notice::Delivery::not_configured;
            return notice;
        }
        if (const auto error = telegram_sender::post_message(text)) {
            core::print("❌ Gửi Telegram thất bại: " + *error);
            notice.delivery = Notice::Delivery::failed;
            notice.error = *error;
            return notice;
        }
        notice.delivery = Notice::Delivery::sent;
    } catch (const std::exception& e) {
        notice.error = telegram_sender::_without_token(e.what());
        core::print("❌ Gửi Telegram thất bại: " + notice.error);
        notice.delivery = Notice::Delivery::failed;
    } catch (...) {
        core::print("❌ Gửi Telegram thất bại: unknown error");
        notice.delivery = Notice::Delivery::failed;
        notice.error = "unknown error";
    }
    return notice;
}
}  // namespace

void send_telegram_text(const std::string& text, bool is_signal) {
    // Posted before the mutex is taken, so a slow network does not block a change of listener. The
    // listener hears of muted and failed texts too, and must not send a text or set a listener
    // itself: the mutex is not recursive.
    const Notice notice = deliver(text, is_signal);
    std::lock_guard lock(g_listener_mutex);
    if (g_listener) g_listener(notice);
}

bool _in_trading_window() { return real_order_manager::_in_trading_window(); }

bool _is_likely_weekend_closed(std::optional<core::LocalTime> now) {
    return core::weekday(now ? *now : core::now_local()) >= 5;
}

double _seconds_until_next_bar_close(double buffer_seconds) {
    // At 10:15:42.5 the next minute is 17.5 s away, so a buffer of 2 gives 19.5. Exactly on a
    // minute the wait is a full 60 s plus the buffer.
    const core::LocalTime now = core::now_local();
    const auto next_minute = std::chrono::floor<std::chrono::minutes>(now) + std::chrono::minutes{1};
    return std::chrono::duration<double>(next_minute - now).count() + buffer_seconds;
}

ScanResult run_once() {
    mt5_data::restart_mt5_terminal(10, true);
    if (!mt5_data::connect_mt5()) {
        core::print("Không kết nối được MT5.");
        return ScanResult::of(scan::STATUS_MT5_DISCONNECTED);
    }
    if (!mt5_data::is_feed_fresh()) {
        if (_is_likely_weekend_closed()) {
            core::print("ℹ️  Thị trường Vàng đang đóng cửa cuối tuần — chưa có dữ liệu giá mới, chờ thị trường mở lại.");
            return ScanResult::of(scan::STATUS_MARKET_CLOSED);
        }
        core::print("⚠️  Dữ liệu giá MT5 vẫn bị đứng/lag sau khi restart.");
        mt5_data::restart_mt5_terminal();
        return ScanResult::of(scan::STATUS_FEED_STALE);
    }
    // Comes before the gates, so an open group is still followed during a cool-down or outside
    // trading hours.
    for (const auto& text : real_order_manager::check_and_progress()) send_telegram_text(text);

    // Reads and clears the request in one step, so it is used up even when the trading window then
    // refuses it. Cycles that ended above on a lost connection or stale prices leave it standing.
    // A forced scan skips the active-group, cool-down and margin checks, but not the window.
    if (_force_scan_requested.exchange(false)) {
        if (!_in_trading_window()) {
            core::print("⏸️  Ngoài khung giờ giao dịch cho phép — bỏ qua yêu cầu quét bắt buộc.");
            return ScanResult::of(scan::STATUS_OUTSIDE_TRADING_WINDOW);
        }
        core::print("⏩ Bắt buộc quét tín hiệu mới theo yêu cầu (bỏ qua kiểm tra lệnh đang theo dõi).");
        return _scan_new_signal();
    }
    if (real_order_manager::has_active_group()) {
        core::print("Đang theo dõi lệnh hiện tại, chưa quét tín hiệu mới.");
        return ScanResult::of(scan::STATUS_MANAGING_TRADE);
    }
    if (real_order_manager::is_in_cooldown()) {
        core::print("⏸️  Đang trong thời gian nghỉ sau lệnh thua — chưa quét tín hiệu mới.");
        return ScanResult::of(scan::STATUS_COOLDOWN_AFTER_LOSS);
    }
    if (!_in_trading_window()) {
        core::print("⏸️  Ngoài khung giờ giao dịch cho phép — chưa quét tín hiệu mới.");
        return ScanResult::of(scan::STATUS_OUTSIDE_TRADING_WINDOW);
    }
    if (mt5_trading::AUTO_TRADE_ENABLED && !mt5_trading::has_min_margin()) {
        // exchange returns the earlier value, so the warning prints once per shortage and not on
        // every cycle; passing this gate re-arms it below.
        if (!_insufficient_funds_warned.exchange(true))
            core::print("⚠️  Không đủ số dư để đặt lệnh — chờ quét lại khi có đủ tiền.");
        return ScanResult::of(scan::STATUS_INSUFFICIENT_FUNDS);
    }
    _insufficient_funds_warned = false;
    return _scan_new_signal();
}

// Both manual actions hold the trading lock across all their steps, so a cycle's progress step
// cannot fall between them. Their texts are composed under the lock and delivered after it is
// released, in the order composed: a slow delivery never holds up the scan cycle.
bool force_expire_pending_now() {
    std::vector<std::string> texts;
    bool expired = false;
    std::exception_ptr failure;  // the texts composed before a failure are still delivered
    {
        trading_lock::Guard guard(trading_lock::mutex());
        try {
            // Brings the group up to date before the expiry acts on it.
            texts = real_order_manager::check_and_progress();
            expired = real_order_manager::force_expire_pending().has_value();
            if (expired) texts.push_back("⚠️ *" + config::SYMBOL.get() + "* — Lệnh chờ (Limit) TP2 hủy nhé cả nhà.");
            // Depends on no group being left, not on `expired`: with no group to begin with a scan
            // is still requested, while a group that remains active prevents it.
            if (!real_order_manager::has_active_group()) _force_scan_requested = true;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    for (const auto& text : texts) send_telegram_text(text);
    if (failure) std::rethrow_exception(failure);
    return expired;
}

bool force_reset_now() {
    std::vector<std::string> texts;  // legs that closed with the reset, announced like any other
    bool reset = false;
    std::exception_ptr failure;
    {
        trading_lock::Guard guard(trading_lock::mutex());
        try {
            // Fills `texts` as an argument, so what it added before throwing is still sent below.
            // A throw here also skips clearing the cool-down and requesting the scan.
            reset = real_order_manager::cancel_active_group(texts).has_value();
            real_order_manager::clear_cooldown();
            _force_scan_requested = true;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    for (const auto& text : texts) send_telegram_text(text);
    if (failure) std::rethrow_exception(failure);
    return reset;
}

double _run_forever_turn(double interval_seconds, bool align_to_bar_close, double buffer_seconds) {
    try {
        run_once();
    } catch (const std::exception& e) {
        core::print(std::string("Lỗi chu kỳ quét: ") + e.what());
    }
    // Measured after the cycle, so its running time is absorbed when aligning to the bar, but adds
    // to a fixed interval. The floor of 1 s matters with a negative buffer: 2 s left and a buffer
    // of -5 would give -3.
    return align_to_bar_close ? std::max(1.0, _seconds_until_next_bar_close(buffer_seconds)) : interval_seconds;
}

void run_forever(double interval_seconds, bool align_to_bar_close, double buffer_seconds) {
    for (;;) core::sleep_for(_run_forever_turn(interval_seconds, align_to_bar_close, buffer_seconds));
}

}  // namespace solvane::auto_signal_runner_scalp
