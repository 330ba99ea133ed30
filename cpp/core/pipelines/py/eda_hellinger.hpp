#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::pipelines::py {

// The Hellinger distance of two samples' value frequencies with a permutation significance
// (module core.pipelines.eda_pipeline). Each permutation run takes one draw from NumPy's
// global generator and seeds the native generator of its subsets with it, so a run is
// repeated by reseeding NumPy.

double calculate_hellinger_distance(nb::handle dist1, nb::handle dist2);

/// The distances of `num_samples` random subsets of `parent_dist`, each as long as the
/// shorter of the two samples, from `parent_dist`, by `distance_statistic`.
nb::object calculate_subset_distance_dist(nb::handle parent_dist, nb::handle dist2, nb::handle distance_statistic,
                                          std::int64_t num_samples);

/// (distance, share of 1000 random subsets of `dist1` at least as far from it).
nb::tuple hellinger_distance(nb::handle dist1, nb::handle dist2);

/// The held-object key of the bound `calculate_hellinger_distance` function, which
/// `calculate_subset_distance_dist` recognises by identity.
inline constexpr const char* kHellingerStatisticKey = "eda_pipeline.calculate_hellinger_distance";

}  // namespace pellar::core::pipelines::py
