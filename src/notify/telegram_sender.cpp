/*
 * Sends messages to a Telegram chat through the Bot API's sendMessage and reports how that went.
 * One entry point takes finished text and returns the reason for a failure; the other builds a
 * trading signal message, prints the outcome and returns a bool. Both read the token once, post
 * through the same helper and need that token again afterwards: it is part of the request address,
 * so error texts and reply bodies are cleared of it before they are returned or printed.
 */
#include "notify/telegram_sender.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <variant>
#include <vector>

#include "core/numfmt.h"
#include "core/settings.h"
#include "core/print.h"
#include "core/text.h"

namespace solvane::telegram_sender {

namespace {

// A setting that is absent and one that is set but empty look the same to the callers.
std::string environment(const char* name) { return core::setting(name).value_or(""); }

// The token as a path segment: letters, digits, "-._~" and the colon as they are, every other byte
// as %XX. A well-formed token is unchanged.
std::string path_encode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : value) {
        // Keeps the value in 0 to 255, so that both halves stay within the 16 digits of kHex.
        const auto byte = static_cast<unsigned char>(ch);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                           byte == '~' || byte == ':';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

// `text` with the two hex digits after each "%" in lower case.
std::string lower_hex(std::string text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        // The bound stops at the end of the text, so a "%" in last place is harmless; "%3A"
        // becomes "%3a".
        for (std::size_t j = i + 1; j < std::min(i + 3, text.size()); ++j)
            if (text[j] >= 'A' && text[j] <= 'F') text[j] = static_cast<char>(text[j] - 'A' + 'a');
    }
    return text;
}

// Every form in which `secret` may show in a text: as it is, or percent-encoded for the path or the
// form with upper- or lower-case hex digits.
void add_forms(std::vector<std::string>& forms, const std::string& secret) {
    // An empty form would match at each position, and the replacing loop in hidden would go on
    // without end.
    if (secret.empty()) return;
    // Forms may coincide, for instance when nothing needs encoding; the repeated ones then simply
    // find nothing left to replace.
    for (const std::string& form : {secret, path_encode(secret), http_client::form_encode(secret)}) {
        forms.push_back(form);
        forms.push_back(lower_hex(form));
    }
}

// Replaces the token in each of its forms with "***". For a token "12:Ab" that covers "12:Ab",
// "12%3AAb" and "12%3aAb", and also "Ab" alone.
std::string hidden(std::string_view text, const std::string& token) {
    std::vector<std::string> forms;
    add_forms(forms, token);
    // The part after the colon is hidden by itself too, for a text that shows it without the
    // number in front.
    if (const auto colon = token.find(':'); colon != std::string::npos) add_forms(forms, token.substr(colon + 1));
    // Longest first, so that the whole token goes before its secret part.
    std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::string out(text);
    for (const auto& form : forms) {
        // Going on 3 characters further skips the stars just written, so the search can't match
        // them and always moves forward.
        for (std::size_t at = out.find(form); at != std::string::npos; at = out.find(form, at + 3))
            out.replace(at, form.size(), "***");
    }
    return out;
}

// The sendMessage request with the settings in force.
http_client::Result send_message(const std::string& token, const std::string& text) {
    // Read once, so the connect and total limits are the same even if the setting is replaced
    // meanwhile.
    const auto timeout = request_timeout.get();
    return http_client::post_form(TELEGRAM_API_BASE() + "/bot" + path_encode(token) + "/sendMessage",
                                  {{"chat_id", TELEGRAM_CHAT_ID()}, {"text", text}, {"parse_mode", "Markdown"}},
                                  {timeout, timeout});
}

// Gives null for a record that is not an object, an absent key and a JSON null alike, so callers
// have one case to handle. The pointer leads into the record and is valid only as long as that is
// unchanged.
const core::Json* member(const core::Json& record, const char* key) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find(key);
    return it == record.end() || it->is_null() ? nullptr : &*it;
}

std::string text_of(const core::Json& record, const char* key) {
    const core::Json* value = member(record, key);
    if (!value) return "";
    // Strings are taken without their quotes; other values appear as inline JSON.
    return value->is_string() ? value->get<std::string>() : core::json_inline(*value);
}

std::string percent_of(const core::Json& record, const char* key) {
    const core::Json* value = member(record, key);
    // Only a JSON number counts; the string "70" gives N/A.
    return value && value->is_number() ? core::format_real(value->get<double>()) + "%" : "N/A";
}

// A price as a Markdown code span with two decimals, or N/A.
std::string price_of(const core::Json& record, const char* key) {
    const core::Json* value = member(record, key);
    if (!value || !value->is_number()) return "N/A";
    std::string span = "`";
    span += core::format_fixed(value->get<double>(), 2);
    span += '`';
    return span;
}

}  // namespace

std::string TELEGRAM_BOT_TOKEN() { return environment("TELEGRAM_BOT_TOKEN"); }

std::string TELEGRAM_CHAT_ID() { return environment("TELEGRAM_CHAT_ID"); }

std::string TELEGRAM_API_BASE() {
    // Trailing slashes go because send_message adds "/bot" with a slash of its own. The end is
    // trimmed first, so a value of blanks only is already empty here and falls back to the
    // default: " base// " becomes "base".
    std::string base = environment("TELEGRAM_API_BASE");
    while (!base.empty() && (base.back() == '/' || base.back() == ' ' || base.back() == '\t')) base.pop_back();
    base.erase(0, base.find_first_not_of(" \t"));
    return base.empty() ? DEFAULT_TELEGRAM_API_BASE : base;
}

// Uses the token in force now, read anew, whereas the senders hide the one they sent with.
std::string _without_token(std::string_view text) { return hidden(text, TELEGRAM_BOT_TOKEN()); }

