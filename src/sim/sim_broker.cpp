/*
 * Wraps locks and file storage around a broker::Book, which does the matching and keeps the
 * orders, positions and deals. The calls that take a server time go through Impl::with_account:
 * lock, reload the file if its version is new, match up to that time, run the request, save on
 * change. An Identity, taken at each load and save, is how a rewritten file is noticed. The margin
 * and symbol queries skip that path and neither match nor touch the file. Without a folder there
 * is no file or folder lock, and just the mutex guards the book.
 */
#include "sim/sim_broker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "core/clock.h"
#include "core/files.h"
#include "core/numfmt.h"
#include "core/print.h"
#include "core/system.h"
#include "sim/broker_book.h"

namespace solvane::sim {

bool carries_gold(const std::string& symbol) {
    // toupper is undefined for negative values, and plain char can be negative for non-ASCII
    // bytes, hence the cast.
    const auto is = [](char c, char upper) { return std::toupper(static_cast<unsigned char>(c)) == upper; };
    // Written as i + 3 <= size because size - 3 would wrap round for names shorter than three
    // characters. "mXauUsd" matches at i = 1; "XA" never enters the loop.
    for (std::size_t i = 0; i + 3 <= symbol.size(); ++i)
        if (is(symbol[i], 'X') && is(symbol[i + 1], 'A') && is(symbol[i + 2], 'U')) return true;
    return false;
}

mt5::SymbolInfo simulated_symbol(const std::string& name, int stops_level, int filling_mode) {
    mt5::SymbolInfo info;
    info.name = name;
    const bool gold = carries_gold(name);
    // Point and digits go together: 0.01 is the last of 2 decimals, 0.00001 the last of 5. Change
    // one and the other has to follow.
    info.point = gold ? 0.01 : 0.00001;
    info.digits = gold ? 2 : 5;
    info.volume_min = 0.01;
    info.volume_max = 200.0;
    info.volume_step = 0.01;
    info.trade_contract_size = gold ? 100.0 : 100000.0;
    info.filling_mode = filling_mode;
    info.trade_stops_level = stops_level;
    return info;
}

namespace {

// The reason is read from errno at the moment of this call, so it tells of the latest call that
// set it.
std::runtime_error os_error(const std::string& what, const std::filesystem::path& path) {
    return std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

#ifdef _WIN32
// What tells one version of the file from another. The file is only ever replaced by a rename, which
// gives it a new file index; an index is not handed to another file at once (NTFS counts its reuses
// in it), so the version last read or written here is not kept open: an open file cannot be replaced.
using FileStat = BY_HANDLE_FILE_INFORMATION;
int stat_fd(int fd, FileStat& st) {
    if (::GetFileInformationByHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &st)) return 0;
    // The Windows call does not set errno, yet callers build their message from it, so a general
    // I/O error is put there.
    errno = EIO;
    return -1;
}
int stat_path(const std::filesystem::path& path, FileStat& st) {
    // The file index can be had only from an open handle, so the file is opened briefly. When the
    // open fails, refresh() looks at errno to tell a missing file from other trouble.
    const int fd = core::open_file(path, O_RDONLY);
    if (fd < 0) return -1;
    const int result = stat_fd(fd, st);
    ::close(fd);
    return result;
}
// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// join(1, 5) gives 4294967296 + 5 = 4294967301.
constexpr std::uint64_t join(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }
struct Identity {
    DWORD volume = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;  // in 100 ns
    explicit Identity(const FileStat& st)
        : volume(st.dwVolumeSerialNumber), index(join(st.nFileIndexHigh, st.nFileIndexLow)),
          size(join(st.nFileSizeHigh, st.nFileSizeLow)),
          mtime(join(st.ftLastWriteTime.dwHighDateTime, st.ftLastWriteTime.dwLowDateTime)) {}
    bool operator==(const Identity&) const = default;
};
#else
using FileStat = struct stat;
int stat_fd(int fd, FileStat& st) { return ::fstat(fd, &st); }
int stat_path(const std::filesystem::path& path, FileStat& st) { return ::stat(path.c_str(), &st); }

// What tells one version of the file from another. The file is only ever replaced by a rename,
// and the version last read or written here is kept open, so its inode cannot be reused.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005. Together with the size
    // it also shows up a file edited in place, whose inode stays the same.
    std::int64_t mtime_ns = 0;
    explicit Identity(const struct stat& st)
        : device(st.st_dev), inode(st.st_ino), size(st.st_size),
          mtime_ns(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec) {}
    bool operator==(const Identity&) const = default;
};
#endif

// An exclusive lock on the lock file for one load-change-save.
class FileLock {
public:
    // A negative descriptor makes this a lock that does nothing, which serves both an in-memory
    // server and calls made under a hold.
    explicit FileLock(int fd) : fd_(fd) {
        if (fd_ < 0) return;
#ifdef _WIN32
        // The zeroed structure means offset 0, so the first byte alone stands for the whole file.
        // Without the fail-immediately flag the call waits for its turn.
        OVERLAPPED first_byte{};
        if (!::LockFileEx(handle(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &first_byte))
            throw std::runtime_error("cannot lock the simulated account: Windows error " + std::to_string(::GetLastError()));
#else
        // flock waits until the lock is free, but a signal can interrupt the wait with EINTR; then
        // it is simply asked for again.
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) throw std::runtime_error(std::string("cannot lock the simulated account: ") + std::strerror(errno));
        }
#endif
    }
    ~FileLock() {
#ifdef _WIN32
        OVERLAPPED first_byte{};
        if (fd_ >= 0) ::UnlockFileEx(handle(), 0, 1, 0, &first_byte);
#else
        if (fd_ >= 0) ::flock(fd_, LOCK_UN);
#endif
    }
    // A copy would release the same lock a second time, perhaps while someone relied on it.
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
#ifdef _WIN32
    HANDLE handle() const { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd_)); }
