#pragma once

#include "common/py/nb.hpp"
#include "core/pipelines/fingerprint/py/fingerprint.hpp"

namespace pellar::core::pipelines::fingerprint::py {

// Comparison of fingerprints, of features of two frames, and of whole frames; and the
// guess of the column sets by which one frame could aggregate another.

/// The tolerance test over Python values (numbers, durations); two missing values of any
/// kind (NaN, NaT, None) are similar.
bool is_similar_values(nb::handle x, nb::handle y, nb::handle margin);

nb::list compare_fingerprints(nb::handle f1, nb::handle f2, nb::handle margin);
nb::list compare_feature(nb::handle d1, nb::handle d2, nb::handle feature, nb::handle margin, nb::handle metrics);
nb::list compare_grouped_feature(nb::handle d1, nb::handle d2, nb::handle group_1, nb::handle group_2,
                                 nb::handle feature, nb::handle margin, nb::handle metrics);
nb::dict create_fingerprints_per_group(nb::handle feature, nb::handle feature_type, nb::handle all_feature_metrics);

nb::list compare_features(nb::handle d1, nb::handle d2, nb::handle default_margin, nb::handle margin_per_field,
                          nb::handle features, nb::handle grouping, nb::handle metrics);
nb::tuple compare_avg_sum(nb::handle dataset_1, nb::handle dataset_2, nb::handle margin);
nb::object compare_datasets(nb::handle dataset_1, nb::handle dataset_2, nb::handle margin, nb::handle margin_per_field,
                            nb::handle grouping, nb::handle metrics);

nb::list guess_table_relations(nb::handle original, nb::handle other, double margin, nb::handle features,
                               std::int64_t max_depth);

}  // namespace pellar::core::pipelines::fingerprint::py
