// The disclaimer a trader accepts each time real auto-trading is switched on, and the append-only
// record of every acceptance (consent_log.jsonl in the working folder): when, on which computer, and
// a short digest of the exact wording that was accepted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace solvane::disclaimer {

inline constexpr const char* CONSENT_LOG_FILE = "consent_log.jsonl";

extern const std::string_view DISCLAIMER_TEXT;

// One line of the log, keys in this order. `accepted_at` is the machine's local wall clock to whole
// seconds (ISO 8601, no zone); a line read back without the key leaves it empty, and a value that
// is not text is kept as its JSON text.
struct ConsentRecord {
    std::optional<std::string> accepted_at;
    std::string computer_name;
    std::string disclaimer_hash;
};

// The first 16 lowercase hexadecimal characters of the SHA-256 digest of DISCLAIMER_TEXT (UTF-8).
std::string _text_hash();

// The computer's network host name (UTF-8); empty when the system cannot tell.
std::string computer_name();

// Appends one acceptance, now, as one whole line and returns it. Throws std::runtime_error (naming
// the file and the reason) when the line cannot be written; nothing is then recorded.
ConsentRecord record_consent();

// The newest acceptance, or nothing when there is none. Lines that are blank, or that do not read
// as a JSON object (a damaged file), are passed over and left in the file as they are. Never throws:
// a log that cannot be read counts as holding no acceptance.
std::optional<ConsentRecord> get_last_consent();

// The JSON text of one line (without its line feed): UTF-8 as it is, ", " and ": " separators.
std::string to_line(const ConsentRecord& record);

}  // namespace solvane::disclaimer
