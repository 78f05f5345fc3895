// Console entry: runs exactly one scan cycle on the embedded simulated terminal and prints only
// the lines the cycle prints. A raised failure prints its text and ends with status 1, and so does
// output that could not be written; a bad setting of the simulated terminal or an unknown
// argument ends with status 2.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "core/console.h"
#include "core/files.h"
#include "core/print.h"
#include "core/text.h"
#include "planning/tp_optimizer.h"
#include "scan/auto_signal_runner_scalp.h"
#include "scan/settings_file.h"
#include "scoring/weights_config.h"
#include "sim/terminal_setup.h"

namespace {

constexpr const char* kUsage =
    "usage: solvane-scan\n"
    "Runs one scan cycle on the simulated terminal of the working folder and prints its lines.\n"
    "The module weights are read from weights_scalp.json in the working folder (copy the shipped\n"
    "config/weights_scalp.json there). Settings: SCALP_TP1_RR, SCALP_TP2_RR, SOLVANE_TERMINAL, the\n"
    "SOLVANE_SIM_* and SOLVANE_BRIDGE_* variables and Telegram (see the README), from the environment\n"
    "or from solvane-settings.txt in the working folder (written with every setting explained on the\n"
    "first start; the environment wins). Status: 0 done, 1 the cycle failed or its output was lost,\n"
    "2 a bad setting or argument.\n";

// Output that could not be written (a full disk, a closed pipe) is a failure, not a finished run.
int finish(int status) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    int error = solvane::core::StdoutSink::first_error();
    if (error == 0 && !flushed) error = errno ? errno : EIO;
    if (error == 0) return status;
    std::fprintf(stderr, "solvane-scan: cannot write the output: %s — what was printed is incomplete\n",
                 std::strerror(error));
    return status == 0 ? 1 : status;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace solvane;
    core::start_console_program(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return finish(0);
        }
        std::fprintf(stderr, "solvane-scan: unknown argument '%s'\n%s", solvane::core::excerpt(arg, 200).c_str(), kUsage);
        return 2;
    }
    core::remove_stale_temporary_files(".");
    try {
        const auto settings = settings_file::load(".", settings_file::Template::write_when_missing);
        if (settings.note) std::fprintf(stderr, "solvane-scan: %s\n", core::valid_utf8(*settings.note).c_str());
        tp_optimizer::validate_tp_settings();
        terminal_setup::install_from_environment();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "solvane-scan: %s\n", solvane::core::valid_utf8(e.what()).c_str());
        return 2;
    }
    auto_signal_runner_scalp::initialize_module();
    if (const auto note = weights_config::missing_file_note())
        std::fprintf(stderr, "solvane-scan: %s\n", core::valid_utf8(*note).c_str());
    try {
        auto_signal_runner_scalp::run_once();
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", solvane::core::valid_utf8(e.what()).c_str());
        return finish(1);
    }
    return finish(0);
}
