// The scan cycle driver: one call of run_once is one scan cycle.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "core/clock.h"
#include "scan/pipeline_trace.h"
#include "scan/scan_result.h"

namespace solvane::auto_signal_runner_scalp {

using scan::ScanResult;

inline constexpr int MIN_PROBABILITY = 65;
inline constexpr int MAX_PROBABILITY = 90;
// Mutes every notification the driver and the pipeline send. On unless the settings have
// TELEGRAM_MUTED=0 when the module is initialised.
inline std::atomic<bool> TELEGRAM_MUTED{true};

// Set by the two manual actions; consumed by the next cycle that gets past the feed check.
extern std::atomic<bool> _force_scan_requested;
// Lets the insufficient-funds line be printed once per run of such cycles.
extern std::atomic<bool> _insufficient_funds_warned;

// Initialises the driver module: sets WEIGHTS_FILE_OVERRIDE to "weights_scalp.json" (replacing
// any outside value) and lifts TELEGRAM_MUTED when the setting TELEGRAM_MUTED is "0"
// (any other value, or none, leaves it as it is). Both entries call it before anything scores.
// Idempotent.
void initialize_module();

// One scan cycle. May throw instead (bars not delivered, a missing weight, ...): the caller
// catches it.
ScanResult run_once();

bool force_expire_pending_now();
bool force_reset_now();
bool _in_trading_window();
bool _is_likely_weekend_closed(std::optional<core::LocalTime> now = std::nullopt);
double _seconds_until_next_bar_close(double buffer_seconds = 2);
[[noreturn]] void run_forever(double interval_seconds = 60, bool align_to_bar_close = true, double buffer_seconds = 2);
// One turn of run_forever: a cycle (a raised failure printed as "Lỗi chu kỳ quét: ..."), then
// the pause it takes before the next turn, in seconds.
double _run_forever_turn(double interval_seconds, bool align_to_bar_close, double buffer_seconds);

// One text composed for the notifier and what became of it.
struct Notice {
    enum class Delivery { muted, sent, not_configured, failed };
    std::string text;
    bool signal = false;  // the trade signal itself (entry zone, limit, stop-loss, take-profits)
    Delivery delivery = Delivery::muted;
    std::string error;  // why the delivery failed
};

// Hands one text to the notifier; never fails. Does nothing while TELEGRAM_MUTED.
void send_telegram_text(const std::string& text, bool is_signal = false);
// Receives every text handed to the notifier, muted or not, once its delivery is over (tests, the
// window); none by default. Called on the thread that composed the text. Returns the previous one.
using NotificationListener = std::function<void(const Notice&)>;
NotificationListener set_notification_listener(NotificationListener listener);

// The signal pipeline: from the bars of H1, M15, M5 and M1 to a signal or the reason for none.
// With a trace, every value it derives is recorded there as well.
ScanResult _scan_new_signal(PipelineTrace* trace = nullptr);

}  // namespace solvane::auto_signal_runner_scalp
