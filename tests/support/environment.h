// Test fixture helpers: a temporary working directory, a manual clock, captured printing and
// a scripted terminal, all put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/clock.h"
#include "core/print.h"
#include "support/portable.h"
#include "support/fake_terminal.h"
#include "terminal/config.h"
#include "terminal/mt5.h"
#include "terminal/process_control.h"

namespace solvane::testing {

class TempWorkdir {
public:
    TempWorkdir() {
        static int counter = 0;
        previous_ = std::filesystem::current_path();
        dir_ = std::filesystem::temp_directory_path() /
               ("solvane_test_" + std::to_string(process_id()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    ~TempWorkdir() {
        std::filesystem::current_path(previous_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path previous_, dir_;
};

// Everything a terminal-facing test needs, installed for the test's lifetime.
class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<core::ManualClock>(core::make_utc(2026, 12, 15, 2, 0, 0), std::chrono::hours{7});
        previous_clock_ = core::set_clock(clock);
        output = std::make_shared<core::CaptureSink>();
        previous_sink_ = core::set_print_sink(output);
        terminal = std::make_shared<FakeTerminal>();
        previous_terminal_ = mt5::set_terminal(terminal);
        processes = std::make_shared<FakeProcessControl>();
        previous_processes_ = process_control::set_process_control(processes);
        config::SYMBOL = std::string("XAUUSD");
    }
    void TearDown() override {
        process_control::set_process_control(previous_processes_);
        mt5::set_terminal(previous_terminal_);
        core::set_print_sink(previous_sink_);
        core::set_clock(previous_clock_);
        config::SYMBOL = std::string("XAUUSD");
    }
    std::vector<std::string> lines() const { return output->lines(); }

    TempWorkdir workdir;
    std::shared_ptr<core::ManualClock> clock;
    std::shared_ptr<core::CaptureSink> output;
    std::shared_ptr<FakeTerminal> terminal;
    std::shared_ptr<FakeProcessControl> processes;

private:
    std::shared_ptr<core::Clock> previous_clock_;
    std::shared_ptr<core::PrintSink> previous_sink_;
    std::shared_ptr<mt5::Terminal> previous_terminal_;
    std::shared_ptr<process_control::ProcessControl> previous_processes_;
};

}  // namespace solvane::testing
