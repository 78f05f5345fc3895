/*
 * Gives the program its time through one replaceable clock, and converts, formats and parses
 * times. The system clock reads the machine; the manual one moves only when it is told to, and a
 * sleep on it moves time on instead of waiting. Local times are plain date-times with no zone
 * attached, so the same type also carries the trade server's clock.
 */
#include "core/clock.h"

#include <atomic>
#include <cmath>
#include <ctime>
#include <thread>

namespace solvane::core {
namespace {

std::mutex g_clock_mutex;  // guards the installed clock's owner
// Built on first use, so it does not depend on the order in which globals are set up. Callers hold
// g_clock_mutex while they touch it.
std::shared_ptr<Clock>& installed() {
    static std::shared_ptr<Clock> instance = std::make_shared<SystemClock>();
    return instance;
}
// The installed clock, read without the lock: every sleep and time read goes through it, many
// times per cycle. Set under the lock with its owner; null until the first use or installation.
std::atomic<Clock*> g_current{nullptr};

// Rounds to the nearest microsecond, since a plain cast would cut off a value that lands just
// below a whole one.
Micros micros_from_seconds(double seconds) {
    return Micros{static_cast<std::int64_t>(std::llround(seconds * 1e6))};
}

}  // namespace

// The offset is worked out anew for the current moment, so a summer-time change is followed. At
// GMT+7 it is 25200 seconds.
LocalTime SystemClock::now_local() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
    const std::chrono::seconds offset{_mkgmtime(&local) - t};  // the local fields read as UTC, less the time
#else
    localtime_r(&t, &local);
    const std::chrono::seconds offset{local.tm_gmtoff};
#endif
    const auto utc = std::chrono::time_point_cast<Micros>(now);
    return LocalTime{utc.time_since_epoch() + offset};
}

UtcTime SystemClock::now_utc() { return std::chrono::time_point_cast<Micros>(std::chrono::system_clock::now()); }

// Zero and negative spans return at once.
void SystemClock::sleep(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(micros_from_seconds(seconds));
}

ManualClock::ManualClock(UtcTime start, std::chrono::seconds local_offset)
    : utc_us_(start.time_since_epoch().count()), offset_seconds_(local_offset.count()) {}

LocalTime ManualClock::now_local() {
    return LocalTime{utc().time_since_epoch() + std::chrono::seconds{offset_seconds_.load()}};
}

UtcTime ManualClock::now_utc() { return utc(); }

// Returns without waiting. The request is recorded before its sign is tested, so zero and negative
// sleeps are listed too, though they do not move the time. The lock makes reading, adding and
// storing one step, so two threads sleeping together both count.
void ManualClock::sleep(double seconds) {
    std::lock_guard lock(mutex_);
    if (keep_sleeps_) sleeps_.push_back(seconds);
    if (seconds > 0) utc_us_.store((utc() + micros_from_seconds(seconds)).time_since_epoch().count());
}

void ManualClock::set_utc(UtcTime t) {
    std::lock_guard lock(mutex_);
    utc_us_.store(t.time_since_epoch().count());
}

void ManualClock::set_local(LocalTime t) {
    std::lock_guard lock(mutex_);
    // Local time less the offset gives UTC: 12:00 with an offset of 7 hours is stored as 05:00.
    utc_us_.store((t.time_since_epoch() - std::chrono::seconds{offset_seconds_.load()}).count());
}

// Unlike sleep, this leaves no record, and a negative value moves the time back.
void ManualClock::advance(double seconds) {
    std::lock_guard lock(mutex_);
    utc_us_.store((utc() + micros_from_seconds(seconds)).time_since_epoch().count());
}

// UTC stays where it is; only the local reading shifts.
void ManualClock::set_local_offset(std::chrono::seconds offset) {
    std::lock_guard lock(mutex_);
    offset_seconds_.store(offset.count());
}

std::vector<double> ManualClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

void ManualClock::keep_sleeps(bool keep) {
    std::lock_guard lock(mutex_);
    keep_sleeps_ = keep;
}

// Sums the recorded requests, so sleeps made while recording was off are missing from it.
double ManualClock::slept_total() const {
    std::lock_guard lock(mutex_);
    double total = 0;
    for (double s : sleeps_) total += s;
    return total;
}

Clock& clock() {
    // The acquire pairs with the release stores below, so a thread that sees a new pointer also
    // sees the finished clock behind it.
    if (Clock* current = g_current.load(std::memory_order_acquire)) return *current;
    std::lock_guard lock(g_clock_mutex);
    // Read again under the lock, because another thread may have installed a clock since the check
    // above.
    Clock* current = installed().get();
    g_current.store(current, std::memory_order_release);
    return *current;
}

