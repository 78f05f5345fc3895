// Pictures of a backtest's curves for its report: line charts drawn offscreen with Qt Charts and
// encoded as PNG. Needs a QApplication (the offscreen platform will do).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "backtest/summary.h"

namespace solvane::report {

// PNG bytes of `points` over time (their "YYYY-MM-DDTHH:MM:SS" times read as wall times, shown as
// they are), titled `title`, in the window's dark colours. An empty curve gives a chart saying so.
std::string curve_png(const std::vector<backtest::CurvePoint>& points, const std::string& title,
                      const std::string& colour, int width = 1100, int height = 360);

// PNG bytes of several named curves on one chart (a legend names them), coloured in turn.
std::string curves_png(const std::vector<std::pair<std::string, std::vector<backtest::CurvePoint>>>& curves,
                       const std::string& title, int width = 1100, int height = 420);

}  // namespace solvane::report
