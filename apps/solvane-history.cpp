// solvane-history: exports closed bars from the terminal the program uses (the simulated terminal
// of the working folder, or a real one through the bridge) into the CSV history solvane-replay
// and solvane-backtest read (usage: solvane-history --help). Progress, notes and the closing line
// go to standard error. Status: 0 done, 1 the file could not be written, 2 bad input, 3 the
// terminal cannot answer.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/console.h"
#include "core/files.h"
#include "core/print.h"
#include "core/text.h"
#include "scan/settings_file.h"
#include "sim/history_export.h"
#include "sim/terminal_setup.h"

namespace {

using namespace solvane;

// What the program's own steps print (the bridge's notices) is a notice, never the output.
class ErrorStreamSink final : public core::PrintSink {
public:
    void write(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stderr); }
};

// The usage's first two lines: what a bad argument is answered with.
std::string synopsis() {
    const std::string usage = history_export::USAGE;
    std::size_t end = usage.find('\n');
    end = usage.find('\n', end + 1);
    return usage.substr(0, end + 1) + "(solvane-history --help says more)\n";
}

int refuse(int status, const std::string& message, bool on_terminal_line = false) {
    std::fprintf(stderr, "%ssolvane-history: %s\n", on_terminal_line ? "\n" : "", core::valid_utf8(message).c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    core::start_console_program(argc, argv);
    history_export::Arguments arguments;
    try {
        arguments = history_export::parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "solvane-history: %s\n%s", core::valid_utf8(e.what()).c_str(), synopsis().c_str());
        return history_export::STATUS_BAD_INPUT;
    }
    if (arguments.help) return core::write_usage("solvane-history", history_export::USAGE);
    const history_export::Request& request = arguments.request;

    // A temporary file left by an export that was killed while it wrote.
    core::remove_stale_temporary_files(request.out.parent_path().empty() ? std::filesystem::path(".")
                                                                         : request.out.parent_path());
    const core::ScopedPrintSink notices(std::make_shared<ErrorStreamSink>());
    try {
        settings_file::load(".", settings_file::Template::never);  // the window's and the scan's, when there
    } catch (const std::exception& e) {
        return refuse(history_export::STATUS_BAD_INPUT, e.what());
    }
    try {
        // Which terminal the bars come from, said first: the simulated one unless SOLVANE_TERMINAL=bridge.
        const std::string terminal = terminal_setup::install_from_environment();
        std::fprintf(stderr, "solvane-history: from the %s\n", core::valid_utf8(terminal).c_str());
    } catch (const std::invalid_argument& e) {
        return refuse(history_export::STATUS_BAD_INPUT, e.what());
    } catch (const std::exception& e) {
        return refuse(history_export::STATUS_NO_ANSWER, e.what());
    }

    const bool on_terminal = core::is_terminal(stderr);
    bool progress_shown = false;
    const auto progress = [&](const history_export::Progress& p) {
        progress_shown = on_terminal;
        std::fprintf(stderr, "%ssolvane-history: %zu %s bars, back to %s%s", on_terminal ? "\r" : "", p.bars,
                     history_export::timeframe_name(request.timeframe).c_str(),
                     history_export::minute_text(p.reached).c_str(), on_terminal ? "   " : "\n");
    };
    history_export::Outcome outcome;
    try {
        outcome = history_export::export_history(request, progress);
    } catch (const history_export::Refused& r) {
        return refuse(r.status(), r.what(), progress_shown);
    } catch (const std::exception& e) {
        return refuse(history_export::STATUS_NO_ANSWER, e.what(), progress_shown);
    }
    if (progress_shown) std::fputs("\n", stderr);
    for (const auto& note : outcome.notes) std::fprintf(stderr, "solvane-history: note: %s\n", note.c_str());
    std::fprintf(stderr, "solvane-history: %s\n", history_export::summary(request, outcome).c_str());
    return history_export::STATUS_DONE;
}
