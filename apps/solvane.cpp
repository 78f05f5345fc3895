// The window on the embedded simulated terminal. Qt's own options (-platform, -style,
// -stylesheet, -qwindowgeometry, -reverse, ...) go to the application first; --help answers with
// the usage; an argument left over, a bad setting (from the environment or the settings file of
// the working folder, which the first start writes) ends with a message, on standard error and in
// a message box, and status 2 before any window opens.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "app/desktop_app_scalp.h"
#include "app/start_failure.h"
#include "core/files.h"
#include "core/print.h"
#include "core/text.h"
#include "planning/tp_optimizer.h"
#include "scan/settings_file.h"
#include "sim/terminal_setup.h"

namespace {

constexpr const char* kUsage =
    "usage: solvane [Qt options]\n"
    "Opens the Solvane window on the simulated terminal of the working folder. The module weights are\n"
    "read from weights_scalp.json in the working folder (copy the shipped config/weights_scalp.json\n"
    "there). Settings: SCALP_TP1_RR, SCALP_TP2_RR, SOLVANE_TERMINAL and the SOLVANE_SIM_* and\n"
    "SOLVANE_BRIDGE_* variables, Telegram and the update check (see the README), from the environment\n"
    "or from solvane-settings.txt in the working folder (written with every setting explained on the\n"
    "first start; the environment wins).\n"
    "Qt's own options are taken as any Qt program takes them, for example -platform offscreen,\n"
    "-style Fusion, -stylesheet FILE, -qwindowgeometry 1366x728+0+0, -reverse.\n";

int refuse(const std::string& arg) {
    std::fprintf(stderr, "solvane: unknown argument '%s'\n%s", solvane::core::excerpt(arg, 200).c_str(), kUsage);
    return 2;
}

// What the application left of the arguments, before any window opens.
std::optional<int> prepare(int argc, char** argv) {
    using namespace solvane;
    if (argc > 1) return refuse(argv[1]);
    core::remove_stale_temporary_files(".");
    try {
        const auto settings = settings_file::load(".", settings_file::Template::write_when_missing);
        if (settings.note) std::fprintf(stderr, "solvane: %s\n", core::valid_utf8(*settings.note).c_str());
        tp_optimizer::validate_tp_settings();
        terminal_setup::install_from_environment();
    } catch (const std::exception& e) {
        const std::string text = core::valid_utf8(e.what());
        std::fprintf(stderr, "solvane: %s\n", text.c_str());
        desktop_app_scalp::show_start_failure(text);
        return 2;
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
        const int length = solvane::desktop_app_scalp::qt_option_length(argv[i]);
        if (length == 0) return refuse(argv[i]);
        i += length;
    }
    return solvane::desktop_app_scalp::main(argc, argv, prepare);
}
