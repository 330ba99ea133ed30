#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::metrics::py {

// The Python edge of the recommender metrics: the frames' key and score columns become table
// columns and doubles once; the joins, the sorts by user and score, the per-user lists, the
// running counts and the means run natively with the GIL released.

inline constexpr const char* kRecommenderModule = "pellar_navlet._native.core.metrics.recommender";

/// `_get_score_column(df, user_col, item_col)`.
nb::object score_column(nb::handle df, nb::handle user_col, nb::handle item_col);

/// The item metadata's columns other than `item_col` (a ValueError naming it when the
/// metadata lacks it).
nb::list metadata_features(nb::handle item_metadata, nb::handle item_col);

/// `_get_binary_positives(df, score_col, threshold)`: a NumPy boolean array.
nb::object binary_positives(nb::handle df, nb::handle score_col, double threshold);

nb::object precision(nb::handle pred, nb::handle label, double relevance_threshold, nb::handle user_col,
                     nb::handle item_col, nb::kwargs kwargs);
nb::object recall_score(nb::handle pred, nb::handle label, double relevance_threshold, nb::handle user_col,
                        nb::handle item_col, nb::kwargs kwargs);
nb::object f1_score(nb::handle pred, nb::handle label, double relevance_threshold, nb::handle user_col,
                    nb::handle item_col, nb::kwargs kwargs);

nb::object map_at_k(nb::handle pred, nb::handle label, std::int64_t k, double relevance_threshold, nb::handle user_col,
                    nb::handle item_col, nb::kwargs kwargs);
nb::object mar_at_k(nb::handle pred, nb::handle label, std::int64_t k, double relevance_threshold, nb::handle user_col,
                    nb::handle item_col, nb::kwargs kwargs);
nb::object ndcg(nb::handle pred, nb::handle label, std::int64_t k, nb::handle user_col, nb::handle item_col,
                nb::kwargs kwargs);

nb::object mae(nb::handle pred, nb::handle label, nb::handle user_col, nb::handle item_col, nb::kwargs kwargs);
nb::object rmse(nb::handle pred, nb::handle label, nb::handle user_col, nb::handle item_col, nb::kwargs kwargs);
nb::object coverage(nb::handle pred, double relevance_threshold, nb::handle user_col, nb::handle item_col,
                    nb::kwargs kwargs);
nb::object personalisation(nb::handle pred, nb::handle item_metadata, std::int64_t k, nb::handle user_col,
                           nb::handle item_col, nb::kwargs kwargs);
nb::object intra_list_similarity(nb::handle pred, nb::handle item_metadata, std::int64_t k, nb::handle user_col,
                                 nb::handle item_col, nb::kwargs kwargs);

nb::object concept_drift(nb::handle pred, nb::handle label, nb::handle pred_test, nb::handle label_test,
                         nb::kwargs kwargs);
nb::object prediction_drift(nb::handle pred, nb::handle pred_test, nb::kwargs kwargs);
nb::object reconstruction_loss(nb::handle pred, nb::handle pred_test, nb::kwargs kwargs);

}  // namespace pellar::core::metrics::py