// Returns nullopt when the message was delivered, else the reason with the token hidden.
// Exceptions become a reason too.
std::optional<std::string> post_message(const std::string& text) {
    // Declared outside the try so that the handler can hide it; if reading it is what fails, it is
    // empty and hidden changes nothing.
    std::string token;
    try {
        token = TELEGRAM_BOT_TOKEN();
        const auto result = send_message(token, text);
        if (const auto* error = std::get_if<std::string>(&result)) return hidden(*error, token);
        // A reply other than a success (a refused text, a server in trouble) did not deliver it. The
        // reply is cleared of the token before it is cut, so that no piece of the token remains.
        const auto& reply = std::get<http_client::Reply>(result);
        // Only 200 to 299 counts as delivered. The transport follows no redirect for a POST, so a
        // 302 arrives here and is a failure.
        if (reply.status < 200 || reply.status > 299)
            return "HTTP " + std::to_string(reply.status) + ": " + core::excerpt(hidden(reply.body, token), 300);
        return std::nullopt;
    } catch (const std::exception& e) {
        return hidden(e.what(), token);
    } catch (...) {
        return std::string("unknown error");
    }
}

std::string format_signal_message(const core::Json& signal, const core::Json& probability, const std::string& symbol) {
    std::string out = "📊 *ZQ DA ZERORA V8 — " + symbol + "*\n\n";
    const std::string direction = text_of(signal, "signal");
    // Anything but exactly "BUY" or "SELL", an absent signal included, becomes the short waiting
    // message without prices.
    if (direction != "BUY" && direction != "SELL") {
        out += "Tín hiệu: *CHỜ (WAIT)*";
        if (const std::string message = text_of(signal, "message"); !message.empty()) out += "\n" + message;
        return out;
    }
    const bool buy = direction == "BUY";
    out += std::string("Tín hiệu: ") + (buy ? "🟢 *BUY*" : "🔴 *SELL*") + "\n";
    out += "Xác suất BUY: " + percent_of(probability, "buy_probability") + "\n";
    out += "Xác suất SELL: " + percent_of(probability, "sell_probability") + "\n";
    out += "Độ tin cậy: " + percent_of(probability, "confidence") + "\n\n";
    out += "Vùng vào lệnh: " + price_of(signal, "entry_zone_low") + " – " + price_of(signal, "entry_zone_high") + "\n";
    // Only the limit price has a key that depends on the direction; the other prices use the same
    // keys for both.
    out += "Giá Limit: " + price_of(signal, buy ? "buy_limit" : "sell_limit") + "\n";
    out += "SL: " + price_of(signal, "sl") + "\n";
    out += "TP1: " + price_of(signal, "tp1") + "\n";
    out += "TP2: " + price_of(signal, "tp2") + "\n";
    out += "TP3: " + price_of(signal, "tp3") + "\n";
    const std::string source = text_of(signal, "source");
    out += "Nguồn vùng giá: " + (source.empty() ? std::string("N/A") : source) + "\n\n";
    out += "*Lý do:*";
    // Without an array of reasons the heading stands alone.
    if (const core::Json* reasons = member(probability, "reason"); reasons && reasons->is_array()) {
        std::size_t shown = 0;
        for (const auto& reason : *reasons) {
            // Compares before counting up, so six reasons are listed and the seventh ends the
            // loop.
            if (shown++ == 6) break;
            out += "\n- " + (reason.is_string() ? reason.get<std::string>() : core::json_inline(reason));
        }
    }
    return out;
}

bool send_telegram_signal(const core::Json& signal, const core::Json& probability, const std::string& symbol) {
    const std::string token = TELEGRAM_BOT_TOKEN();
    // Without a token or chat nothing is sent; the user is told what to set.
    if (token.empty() || TELEGRAM_CHAT_ID().empty()) {
        core::print("⚠️  Chưa cấu hình TELEGRAM_BOT_TOKEN / TELEGRAM_CHAT_ID (biến môi trường).");
        core::print(CONFIGURATION_NOTE);
        return false;
    }
    // Prints and returns false, so that each failing path below can end with a single return.
    const auto failed = [&token](std::string_view why) {
        core::print("❌ Gửi Telegram thất bại: " + hidden(why, token));
        return false;
    };
    try {
        // The message is built inside the try, so an exception from formatting is reported like
        // one from sending.
        const auto result = send_message(token, format_signal_message(signal, probability, symbol));
        if (const auto* error = std::get_if<std::string>(&result)) return failed(*error);
        const auto& reply = std::get<http_client::Reply>(result);
        // The reply is cleared of the token before it is cut, so that no piece of the token remains.
        if (reply.status >= 400)
            return failed("HTTP " + std::to_string(reply.status) + ": " + core::excerpt(hidden(reply.body, token), 300));
        // A status below 400 is not enough here: the reply must also be a JSON object whose "ok"
        // is true.
        bool ok = false;
        try {
            const core::Json answer = core::json_parse(reply.body);
            ok = answer.is_object() && answer.contains("ok") && answer["ok"] == true;
        } catch (const std::exception&) {
            // An unreadable reply counts as a refusal, so the message below shows its text instead
            // of the parser's error.
            ok = false;
        }
        if (ok) {
            core::print("✅ Đã gửi tín hiệu tới Telegram.");
            return true;
        }
        core::print("❌ Telegram trả về lỗi: " + core::excerpt(hidden(reply.body, token), 500));
        return false;
    } catch (const std::exception& e) {
        return failed(e.what());
    } catch (...) {
        return failed("unknown error");
    }
}

}  // namespace solvane::telegram_sender
