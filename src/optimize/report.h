// report.html of a sweep: the best settings and how to reproduce them, the walk-forward comparison
// (in-sample best, the stitched out-of-sample result, the default settings over the same days),
// heat maps of the objective over each two varied settings, the balance curves of the best ten and
// the ranking. One self-contained page; every text from the plan and the runs is escaped.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "optimize/results.h"

namespace solvane::optimize {

struct NamedCurve {
    std::string name;
    std::vector<backtest::CurvePoint> points;
};

// Draws curves into PNG bytes (title, curves); none given: the page goes without pictures.
using CurvePainter = std::function<std::string(const std::string& title, const std::vector<NamedCurve>& curves)>;

std::string report_html(const Plan& plan, const std::vector<Row>& rows, const std::optional<core::Json>& best,
                        const CurvePainter& paint);

}  // namespace solvane::optimize