#endif
    int fd_;
};

// Gathers chunks of up to 64 KiB until read returns 0, the end of the file; short reads are fine.
// The descriptor stays open and remains the caller's to close.
std::string read_all(int fd, const std::filesystem::path& path) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw os_error("cannot read", path);
        }
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

struct SimBroker::Impl {
    Impl(std::shared_ptr<M1Source> source, BrokerSettings broker_settings)
        : market(std::move(source)), settings(std::move(broker_settings)), book(*market, settings) {}
    ~Impl() {
        if (pinned_fd >= 0) ::close(pinned_fd);
        if (lock_fd >= 0) ::close(lock_fd);
    }

    // Runs `work(changed)` on the account matched up to `now`, under the locks, and saves the
    // account when anything changed.
    template <typename Work>
    auto with_account(std::int64_t now, Work&& work) {
        std::lock_guard guard(mutex);
        // On POSIX, locking the same descriptor again succeeds at once, and the inner unlock would
        // then drop the hold's lock early.
        const FileLock file_lock(held ? -1 : lock_fd);  // a hold on this thread has the folder's lock
        if (file) refresh();
        // Matching can fill orders by itself, so even a call that only reads may end in a save.
        bool changed = book.match_to(now);
        auto out = work(changed);
        // Saving comes before the return: if it throws, the caller gets the exception and not an
        // answer the file does not contain.
        if (changed && file) save();
        return out;
    }

    void open_folder(const std::filesystem::path& folder, bool reset) {
        file = folder / BROKER_STATE_FILE;
        const auto lock_path = folder / BROKER_LOCK_FILE;
        // The lock has its own file because the account file is replaced by rename; a lock on the
        // old one would not keep out a program that opens the new one.
        lock_fd = core::open_file(lock_path, O_RDWR | O_CREAT);
        if (lock_fd < 0) throw os_error("cannot open", lock_path);
        std::lock_guard guard(mutex);
        const FileLock file_lock(lock_fd);
        std::error_code ec;
        if (reset && std::filesystem::exists(*file, ec)) {
            const auto aside = move_aside("reset");
            core::print("simulated account reset: the previous account is kept as " + aside.filename().string());
        }
        // After a reset the file is gone, so this writes a fresh account; otherwise it loads the
        // one found.
        refresh();
    }

