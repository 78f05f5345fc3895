/*
 * Feeds trend labels to the shared scoring rule, together with a weight map cached between calls.
 */
#include "scoring/trend_score.h"

namespace solvane::trend_score {
namespace {

weights_config::FixedWeights _weights{SCORER.module};

}  // namespace

module_score::ModuleScore calculate_trend_score(const module_score::LabelMap& labels) {
    return module_score::score_labels(SCORER, _weights.get(), labels);
}

}  // namespace solvane::trend_score
