/*
 * Scores labels by the shared rule, using this scorer's texts and its own cached weight map.
 */
#include "scoring/fvg_score.h"

namespace solvane::fvg_score {
namespace {

weights_config::FixedWeights _weights{SCORER.module};

}  // namespace

module_score::ModuleScore calculate_fvg_score(const module_score::LabelMap& labels) {
    return module_score::score_labels(SCORER, _weights.get(), labels);
}

}  // namespace solvane::fvg_score
