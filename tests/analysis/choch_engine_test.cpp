/*
 * Checks how detect_choch turns a column of structure labels into BULLISH and BEARISH marks, and
 * how get_last_choch reports the newest one. Most tests put hand-written labels straight into a
 * frame, which cuts out the swing and labelling steps; the last one runs the chain from
 * find_swings through classify_structure. HH and HL count as rising, LH and LL as falling, and a
 * mark belongs on a label whose direction differs from that of the label before it.
 */
#include "analysis/choch_engine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/market_structure.h"
#include "analysis/structure_engine.h"
#include "analysis_fixtures.h"

namespace solvane::choch_engine {
namespace {

using analysis_frame::StructureMark;

// The constant prices only supply one bar per label; the expected results depend on the labels
// alone.
analysis_frame::AnalysisFrame frame_with_labels(const std::vector<StructureMark>& marks) {
    std::vector<double> highs(marks.size(), 10.0), lows(marks.size(), 9.0);
    analysis_frame::AnalysisFrame frame(analysis_test::bars_from_high_low(highs, lows));
    frame.Structure = marks;
    return frame;
}

std::vector<std::string> marks(const analysis_frame::AnalysisFrame& frame) {
    std::vector<std::string> out;
    // Dereferences the optional column unchecked, so the frame must already have been through
    // detect_choch.
    for (auto mark : *frame.CHoCH) out.emplace_back(analysis_frame::to_text(mark));
    return out;
}

constexpr auto N = StructureMark::None;
constexpr auto HH = StructureMark::HH;
constexpr auto LH = StructureMark::LH;
constexpr auto HL = StructureMark::HL;
constexpr auto LL = StructureMark::LL;

struct ChochCase {
    // Used as the generated test's suffix, so it must be unique in the suite and contain no spaces
    // or punctuation.
    const char* name;
    std::vector<StructureMark> labels;
    std::vector<std::string> expected;
    std::string last;
};

class DetectChoch : public ::testing::TestWithParam<ChochCase> {};

TEST_P(DetectChoch, MarksALabelThatTurnsAgainstThePreviousLabel) {
    const auto frame = detect_choch(frame_with_labels(GetParam().labels));
    EXPECT_EQ(marks(frame), GetParam().expected);
    EXPECT_EQ(get_last_choch(frame), GetParam().last);
}

// In UnlabelledBarsAreSkipped, HH at bar 4 is compared with LL at bar 1, across two unlabelled
// bars, and so is BULLISH.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectChoch,
    ::testing::Values(
        ChochCase{"HigherLowLowerHighHigherHigh", {HL, LH, HH}, {"NONE", "BEARISH", "BULLISH"}, "BULLISH"},
        ChochCase{"OnlyRisingLabels", {HH, HL, HH, HL}, {"NONE", "NONE", "NONE", "NONE"}, "NONE"},
        ChochCase{"OnlyFallingLabels", {LL, LH, LL}, {"NONE", "NONE", "NONE"}, "NONE"},
        ChochCase{"UnlabelledBarsAreSkipped", {N, LL, N, N, HH, N}, {"NONE", "NONE", "NONE", "NONE", "BULLISH", "NONE"},
                  "BULLISH"},
        ChochCase{"OldChangeStillReported", {LH, HH, HH, HL, N, N}, {"NONE", "BULLISH", "NONE", "NONE", "NONE", "NONE"},
                  "BULLISH"},
        ChochCase{"FirstLabelIsNeverAChange", {LL}, {"NONE"}, "NONE"},
        ChochCase{"Empty", {}, {}, "NONE"}),
    [](const auto& info) { return info.param.name; });

TEST(DetectChochInput, NeedsTheStructureColumnAndLastChochNeedsItsOwn) {
    const auto frame = frame_with_labels({HH, LL});
    auto without_structure = frame;
    without_structure.Structure.reset();
    EXPECT_THROW(detect_choch(without_structure), std::invalid_argument);
    // HH followed by LL would be BEARISH once detected, so NONE shows that the getter does not
    // compute the column itself.
    EXPECT_EQ(get_last_choch(frame), "NONE");  // no CHoCH column yet
}

TEST(DetectChochPipeline, TableWithoutSwingsHasNoLabelsAndNoChange) {
    std::vector<double> highs, lows;
    // Both series climb by 1 a bar, so no bar can exceed its neighbours on both sides.
    for (int i = 0; i < 12; ++i) { highs.push_back(10.0 + i); lows.push_back(9.0 + i); }
    auto frame = market_structure::find_swings(analysis_test::bars_from_high_low(highs, lows));
    frame = detect_choch(structure_engine::classify_structure(std::move(frame)));
    for (auto mark : *frame.Structure) EXPECT_EQ(mark, StructureMark::None);
    EXPECT_EQ(get_last_choch(frame), "NONE");
}

}  // namespace
}  // namespace solvane::choch_engine
