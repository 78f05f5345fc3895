#include "terminal/mt5_data.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>

#include "core/clock.h"
#include "core/files.h"
#include "core/json_form.h"
#include "core/numfmt.h"
#include "core/print.h"
#include "terminal/config.h"
#include "terminal/mt5.h"
#include "terminal/process_control.h"

namespace solvane::mt5_data {
namespace {

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The folder's "terminal64.exe", joined with the folder's own separator.
std::string executable_in(const std::string& folder) {
    const bool posix = folder.find('/') != std::string::npos && folder.find('\\') == std::string::npos;
    const char sep = posix ? '/' : '\\';
    std::string path = folder;
    if (!path.empty() && path.back() != sep) path.push_back(sep);
    return path + TERMINAL_IMAGE_NAME;
}

std::mutex g_record_mutex;
// The time of the record not yet written (only without durable writes).
std::optional<core::LocalTime> g_pending_record;

// The record file's text for a restart at `time`.
std::string record_text(core::LocalTime time) {
    core::Json record = core::Json::object();
    record["last_restart_at"] = core::iso_seconds(time);
    return core::json_indented(record);
}

std::runtime_error damaged_record(const std::string& detail) {
    return std::runtime_error(std::string("Tệp ") + RESTART_STATE_FILE + " bị hỏng: " + detail);
}

// What the record file says: the last restart, nothing (no file, or no restart written), or why it
// cannot be true. A time later than a restart's cool-down from now was never written by a restart.
struct RecordRead {
    std::optional<core::LocalTime> last;
    std::optional<std::string> problem;
};

// A restart time later than a restart's cool-down from now was never written by a restart.
bool too_late_for_a_restart(core::LocalTime last) {
    return last > core::now_local() + std::chrono::minutes{RESTART_COOLDOWN_MINUTES};
}

RecordRead parse_record(const std::string& text) {
    core::Json record;
    try {
        record = core::json_parse(text);
    } catch (const std::exception& e) {
        return {std::nullopt, std::string(e.what())};
    }
    if (!record.is_object()) return {std::nullopt, "không phải một đối tượng JSON"};
    const auto it = record.find("last_restart_at");
    if (it == record.end() || it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty()))
        return {};
    const auto last = it->is_string() ? core::parse_iso(it->get_ref<const std::string&>()) : std::nullopt;
    if (!last) return {std::nullopt, "last_restart_at không phải thời điểm hợp lệ"};
    if (too_late_for_a_restart(*last)) return {std::nullopt, "last_restart_at nằm ở tương lai"};
    return {last, std::nullopt};
}

// The record file as read now: a damaged one is moved aside (kept, never overwritten) with one log
// line and counts as no record. One that cannot be read at all raises naming the fault.
RecordRead read_record_file() {
    RecordRead read;
    try {
        const auto text = core::read_file(RESTART_STATE_FILE, core::MAX_STATE_FILE_BYTES);
        if (!text) return {};
        read = parse_record(*text);
    } catch (const core::ReadError& e) {
        if (e.fault() != core::ReadError::Fault::too_large) throw damaged_record(e.reason());
        read.problem = e.reason();
    }
    if (read.problem) {
        const auto aside = core::set_aside_damaged(RESTART_STATE_FILE);
        core::print(std::string("⚠️  Tệp ") + RESTART_STATE_FILE + " bị hỏng (" + *read.problem + ") — đã cất sang " +
                    aside.filename().string() + " và bỏ qua.");
        return {};
    }
    return read;
}

// With durable writes the record is written at once (a damaged file it replaces is first moved
// aside). Without them (a run made again by running it again) it waits in memory until
// flush_restart_record() is called, and only the newest one is written then; a read meanwhile
// takes it from memory: the same bytes the file would hold.
void write_restart_record() {
    const core::LocalTime now = core::now_local();
    std::lock_guard lock(g_record_mutex);
    if (!core::DURABLE_WRITES) {
        g_pending_record = now;  // its text is made when it is read or written
        return;
    }
    const std::string text = record_text(now);
    g_pending_record.reset();
    read_record_file();
    core::write_file_atomic(RESTART_STATE_FILE, text);
}

}  // namespace