    // Loads the file when it is not the version this object last read or wrote.
    void refresh() {
        FileStat st {};
        if (stat_path(*file, st) != 0) {
            if (errno != ENOENT) throw os_error("cannot read", *file);
            // No file: a new account, or (if it went while running) the account as last seen here.
            if (!seen_once) book.account() = book.fresh_account();
            save();
            return;
        }
        if (known && *known == Identity(st)) return;
        const int fd = core::open_file(*file, O_RDONLY);
        if (fd < 0) throw os_error("cannot open", *file);
        std::string text;
        try {
            // Taken again from the open descriptor, so that the identity belongs to the very file
            // whose bytes are read, even if the path was replaced since the first look.
            if (stat_fd(fd, st) != 0) throw os_error("cannot read", *file);
            text = read_all(fd, *file);
        } catch (...) {
            ::close(fd);
            // A failed read leaves the file where it is; only text that cannot be parsed gets it
            // set aside.
            throw;
        }
        // Parsed into a separate account, so a failure halfway leaves the book's account whole for
        // set_aside_damaged() to write back.
        broker::Account loaded;
        try {
            loaded = book.from_text(text);
        } catch (const std::exception& e) {
            ::close(fd);
            set_aside_damaged(e.what());
            return;
        }
        book.account() = std::move(loaded);
        pin(fd, st);
    }

    void set_aside_damaged(const std::string& reason) {
        // The rename must come before save(), which would otherwise replace the damaged file.
        const auto aside = move_aside("damaged");
        std::string line = std::string(BROKER_STATE_FILE) + " could not be read (" + reason + "); it is kept as " +
                           aside.filename().string();
        if (seen_once) {
            line += "; the account as this program last saw it is written back";
        } else {
            book.account() = book.fresh_account();
            line += "; a fresh simulated account starts with a balance of " +
                    core::format_fixed(settings.opening_balance, 2) + " " + settings.currency;
        }
        core::print(line);
        save();
    }

    // Renames the file to "<file>.<why>-YYYYMMDDTHHMMSS" (local time), never over another file.
    std::filesystem::path move_aside(const std::string& why) {
        auto aside = core::move_aside(*file, why);
        forget();
        return aside;
    }

    void save() {
        try {
            core::write_file_atomic(*file, book.to_text(book.account()));
            // The write puts a new file at the path, so its identity is known only by opening it
            // again.
            const int fd = core::open_file(*file, O_RDONLY);
            if (fd < 0) throw os_error("cannot open", *file);
            FileStat st {};
            if (stat_fd(fd, st) != 0) {
                ::close(fd);
                throw os_error("cannot read", *file);
            }
            pin(fd, st);
        } catch (...) {
            forget();  // the next call reads the file again: the unsaved change is not kept
            throw;
        }
    }

    // Takes ownership of `fd`. The former version is closed only now, with its successor already
    // in place, so the new file cannot have been given the old one's inode.
    void pin(int fd, const FileStat& st) {
        if (pinned_fd >= 0) ::close(pinned_fd);
#ifdef _WIN32
        ::close(fd);  // see Identity
        fd = -1;
#endif
        pinned_fd = fd;
        known = Identity(st);
        seen_once = true;
    }

    // Makes the next refresh() read whatever is at the path. `seen_once` stays set, so the account
    // in memory still counts as the last one seen.
    void forget() {
        if (pinned_fd >= 0) ::close(pinned_fd);
        pinned_fd = -1;
        known.reset();
    }

    // `book` is constructed from `market` and `settings`, and members are built in declaration
    // order, so both must stay above it.
    std::shared_ptr<M1Source> market;
    BrokerSettings settings;
    broker::Book book;
    std::recursive_mutex mutex;  // re-entered by the calls made under a hold
    int held = 0;                // holds on the thread that has `mutex`
    std::optional<std::filesystem::path> file;
    int lock_fd = -1;
    int pinned_fd = -1;
    std::optional<Identity> known;
    bool seen_once = false;  // an account was read or written here
};

