#include "core/market_time.h"

#include <atomic>

namespace solvane::core {
namespace {

// Constant-initialised: a source installed while other files are initialised is never lost.
std::atomic<ServerTimeSource> installed_source{nullptr};

}  // namespace

ServerTimeSource set_server_time_source(ServerTimeSource source) { return installed_source.exchange(source); }

LocalTime now_gmt7() {
    std::optional<UtcTime> server;
    if (const ServerTimeSource source = installed_source.load()) {
        try {
            server = source();
        } catch (...) {
            // No answer from the server's side: the system clock tells.
        }
    }
    const UtcTime utc = server.value_or(now_utc());
    return LocalTime{utc.time_since_epoch() + std::chrono::hours{GMT7_OFFSET_HOURS}};
}

}  // namespace solvane::core
