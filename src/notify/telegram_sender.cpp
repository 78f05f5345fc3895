#include "notify/telegram_sender.h"

#include <cstdlib>

namespace solvane::telegram_sender {

std::string TELEGRAM_BOT_TOKEN() {
    const char* v = std::getenv("TELEGRAM_BOT_TOKEN");
    return v ? v : "";
}

std::string TELEGRAM_CHAT_ID() {
    const char* v = std::getenv("TELEGRAM_CHAT_ID");
    return v ? v : "";
}

std::optional<std::string> post_message(const std::string&) {
    return std::string("chưa hỗ trợ gửi qua HTTP trong bản này");
}

}  // namespace solvane::telegram_sender