SimBroker::SimBroker(std::shared_ptr<M1Source> market, BrokerSettings settings)
    : impl_(std::make_unique<Impl>(std::move(market), std::move(settings))) {}

SimBroker::SimBroker(std::shared_ptr<M1Source> market, BrokerSettings settings, std::filesystem::path folder,
                     bool reset_account)
    : impl_(std::make_unique<Impl>(std::move(market), std::move(settings))) {
    // impl_ is complete by now, so if this throws, its destructor still closes the lock file.
    impl_->open_folder(folder, reset_account);
}

SimBroker::~SimBroker() = default;

mt5::AccountInfo SimBroker::account_info(std::int64_t server_ms) {
    return impl_->with_account(server_ms, [&](bool&) { return impl_->book.account_info(server_ms); });
}

mt5::OrderSendResult SimBroker::order_send(const mt5::TradeRequest& request, std::int64_t server_ms) {
    return impl_->with_account(server_ms, [&](bool& changed) {
        auto answer = impl_->book.send(request, server_ms);
        // Or-ed in, not assigned: if matching filled an order (true) and the request then changes
        // nothing (false), the fill must still be saved.
        changed |= answer.changed;
        return answer.result;
    });
}

std::vector<mt5::TradeOrder> SimBroker::orders_get(std::uint64_t ticket, std::int64_t server_ms) {
    return impl_->with_account(server_ms, [&](bool&) { return impl_->book.orders(ticket); });
}

std::vector<mt5::TradePosition> SimBroker::positions_get(std::uint64_t ticket, std::int64_t server_ms) {
    return impl_->with_account(server_ms, [&](bool&) { return impl_->book.positions(ticket, server_ms); });
}

std::vector<mt5::TradeDeal> SimBroker::history_deals_get(std::uint64_t position, std::int64_t server_ms) {
    return impl_->with_account(server_ms, [&](bool&) { return impl_->book.deals(position); });
}

// The token has to go on the thread that took it, as a recursive mutex is unlocked by its owner,
// and before this object does, since it refers to impl_.
std::shared_ptr<void> SimBroker::hold() {
    struct Hold {
        explicit Hold(Impl& impl) : impl_(impl), guard_(impl.mutex) {
            // Only the outermost hold takes the folder's lock, so it has to outlast those nested
            // in it. The count rises afterwards, so a lock that throws leaves it unchanged.
            if (impl_.held == 0) file_lock_.emplace(impl_.lock_fd);
            ++impl_.held;
        }
        // The count drops while the mutex is still held; the members are released only after this
        // body.
        ~Hold() { --impl_.held; }
        Impl& impl_;
        std::unique_lock<std::recursive_mutex> guard_;
        std::optional<FileLock> file_lock_;  // released before `guard_`
    };
    return std::make_shared<Hold>(*impl_);
}

void SimBroker::catch_up(std::int64_t server_ms) {
    // The 0 is a dummy: with_account stores the result of its work, which a void lambda would not
    // allow.
    impl_->with_account(server_ms, [](bool&) { return 0; });
}

// The order type is ignored, so buys and sells get the same margin. No time is passed, so nothing
// is matched first.
std::optional<double> SimBroker::order_calc_margin(int, const std::string& symbol, double volume, double price) const {
    std::lock_guard guard(impl_->mutex);
    return impl_->book.calc_margin(symbol, volume, price);
}

std::optional<mt5::SymbolInfo> SimBroker::symbol(const std::string& name) const {
    const broker::Spec* spec = impl_->book.offered(name);
    if (!spec) return std::nullopt;
    return spec->info;
}

bool SimBroker::offers(const std::string& name) const { return impl_->book.offered(name) != nullptr; }

const BrokerSettings& SimBroker::settings() const { return impl_->settings; }

std::optional<std::filesystem::path> SimBroker::state_file() const { return impl_->file; }

}  // namespace solvane::sim
