// Telegram delivery: the bot settings and the Bot API's sendMessage request.
// The bot token is a secret: no text this module returns or prints contains it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json_form.h"
#include "notify/http_client.h"

namespace solvane::telegram_sender {

// Bot token and chat id, from the settings of the same names (the environment, then the settings
// file); empty when unset.
std::string TELEGRAM_BOT_TOKEN();
std::string TELEGRAM_CHAT_ID();

// The Bot API's address: the setting TELEGRAM_API_BASE when set and not blank (blanks
// around it and a trailing "/" removed), else the public Bot API.
inline constexpr const char* DEFAULT_TELEGRAM_API_BASE = "https://api.telegram.org";
std::string TELEGRAM_API_BASE();

// Timeout for connecting and for the whole request. Tests shorten `request_timeout` for a scope
// with http_client::ScopedTimeout; the program never changes it.
inline constexpr int REQUEST_TIMEOUT_SECONDS = 10;
inline http_client::TimeoutSetting request_timeout{std::chrono::seconds{REQUEST_TIMEOUT_SECONDS}};

// Posts one text to TELEGRAM_CHAT_ID with parse mode Markdown: POST {TELEGRAM_API_BASE}/bot{token}/
// sendMessage with the form fields chat_id, text (as given) and parse_mode. Returns the failure's
// text with the token taken out when the request failed (no connection, timeout, invalid address)
// or the reply's status is not a success ("HTTP 503: " and the start of the reply), else nothing.
// Never throws.
std::optional<std::string> post_message(const std::string& text);

// `text` with every occurrence of the bot token, of its percent-encoded forms and of its secret
// part (after the colon) replaced by "***".
std::string _without_token(std::string_view text);

// The signal text of the older signal shape: `signal` with the keys signal ("BUY", "SELL" or
// "WAIT"), entry_zone_low, entry_zone_high, buy_limit, sell_limit, sl, tp1, tp2, tp3, source and
// message; `probability` with buy_probability, sell_probability, confidence and reason (a list of
// texts). A signal that is neither BUY nor SELL is shown as WAIT; a missing price shows "N/A".
std::string format_signal_message(const core::Json& signal, const core::Json& probability,
                                  const std::string& symbol = "XAUUSD");

// Sends format_signal_message's text and prints what happened; true only when the Bot API answered
// with "ok": true.
bool send_telegram_signal(const core::Json& signal, const core::Json& probability,
                          const std::string& symbol = "XAUUSD");

// The line after the not-configured line of send_telegram_signal: where the settings are described.
inline constexpr const char* CONFIGURATION_NOTE =
    "   Xem mục \"Telegram\" trong README.md: TELEGRAM_BOT_TOKEN, TELEGRAM_CHAT_ID, TELEGRAM_MUTED=0.";

}  // namespace solvane::telegram_sender
