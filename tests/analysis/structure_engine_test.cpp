#include "analysis/structure_engine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "analysis_fixtures.h"

namespace solvane::structure_engine {
namespace {

using analysis_test::frame_with_swings;
using analysis_test::SwingStep;

std::vector<std::string> labels(const analysis_frame::AnalysisFrame& frame) {
    std::vector<std::string> out;
    for (auto mark : *frame.Structure) out.emplace_back(analysis_frame::to_text(mark));
    return out;
}

struct StructureCase {
    const char* name;
    std::vector<SwingStep> steps;
    std::vector<std::string> expected;
};

class ClassifyStructure : public ::testing::TestWithParam<StructureCase> {};

TEST_P(ClassifyStructure, LabelsEachSwingAgainstThePreviousSwingOfItsKind) {
    EXPECT_EQ(labels(classify_structure(frame_with_swings(GetParam().steps))), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyStructure,
    ::testing::Values(
        // An equal high is a lower high, an equal low a lower low.
        StructureCase{"Highs", {{'H', 10}, {'H', 12}, {'H', 11}, {'H', 11}}, {"", "HH", "LH", "LH"}},
        StructureCase{"Lows", {{'L', 5}, {'L', 6}, {'L', 4}, {'L', 4}}, {"", "HL", "LL", "LL"}},
        StructureCase{"NonSwingBarsStayEmpty", {{'H', 10}, {'.'}, {'L', 5}, {'.'}, {'H', 11}}, {"", "", "", "", "HH"}},
        // A bar that is both ends with its low label...
        StructureCase{"OutsideBarShowsItsLowLabel", {{'H', 10}, {'L', 5}, {'B', 12, 4}}, {"", "", "LL"}},
        // ...unless it is the first swing low, which gets no low label.
        StructureCase{"OutsideBarAsFirstSwingLowShowsItsHighLabel", {{'H', 10}, {'B', 12, 4}}, {"", "HH"}},
        // The overwritten high label still counts as the previous swing high's price (12), so 11 is "LH".
        StructureCase{"OverwrittenLabelChangesNoOtherLabel",
                      {{'L', 6}, {'H', 10}, {'B', 12, 4}, {'H', 11}, {'L', 5}},
                      {"", "", "LL", "LH", "HL"}},
        StructureCase{"NoSwings", {{'.'}, {'.'}, {'.'}}, {"", "", ""}}),
    [](const auto& info) { return info.param.name; });

TEST(ClassifyStructureInput, NeedsTheSwingColumns) {
    analysis_frame::AnalysisFrame frame(analysis_test::bars_from_high_low({1, 2}, {0, 1}));
    EXPECT_THROW(classify_structure(frame), std::invalid_argument);
}

}  // namespace
}  // namespace solvane::structure_engine
