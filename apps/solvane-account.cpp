// solvane-account: the paper account by hand, on the embedded simulated terminal in the current
// folder. Shows the account, its pending orders, open positions and last deals, or sends one
// trading request and prints the terminal's answer (usage: solvane-account --help).
// A bad setting of the simulated terminal ends with status 2; output that could not be written
// ends with status 1 and says so.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.h"
#include "core/files.h"
#include "core/print.h"
#include "core/text.h"
#include "execution/account_report.h"
#include "scan/settings_file.h"
#include "sim/terminal_setup.h"

namespace {

// What the program's own steps print while the terminal is set up is a notice, not the answer.
class ErrorStreamSink final : public solvane::core::PrintSink {
public:
    void write(std::string_view text) override { std::cerr << text; }
};

}  // namespace

int main(int argc, char** argv) {
    using namespace solvane;
    core::start_console_program(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The usage and bad arguments are answered before anything is set up.
    bool answered_at_once = false;
    try {
        answered_at_once = account_report::parse_arguments(args).help;
    } catch (const std::invalid_argument&) {
        answered_at_once = true;
    }
    if (!answered_at_once) {
        core::remove_stale_temporary_files(".");
        try {
            const core::ScopedPrintSink notices(std::make_shared<ErrorStreamSink>());
            settings_file::load(".", settings_file::Template::never);  // the window's and the scan's, when there
            terminal_setup::install_from_environment();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "solvane-account: %s\n", solvane::core::valid_utf8(e.what()).c_str());
            return 2;
        }
    }
    const int status = account_report::run(args, std::cout, std::cerr);
    errno = 0;
    std::cout.flush();
    if (!std::cout) {
        std::fprintf(stderr, "solvane-account: cannot write the output: %s\n", std::strerror(errno ? errno : EIO));
        return status == 0 ? 1 : status;
    }
    return status;
}