bool is_connected() {
    try {
        const auto info = mt5::terminal_info();
        return info && info->connected;
    } catch (...) {
        return false;
    }
}

bool is_algo_trading_enabled() {
    try {
        const auto info = mt5::terminal_info();
        return info ? info->trade_allowed : true;
    } catch (...) {
        return true;
    }
}

bool connect_mt5() {
    if (!mt5::initialize()) {
        core::print("Không kết nối được MT5");
        return false;
    }
    resolve_symbol();
    return true;
}

std::optional<std::string> resolve_symbol(const std::string& base) {
    std::string chosen;
    if (mt5::symbol_info(base)) {
        chosen = base;
    } else {
        const auto symbols = mt5::symbols_get();
        if (!symbols || symbols->empty()) return std::nullopt;
        const std::string key = upper(base);
        std::vector<std::string> groups[3];  // equal, starts with, contains
        for (const auto& s : *symbols) {
            const std::string name = upper(s.name);
            if (name == key) groups[0].push_back(s.name);
            else if (name.rfind(key, 0) == 0) groups[1].push_back(s.name);
            else if (name.find(key) != std::string::npos) groups[2].push_back(s.name);
        }
        for (auto& group : groups) {
            if (group.empty()) continue;
            std::stable_sort(group.begin(), group.end(),
                             [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
            chosen = group.front();
            break;
        }
        if (chosen.empty()) return std::nullopt;
    }
    mt5::symbol_select(chosen, true);
    config::SYMBOL = chosen;
    return chosen;
}

bool is_feed_fresh(double max_delay_seconds) {
    const auto info = mt5::terminal_info();
    if (!info || !info->connected) return false;
    const std::string symbol = config::SYMBOL;
    const auto tick = mt5::symbol_info_tick(symbol);
    if (!tick) return false;
    const double now = std::chrono::duration<double>(core::now_utc().time_since_epoch()).count();
    if (now - static_cast<double>(tick->time) > max_delay_seconds) return false;
    const auto rates = mt5::copy_rates_from_pos(symbol, mt5::TIMEFRAME_M5, 0, 1);
    if (!rates || rates->empty()) return false;
    return now - static_cast<double>(rates->back().time) <= MAX_CANDLE_DELAY_SECONDS;
}

void flush_restart_record() {
    std::lock_guard lock(g_record_mutex);
    if (!g_pending_record) return;
    const std::string text = record_text(*g_pending_record);
    g_pending_record.reset();
    core::write_file_atomic(RESTART_STATE_FILE, text);
}

// What parse_record(record_text(time)) says of the last restart, without the text.
std::optional<core::LocalTime> restart_written_at(core::LocalTime time) {
    // The text holds the time to the second with a four-digit year: within those years reading it
    // back gives the time cut to the second, which is worked out here without the text.
    using namespace std::chrono;
    const year y = year_month_day{floor<days>(time)}.year();
    const auto last = y >= year{1} && y <= year{9999} ? std::optional<core::LocalTime>(floor<seconds>(time))
                                                      : core::parse_iso(core::iso_seconds(time));
    if (!last || too_late_for_a_restart(*last)) return std::nullopt;
    return last;
}

bool _restart_cooldown_active() {
    std::unique_lock lock(g_record_mutex);
    // A record not yet written is what the file would hold.
    const auto last = g_pending_record ? restart_written_at(*g_pending_record) : read_record_file().last;
    lock.unlock();
    return last && core::now_local() - *last < std::chrono::minutes{RESTART_COOLDOWN_MINUTES};
}

bool restart_mt5_terminal(double wait_seconds, bool force) {
    if (!force && _restart_cooldown_active()) {
        core::print("⏳ Vừa restart MT5 trong " + std::to_string(RESTART_COOLDOWN_MINUTES) +
                    " phút gần đây — chờ thêm trước khi thử lại.");
        return false;
    }
    const bool shown = core::prints_kept();  // the lines below are made only for a reader
    auto& processes = process_control::process_control();
    std::string path = FALLBACK_TERMINAL_PATH;
    if (const auto info = mt5::terminal_info(); info && !info->path.empty()) {
        const std::string candidate = executable_in(info->path);
        if (processes.file_exists(candidate)) path = candidate;
    }
    if (shown) {
        const std::string reason = force ? "chủ động theo lịch trước khi quét" : "phát hiện MT5 bị lag/đứng feed";
        core::print("🔄 Khởi động lại MT5 (" + reason + ") — " + path + "...");
    }
    write_restart_record();
    mt5::shutdown();
    const auto killed = processes.kill_image(TERMINAL_IMAGE_NAME);
    if (!killed.ran) core::print("⚠️  Không tắt được tiến trình terminal64.exe cũ: " + killed.error);
    core::sleep_for(3);
    if (!processes.file_exists(path)) {
        core::print("❌ Không tìm thấy terminal64.exe tại " + path + ". Cần khởi động MT5 thủ công.");
        return false;
    }
    if (const auto error = processes.launch_detached(path)) {
        core::print("❌ Không khởi động lại được MT5: " + *error);
        return false;
    }
    if (shown) {
        const std::string wait_text = wait_seconds == static_cast<double>(static_cast<long long>(wait_seconds))
                                          ? std::to_string(static_cast<long long>(wait_seconds))
                                          : core::format_real(wait_seconds);
        core::print("⏳ Đợi " + wait_text + "s để MT5 khởi động và đăng nhập lại...");
    }
    core::sleep_for(wait_seconds);
    return connect_mt5();
}

double get_point_size(double default_value) {
    const auto info = mt5::symbol_info(config::SYMBOL);
    if (!info || info->point == 0) return default_value;
    return info->point;
}

std::optional<double> get_current_price() {
    const auto tick = mt5::symbol_info_tick(config::SYMBOL);
    if (!tick) return std::nullopt;
    return tick->bid;
}

namespace {

[[noreturn]] void no_bars(const std::string& tf_name) {
    throw std::runtime_error("MT5 không trả về dữ liệu nến cho khung " + tf_name +
                             " sau 6 lần thử (~12s) — có thể vừa restart terminal, chưa kịp đồng bộ lịch sử.");
}

}  // namespace

void load_bars(const std::string& tf_name, LoadedBars& into) {
    const int timeframe = config::timeframe_of(tf_name);
    const std::string symbol = config::SYMBOL;
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (auto columns = mt5::rate_columns_from_pos(symbol, timeframe, 1, config::BARS); columns && !columns->bars.empty()) {
            into.bars = columns->bars;
            into.holder = std::move(columns->holder);
            return;
        }
        const auto rates = mt5::copy_rates_from_pos(symbol, timeframe, 1, config::BARS);
        if (rates && !rates->empty()) {
            mt5::copy_rates(*rates, into.copy);
            into.bars = into.copy;
            into.holder.reset();
            return;
        }
        core::sleep_for(2);
    }
    no_bars(tf_name);
}

core::BarFrame get_data(const std::string& tf_name) {
    const int timeframe = config::timeframe_of(tf_name);
    const std::string symbol = config::SYMBOL;
    for (int attempt = 0; attempt < 6; ++attempt) {
        const auto rates = mt5::copy_rates_from_pos(symbol, timeframe, 1, config::BARS);
        if (rates && !rates->empty()) return mt5::to_columns(*rates);
        core::sleep_for(2);
    }
    no_bars(tf_name);
}

}  // namespace solvane::mt5_data
