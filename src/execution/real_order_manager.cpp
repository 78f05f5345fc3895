#include "execution/real_order_manager.h"

#include <chrono>
#include <filesystem>

#include "core/files.h"
#include "execution/mt5_trading.h"

namespace solvane::real_order_manager {
namespace {

std::optional<core::Json> load_group() {
    const auto text = core::read_file(STATE_FILE);
    if (!text) return std::nullopt;
    return core::json_parse(*text);
}

void remove_if_present(const char* path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace

bool _in_trading_window(std::optional<core::UtcTime> utc) {
    const core::UtcTime t = utc ? *utc : mt5_trading::get_server_time_utc().value_or(core::now_utc());
    const auto local = t.time_since_epoch() + std::chrono::hours{GMT7_OFFSET_HOURS};
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const int hour = static_cast<int>(std::chrono::floor<std::chrono::hours>(local - day).count());
    for (const auto& [start, end] : TRADING_WINDOWS)
        if (start <= hour && hour < end) return true;
    return false;
}

bool has_active_group() { return load_group().has_value(); }

bool is_in_cooldown() {
    const auto text = core::read_file(COOLDOWN_FILE);
    if (!text) return false;
    const auto state = core::json_parse(*text);
    const auto it = state.find("cooldown_until");
    if (it == state.end() || !it->is_string()) return false;
    const auto until = core::parse_iso(it->get_ref<const std::string&>());
    if (until && core::now_local() < *until) return true;
    remove_if_present(COOLDOWN_FILE);
    return false;
}

void clear_cooldown() {
    remove_if_present(COOLDOWN_FILE);
    remove_if_present(LAST_COOLDOWN_MSG_FILE);
    core::Json streak = core::Json::object();
    streak["count"] = 0;
    core::write_file_atomic(SL_STREAK_FILE, core::json_indented(streak));
}

StartSignalResult start_new_signal(const signal_builder::TradeSignal&) {
    StartSignalResult result;
    result.reason = "place_failed";
    result.comment = "chưa hỗ trợ đặt lệnh thật trong bản này";
    return result;
}

std::vector<std::string> check_and_progress() { return {}; }

std::optional<core::Json> force_expire_pending() { return std::nullopt; }

// Groups are not created yet, so there is nothing on the terminal to cancel; a state file left
// by another program version is kept rather than forgotten with its orders still live.
std::optional<core::Json> cancel_active_group() { return std::nullopt; }

}  // namespace solvane::real_order_manager
