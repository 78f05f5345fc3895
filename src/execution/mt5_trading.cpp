#include "execution/mt5_trading.h"

#include <chrono>
#include <cmath>

#include "terminal/config.h"
#include "terminal/mt5.h"

namespace solvane::mt5_trading {

std::optional<core::UtcTime> get_server_time_utc() {
    std::optional<mt5::Tick> tick;
    try {
        tick = mt5::symbol_info_tick(config::SYMBOL);
    } catch (...) {
        return std::nullopt;
    }
    if (!tick) return std::nullopt;
    const std::int64_t server = tick->time;
    const std::int64_t local = core::epoch_seconds(core::now_utc());
    // Whole hours between the server clock and UTC, rounded with ties to even.
    const double hours = std::nearbyint(static_cast<double>(server - local) / 3600.0);
    const auto offset = static_cast<std::int64_t>(hours) * 3600;
    return core::UtcTime{std::chrono::seconds{server - offset}};
}

core::LocalTime now_gmt7() {
    const core::UtcTime utc = get_server_time_utc().value_or(core::now_utc());
    return core::LocalTime{utc.time_since_epoch() + std::chrono::hours{7}};
}

bool has_min_margin() {
    const std::string symbol = config::SYMBOL;
    const auto info = mt5::symbol_info(symbol);
    const auto account = mt5::account_info();
    const auto tick = mt5::symbol_info_tick(symbol);
    if (!info || !account || !tick) return true;
    const auto margin = mt5::order_calc_margin(mt5::ORDER_TYPE_BUY, symbol, info->volume_min, tick->ask);
    if (!margin) return true;
    return account->margin_free >= *margin;
}

}  // namespace solvane::mt5_trading
