// A temporary folder with its own weights file, pointed to by WEIGHTS_FILE_OVERRIDE, and fresh
// fixed weights for every test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/json_form.h"
#include "scoring/module_score.h"
#include "scoring/weights_config.h"

namespace solvane::scoring_test {

class WeightsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("solvane_scoring_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        std::filesystem::create_directories(dir_);
        file_ = dir_ / "weights_scalp.json";
        ::setenv(weights_config::WEIGHTS_FILE_ENV, file_.c_str(), 1);
        weights_config::reset_fixed_weights_for_tests();
    }

    void TearDown() override {
        weights_config::reset_fixed_weights_for_tests();
        ::unsetenv(weights_config::WEIGHTS_FILE_ENV);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    void write_weights(const std::string& text) const {
        std::ofstream out(file_, std::ios::binary | std::ios::trunc);
        out << text;
    }

    // The built-in H1/M15/M5 weights and the same M1 weight for all seven modules.
    static core::Json scan_weights(const core::Json& m1 = 5) {
        core::Json table = core::Json::object();
        for (const auto& [module, weights] : weights_config::DEFAULT_WEIGHTS) {
            core::Json member = core::Json::object();
            for (const char* tf : {"H1", "M15", "M5"})
                member[tf] = weights_config::to_json(*weights_config::find_weight(weights, tf));
            member["M1"] = m1;
            table[module] = member;
        }
        return table;
    }

    void write_scan_weights() const { write_weights(core::json_indented(scan_weights())); }

    std::filesystem::path dir_;
    std::filesystem::path file_;
};

// The four scan timeframes, all with the same label.
inline module_score::LabelMap all_timeframes(const std::string& label) {
    return {{"H1", label}, {"M15", label}, {"M5", label}, {"M1", label}};
}

}  // namespace solvane::scoring_test
