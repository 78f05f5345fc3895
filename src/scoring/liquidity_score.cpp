/*
 * Applies the shared scoring rule to this scorer's label pair, with a weight map cached across
 * calls.
 */
#include "scoring/liquidity_score.h"

namespace solvane::liquidity_score {
namespace {

weights_config::FixedWeights _weights{SCORER.module};

}  // namespace

module_score::ModuleScore calculate_liquidity_score(const module_score::LabelMap& labels) {
    return module_score::score_labels(SCORER, _weights.get(), labels);
}

}  // namespace solvane::liquidity_score
