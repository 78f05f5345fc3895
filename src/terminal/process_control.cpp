/*
 * Keeps one process-wide ProcessControl behind a mutex, starting with a fallback that refuses
 * kills and launches; callers fetch it by reference and can swap it.
 */
#include "terminal/process_control.h"

#include <filesystem>
#include <mutex>

#include "core/files.h"

namespace solvane::process_control {
namespace {

std::mutex g_mutex;
std::shared_ptr<ProcessControl>& installed() {
    static std::shared_ptr<ProcessControl> instance = std::make_shared<UnavailableProcessControl>();
    return instance;
}

}  // namespace

KillResult UnavailableProcessControl::kill_image(const std::string&) {
    return KillResult{false, "", "taskkill is not available on this system"};
}

std::optional<std::string> UnavailableProcessControl::launch_detached(const std::string& path) {
    return "cannot launch " + path + " on this system";
}

// The error_code overload turns a failed lookup into false instead of an exception; a directory
// also gives false.
bool UnavailableProcessControl::file_exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(core::path_from_utf8(path), ec);
}

// The lock covers only the lookup, so the reference is valid only while something still owns that
// object.
ProcessControl& process_control() {
    std::lock_guard lock(g_mutex);
    return *installed();
}

// Null reinstalls the fallback, so the slot is never empty.
std::shared_ptr<ProcessControl> set_process_control(std::shared_ptr<ProcessControl> replacement) {
    std::lock_guard lock(g_mutex);
    auto previous = installed();
    installed() = replacement ? std::move(replacement) : std::make_shared<UnavailableProcessControl>();
    return previous;
}

}  // namespace solvane::process_control
