#include "scan/auto_signal_runner_scalp.h"
#include "terminal/multi_timeframe_scalp.h"

namespace solvane::auto_signal_runner_scalp {

// Until the analysis and planning steps are wired in, the pipeline loads the four
// timeframes and reports that no setup was evaluated.
ScanResult _scan_new_signal() {
    (void)multi_timeframe_scalp::load_all_timeframes_scalp();
    return ScanResult::of(scan::STATUS_NO_SETUP);
}

}  // namespace solvane::auto_signal_runner_scalp
