/*
 * Computes the size and SHA-256 digest of files and compares them with stamps taken earlier.
 * stamp_file feeds a file through the local Sha256 class piece by piece; check_inputs stamps each
 * recorded file again and throws at the first that differs. A check therefore reads the inputs in
 * full, not just their sizes or times.
 */
#include "optimize/inputs.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/files.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#elif SOLVANE_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace solvane::optimize {
namespace {

// SHA-256 of a stream read in pieces (a history may be hundreds of megabytes).
class Sha256 {
public:
    Sha256() {
#ifdef _WIN32
        bool done = ::BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0;
        done = done && ::BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0) >= 0;
        if (!done) throw std::runtime_error("the system cannot compute a SHA-256 digest");
#elif SOLVANE_HAVE_OPENSSL
        context_ = ::EVP_MD_CTX_new();
        if (!context_ || ::EVP_DigestInit_ex(context_, ::EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("cannot compute a SHA-256 digest");
#else
#error "a SHA-256 digest needs OpenSSL or the Windows cryptography library"
#endif
    }
    ~Sha256() {
#ifdef _WIN32
        // The hash object is released before the provider it was created from.
        if (hash_) ::BCryptDestroyHash(hash_);
        if (algorithm_) ::BCryptCloseAlgorithmProvider(algorithm_, 0);
#else
        if (context_) ::EVP_MD_CTX_free(context_);
#endif
    }
    // A copy would hold the same handles, and both destructors would release them.
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const char* data, std::size_t size) {
#ifdef _WIN32
        ::BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), static_cast<ULONG>(size), 0);
#else
        ::EVP_DigestUpdate(context_, data, size);
#endif
    }

    // Finishing the digest ends the computation, so this is called once, after the last add. The
    // 32 bytes become 64 characters.
    std::string hex() {
        std::array<unsigned char, 32> digest{};
#ifdef _WIN32
        ::BCryptFinishHash(hash_, digest.data(), static_cast<ULONG>(digest.size()), 0);
#else
        unsigned int n = 0;
        ::EVP_DigestFinal_ex(context_, digest.data(), &n);
#endif
        std::string out;
        // Two hexadecimal digits and the terminating null; "%02x" keeps the leading zero, so 10
        // becomes "0a".
        char pair[3];
        for (const unsigned char c : digest) {
            std::snprintf(pair, sizeof pair, "%02x", c);
            out += pair;
        }
        return out;
    }

private:
#ifdef _WIN32
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
#else
    EVP_MD_CTX* context_ = nullptr;
#endif
};

std::string shown_bytes(std::uintmax_t bytes) { return std::to_string(bytes) + " bytes"; }

}  // namespace

InputStamp stamp_file(const std::string& file) {
    std::ifstream in(core::path_from_utf8(file), std::ios::binary);
    if (!in) throw std::invalid_argument("cannot read " + file);
    InputStamp stamp;
    stamp.file = file;
    Sha256 sha;
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets the stream's fail state, yet its bytes
        // still count. A file of 2.5 MiB arrives as 1, 1 and 0.5 MiB; an empty file gives one read
        // of 0 bytes.
        const auto n = static_cast<std::size_t>(in.gcount());
        sha.add(buffer.data(), n);
        stamp.bytes += n;
    }
    // Reaching the end also sets failbit, so only badbit tells a read error from a normal end.
    if (in.bad()) throw std::invalid_argument("cannot read " + file);
    stamp.sha256 = sha.hex();
    return stamp;
}

namespace {

void check_input(const InputStamp& then) {
    std::error_code ec;
    // Tested before stamping so that a missing file is reported as InputChanged, with advice, and
    // not as stamp_file's plain "cannot read". The error code overload returns false where the
    // other would throw.
    if (!std::filesystem::is_regular_file(core::path_from_utf8(then.file), ec))
        throw InputChanged(then.file + " is gone since the sweep was planned: put it back, or start the sweep over "
                                       "with --start-over and the sweep's options");
    const InputStamp now = stamp_file(then.file);
    if (now == then) return;
    // An edit that keeps the length shows up only in the digest, so the message says that the
    // contents differ instead of giving two equal sizes.
    const std::string sizes = now.bytes == then.bytes ? "the same size, other contents"
                                                      : shown_bytes(then.bytes) + " then, " + shown_bytes(now.bytes) + " now";
    throw InputChanged(then.file + " has changed since the sweep was planned (" + sizes +
                       "): the runs made so far read it as it was. Put it back, plan a new sweep with another "
                       "--out, or start this one over with --start-over and the sweep's options (every run is "
                       "made again)");
}

}  // namespace

void check_inputs(const InputStamps& stamps) {
    // An empty map passes, as for a plan without recorded inputs. Roles are visited in the map's
    // key order, which decides which changed file is named first.
    for (const auto& [role, files] : stamps) {
        for (const auto& then : files) check_input(then);
    }
}

}  // namespace solvane::optimize
