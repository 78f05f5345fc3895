#include "records/disclaimer.h"

#include <array>
#include <cstdio>
#include <stdexcept>

#include "core/clock.h"
#include "core/files.h"
#include "core/json_form.h"
#include "core/text.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <unistd.h>
#if SOLVANE_HAVE_OPENSSL
#include <openssl/sha.h>
#endif
#endif

namespace solvane::disclaimer {

const std::string_view DISCLAIMER_TEXT =
    "MIỄN TRỪ TRÁCH NHIỆM — VUI LÒNG ĐỌC KỸ TRƯỚC KHI TIẾP TỤC\n"
    "\n"
    "Phần mềm này được cung cấp HOÀN TOÀN MIỄN PHÍ — không mua bán, không thu phí\n"
    "dưới bất kỳ hình thức nào.\n"
    "\n"
    "1. Đây KHÔNG phải lời khuyên đầu tư/tài chính. Tín hiệu do phần mềm tạo ra\n"
    "   chỉ mang tính tham khảo, dựa trên thuật toán phân tích kỹ thuật — KHÔNG\n"
    "   đảm bảo chính xác hay có lãi.\n"
    "\n"
    "2. Giao dịch Forex/Vàng (XAUUSD) có RỦI RO CAO, có thể THUA LỖ MỘT PHẦN\n"
    "   hoặc TOÀN BỘ vốn đã đầu tư. Kết quả backtest/quá khứ KHÔNG đảm bảo cho\n"
    "   kết quả tương lai.\n"
    "\n"
    "3. Khi bật \"Tự động vào lệnh THẬT\", phần mềm sẽ TỰ ĐỘNG đặt lệnh bằng tiền\n"
    "   thật trên tài khoản MT5 của bạn, không xin xác nhận cho từng lệnh.\n"
    "\n"
    "4. Bạn là người DUY NHẤT chịu trách nhiệm về: quyết định bật/tắt tính năng\n"
    "   này, mọi lãi/lỗ phát sinh, việc lựa chọn sàn/quản lý vốn/khối lượng\n"
    "   giao dịch.\n"
    "\n"
    "5. Người tạo phần mềm KHÔNG chịu trách nhiệm pháp lý hay tài chính dưới bất\n"
    "   kỳ hình thức nào với các tổn thất phát sinh từ việc sử dụng phần mềm.\n"
    "\n"
    "6. Khuyến nghị: LUÔN thử trên tài khoản DEMO trước. Không giao dịch số tiền\n"
    "   vượt quá khả năng chấp nhận rủi ro của bạn.\n"
    "\n"
    "Bằng việc tích chọn ô bên dưới và bấm \"Đồng ý & Tiếp tục\", bạn xác nhận đã\n"
    "đọc, hiểu rõ và tự nguyện chấp nhận toàn bộ nội dung trên.";

namespace {

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view text) {
    Digest digest{};
#ifdef _WIN32
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool done = ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0;
    done = done && ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
    done = done && ::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())),
                                    static_cast<ULONG>(text.size()), 0) >= 0;
    done = done && ::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) >= 0;
    if (hash) ::BCryptDestroyHash(hash);
    if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!done) throw std::runtime_error("the system cannot compute a SHA-256 digest");
#elif SOLVANE_HAVE_OPENSSL
    ::SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
#else
#error "a SHA-256 digest needs OpenSSL or the Windows cryptography library"
#endif
    return digest;
}

#ifdef _WIN32
std::string utf8_from_wide(const wchar_t* text, int length) {
    if (length <= 0) return {};
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
    return out;
}
#endif

}  // namespace

std::string _text_hash() {
    static constexpr char kHex[] = "0123456789abcdef";
    const Digest digest = sha256(DISCLAIMER_TEXT);
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0xF]);
    }
    return out;
}

std::string computer_name() {
#ifdef _WIN32
    wchar_t name[256];
    DWORD size = 256;
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
    return utf8_from_wide(name, static_cast<int>(size));
#else
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return core::valid_utf8(name);
#endif
}

std::string to_line(const ConsentRecord& record) {
    core::Json json = core::Json::object();
    json["accepted_at"] = core::json_or_null(record.accepted_at);
    json["computer_name"] = record.computer_name;
    json["disclaimer_hash"] = record.disclaimer_hash;
    return core::json_inline(json);
}

ConsentRecord record_consent() {
    ConsentRecord record;
    record.accepted_at = core::iso_seconds(std::chrono::floor<std::chrono::seconds>(core::now_local()));
    record.computer_name = computer_name();
    record.disclaimer_hash = _text_hash();
    core::append_whole_line(CONSENT_LOG_FILE, to_line(record));
    return record;
}

namespace {

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t\r\f\v") == std::string_view::npos;
}

std::string text_of(const core::Json& value) {
    return value.is_string() ? value.get<std::string>() : core::json_inline(value);
}

}  // namespace

std::optional<ConsentRecord> get_last_consent() {
    std::optional<std::string> content;
    try {
        content = core::read_file(CONSENT_LOG_FILE);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!content) return std::nullopt;
    std::optional<ConsentRecord> last;
    std::size_t start = 0;
    while (start < content->size()) {
        std::size_t end = content->find('\n', start);
        if (end == std::string::npos) end = content->size();
        const std::string_view line(content->data() + start, end - start);
        start = end + 1;
        if (is_blank(line)) continue;
        try {
            const core::Json json = core::json_parse(line);
            if (!json.is_object()) continue;
            ConsentRecord record;
            if (const auto it = json.find("accepted_at"); it != json.end() && !it->is_null()) record.accepted_at = text_of(*it);
            if (const auto it = json.find("computer_name"); it != json.end()) record.computer_name = text_of(*it);
            if (const auto it = json.find("disclaimer_hash"); it != json.end()) record.disclaimer_hash = text_of(*it);
            last = std::move(record);
        } catch (const std::exception&) {
            // A damaged line stays in the file as it is; the acceptances around it still count.
        }
    }
    return last;
}

}  // namespace solvane::disclaimer
