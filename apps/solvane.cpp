// The window on the embedded simulated terminal. Qt's own options (-platform, -style,
// -stylesheet, -qwindowgeometry, -reverse, ...) go to the application first; --help answers with
// the usage; an argument left over, a working folder that cannot be written (on Windows only when
// the user's data folder cannot be either) or a bad setting (from the environment or the settings
// file of the working folder, which the first start writes) ends with a message, on standard error
// and in a message box, and status 2 before any window opens; another window already working in
// the folder, the same way with status 3.
#include <QCoreApplication>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop_app_scalp.h"
#include "app/start_failure.h"
#include "app/working_folder.h"
#include "core/file_lock.h"
#include "core/files.h"
#include "core/print.h"
#include "core/text.h"
#include "planning/tp_optimizer.h"
#include "scan/settings_file.h"
#include "sim/terminal_setup.h"

namespace {

constexpr const char* kUsage =
    "usage: solvane [--user-data] [Qt options]\n"
    "Opens the Solvane window on the simulated terminal of the working folder. The module weights are\n"
    "read from weights_scalp.json in the working folder (a folder without one gets a copy of the\n"
    "config/weights_scalp.json shipped beside the program). A working folder that cannot be written\n"
    "is refused (status 2); on Windows the window then works in %LOCALAPPDATA%\\Solvane instead. One\n"
    "window works in a folder at a time: a second start there is refused (status 3).\n"
    "--user-data: work in the user's own data folder, %LOCALAPPDATA%\\Solvane (made when missing),\n"
    "whatever folder it was started in; Windows only (the installer's shortcuts start it so).\n"
    "Settings: SCALP_TP1_RR, SCALP_TP2_RR, SOLVANE_TERMINAL and the SOLVANE_SIM_* and SOLVANE_BRIDGE_*\n"
    "variables, Telegram and the update check (see the README), from the environment or from\n"
    "solvane-settings.txt in the working folder (written with every setting explained on the first\n"
    "start; the environment wins).\n"
    "Qt's own options are taken as any Qt program takes them, for example -platform offscreen,\n"
    "-style Fusion, -stylesheet FILE, -qwindowgeometry 1366x728+0+0, -reverse.\n";

int refuse(const std::string& arg) {
    std::fprintf(stderr, "solvane: unknown argument '%s'\n%s", solvane::core::excerpt(arg, 200).c_str(), kUsage);
    return 2;
}

// The lock that keeps a second window out of the working folder, held for the process's life.
std::unique_ptr<solvane::core::FileLock> window_lock;

int stop_start(const std::string& message, int status) {
    const std::string text = solvane::core::valid_utf8(message);
    std::fprintf(stderr, "solvane: %s\n", text.c_str());
    solvane::desktop_app_scalp::show_start_failure(text);
    return status;
}

constexpr std::string_view kUserData = "--user-data";

// What the application left of the arguments, before any window opens.
std::optional<int> prepare(int argc, char** argv) {
    using namespace solvane;
    namespace fs = std::filesystem;
    const bool user_data = argc > 1 && argv[1] == kUserData;
    if (argc > (user_data ? 2 : 1)) return refuse(argv[user_data ? 2 : 1]);
    // The folder to work in and the one window there, before anything in it is touched.
    try {
        const fs::path started_in = fs::current_path();
        const fs::path data = working_folder::user_data_folder();
        const working_folder::Settled settled =
            user_data ? working_folder::settle_in_user_data(data) : working_folder::settle(started_in, data);
        if (settled.folder != started_in) fs::current_path(settled.folder);
        if (settled.note) std::fprintf(stderr, "solvane: %s\n", core::valid_utf8(*settled.note).c_str());
        window_lock = working_folder::take_window_lock(settled.folder);
    } catch (const core::LockHeld& e) {
        return stop_start(e.what(), 3);
    } catch (const std::exception& e) {
        return stop_start(e.what(), 2);
    }
    const fs::path program_folder(QCoreApplication::applicationDirPath().toStdU16String());
    if (const auto note = working_folder::provide_default_weights(".", program_folder))
        std::fprintf(stderr, "solvane: %s\n", core::valid_utf8(*note).c_str());
    core::remove_stale_temporary_files(".");
    try {
        const auto settings = settings_file::load(".", settings_file::Template::write_when_missing);
        if (settings.note) std::fprintf(stderr, "solvane: %s\n", core::valid_utf8(*settings.note).c_str());
        tp_optimizer::validate_tp_settings();
        terminal_setup::install_from_environment();
    } catch (const std::exception& e) {
        return stop_start(e.what(), 2);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before the application starts, which needs a display: the usage, and an argument
    // that is no option of Qt's either. What Qt's options are is settled by the application.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") return solvane::core::write_usage("solvane", kUsage);
    }
    for (int i = 1; i < argc;) {
        if (argv[i] == kUserData) {
            ++i;
            continue;
        }
        const int length = solvane::desktop_app_scalp::qt_option_length(argv[i]);
        if (length == 0) return refuse(argv[i]);
        i += length;
    }
    return solvane::desktop_app_scalp::main(argc, argv, prepare);
}