// A null replacement brings back a system clock. The previous clock is handed to the caller, who
// should keep it while another thread may still use a reference from clock(), as that reference
// does not own it.
std::shared_ptr<Clock> set_clock(std::shared_ptr<Clock> replacement) {
    std::lock_guard lock(g_clock_mutex);
    auto previous = installed();
    installed() = replacement ? std::move(replacement) : std::make_shared<SystemClock>();
    g_current.store(installed().get(), std::memory_order_release);
    return previous;
}

// Floor rounds down before 1970 too: half a second before the epoch gives -1, not 0.
std::int64_t epoch_seconds(UtcTime t) {
    return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

LocalTime naive_from_epoch(std::int64_t seconds) { return LocalTime{std::chrono::seconds{seconds}}; }

std::int64_t naive_epoch_seconds(LocalTime t) {
    return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

// The fields are not checked: hour 24 runs on into the next day. parse_iso checks them before it
// calls this.
LocalTime make_local(int year, int month, int day, int hour, int minute, int second) {
    using namespace std::chrono;
    const local_days d{std::chrono::year{year} / month / day};
    return LocalTime{d} + hours{hour} + minutes{minute} + seconds{second};
}

UtcTime make_utc(int year, int month, int day, int hour, int minute, int second) {
    return UtcTime{make_local(year, month, day, hour, minute, second).time_since_epoch()};
}

int weekday(LocalTime t) {
    using namespace std::chrono;
    const auto days = floor<std::chrono::days>(t);
    const unsigned iso = std::chrono::weekday{days}.iso_encoding();  // Monday 1 .. Sunday 7
    // Shifts ISO numbering to Monday 0 through Sunday 6.
    return static_cast<int>(iso) - 1;
}

std::string format_time(LocalTime t, std::string_view pattern) {
    using namespace std::chrono;
    const auto days = floor<std::chrono::days>(t);
    const year_month_day ymd{days};
    // What is left after flooring to the day is never negative, so dates before 1970 format
    // correctly. Fractions of a second are dropped.
    const hh_mm_ss hms{floor<seconds>(t - days)};
    std::string out;
    char buf[16];
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A lone % at the end of the pattern is copied as it stands.
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out.push_back(pattern[i]);
            continue;
        }
        const char code = pattern[++i];
        switch (code) {
            case 'Y': std::snprintf(buf, sizeof buf, "%04d", static_cast<int>(ymd.year())); break;
            case 'm': std::snprintf(buf, sizeof buf, "%02u", static_cast<unsigned>(ymd.month())); break;
            case 'd': std::snprintf(buf, sizeof buf, "%02u", static_cast<unsigned>(ymd.day())); break;
            case 'H': std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(hms.hours().count())); break;
            case 'M': std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(hms.minutes().count())); break;
            case 'S': std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(hms.seconds().count())); break;
            case '%': std::snprintf(buf, sizeof buf, "%%"); break;
            // An unknown code is kept with its percent sign, so "%j" comes out as "%j".
            default: std::snprintf(buf, sizeof buf, "%%%c", code); break;
        }
        out += buf;
    }
    return out;
}

std::string iso_seconds(LocalTime t) { return format_time(t, "%Y-%m-%dT%H:%M:%S"); }

std::optional<LocalTime> parse_iso(std::string_view text) {
    // YYYY-MM-DD[T ]HH:MM:SS[.ffffff]
    auto digits = [&](std::size_t pos, std::size_t count, int& out) {
        if (pos + count > text.size()) return false;
        int value = 0;
        for (std::size_t i = pos; i < pos + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            value = value * 10 + (text[i] - '0');
        }
        out = value;
        return true;
    };
    int y, mo, d, h, mi, s;
    // Must come before the fixed positions are read, as it keeps each index up to 18 inside the
    // text.
    if (text.size() < 19) return std::nullopt;
    if (!digits(0, 4, y) || text[4] != '-' || !digits(5, 2, mo) || text[7] != '-' || !digits(8, 2, d)) return std::nullopt;
    if ((text[10] != 'T' && text[10] != ' ') || !digits(11, 2, h) || text[13] != ':' || !digits(14, 2, mi) ||
        text[16] != ':' || !digits(17, 2, s))
        return std::nullopt;
    std::int64_t micros = 0;
    std::size_t pos = 19;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        // The first decimal is worth 100000 microseconds and each next one a tenth of that: ".25"
        // gives 200000 + 50000. After six digits the scale is 0, so further digits are accepted
        // but add nothing.
        int scale = 100000;
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            micros += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    // Anything left over is refused, including a zone suffix such as "Z".
    if (pos != text.size()) return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(mo)},
                                          std::chrono::day{static_cast<unsigned>(d)}};
    // Each field may look right and the date still not exist, such as 30 February. A leap second
    // of 60 is refused as well.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    return make_local(y, mo, d, h, mi, s) + Micros{micros};
}

}  // namespace solvane::core
