// Telegram delivery settings. (Delivery over HTTP arrives with the notifier work.)
#pragma once

#include <optional>
#include <string>

namespace solvane::telegram_sender {

// Bot token and chat id, from the environment variables of the same names; empty when unset.
std::string TELEGRAM_BOT_TOKEN();
std::string TELEGRAM_CHAT_ID();

// Posts one text; the failure text (token removed) or nothing on success.
std::optional<std::string> post_message(const std::string& text);

}  // namespace solvane::telegram_sender
