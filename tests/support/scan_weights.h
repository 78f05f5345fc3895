// The weights a scan needs, written where the scan reads them.
#pragma once

#include "scan/auto_signal_runner_scalp.h"
#include "scoring/weights_config.h"

namespace solvane::testing {

// Points the weights at "weights_scalp.json" in the working folder and writes there the shipped
// table: the built-in H1/M15/M5 weights and M1 5 for every module. Fixed weights start afresh.
inline void write_scan_weights() {
    weights_config::WeightsTable table;
    for (auto [module, weights] : weights_config::DEFAULT_WEIGHTS) {
        weights.emplace_back("M1", weights_config::Weight(5));
        table.emplace_back(module, weights);
    }
    auto_signal_runner_scalp::initialize_module();
    weights_config::reset_fixed_weights_for_tests();
    weights_config::save_all_weights(table);
    weights_config::reset_fixed_weights_for_tests();
}

}  // namespace solvane::testing
