// The desktop application: process entry, application settings and the scan-status texts.
#pragma once

#include <QString>
#include <QtGlobal>
#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

namespace solvane::desktop_app_scalp {

inline constexpr const char* APP_TITLE = "Solvane";
// The support account shown on the header's support button and the link it opens.
inline constexpr const char* SUPPORT_TELEGRAM_USERNAME = "SolvaneSupport";
inline constexpr const char* SUPPORT_TELEGRAM_URL = "https://t.me/SolvaneSupport";

// The text shown in the scan-result panel for each status code of a scan cycle.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 17> STATUS_LABELS{{
    {"mt5_disconnected", "Không kết nối được MT5"},
    {"feed_stale", "Dữ liệu giá MT5 bị đứng/lag"},
    {"market_closed", "Thị trường đang đóng cửa cuối tuần"},
    {"managing_trade", "Đang theo dõi lệnh hiện tại"},
    {"no_setup", "Không có setup rõ ràng"},
    {"no_entry", "Không tìm thấy vùng Entry phù hợp"},
    {"below_threshold", "Chưa đạt chuẩn gửi tín hiệu"},
    {"stale_signal_discarded", "Tín hiệu bị huỷ do giá đã vượt SL (dữ liệu cũ)"},
    {"place_failed", "Đặt lệnh chờ thật thất bại — không gửi tín hiệu"},
    {"signal_sent", "Đã gửi tín hiệu mới"},
    {"cooldown_after_loss", "Đang nghỉ sau lệnh thua (chưa quét mới)"},
    {"filtered_max_probability", "Bỏ qua — xác suất vượt ngưỡng an toàn"},
    {"filtered_trend_ma", "Bỏ qua — không đạt bộ lọc xu hướng SMA20"},
    {"filtered_m5_consensus", "Bỏ qua — chưa đủ đồng thuận đa module"},
    {"filtered_dxy", "Bỏ qua — DXY không xác nhận hướng lệnh"},
    {"outside_trading_window", "Ngoài khung giờ giao dịch cho phép (chưa quét mới)"},
    {"insufficient_funds", "Không đủ số dư — chưa vào lệnh"},
}};

// The label of a status code; the code itself when it has none.
QString scan_status_text(std::string_view code);

// Gives a native window (its handle as an integer) the dark, gold-bordered title bar where the
// desktop supports it (Windows); does nothing elsewhere and never reports a failure.
void _apply_windows_dark_titlebar(quintptr hwnd);

// How many process arguments a Qt option takes from `arg` on (itself and its value), or 0 when
// `arg` is none of the options that a Qt application reads ("-style X", "-style=X" and
// "--style X" alike).
int qt_option_length(std::string_view arg);

// Sees the process arguments that the application left (the program's name first), before any
// window opens: an exit code to end the process with, or nothing to go on.
using Preparation = std::function<std::optional<int>(int argc, char** argv)>;

// Process entry of the window: the application (which takes Qt's own options such as -platform,
// -style or -reverse out of the arguments), `prepare`, the style, the main window and the event
// loop. Returns the exit code for the process.
int main(int argc, char** argv, const Preparation& prepare = {});

}  // namespace solvane::desktop_app_scalp
