#pragma once

#include <cstdint>

#include "common/py/nb.hpp"

namespace pellar::spark::metrics::py {

// The Spark handlers of the recommender family. `pred` and `label` are frames with the user
// and item columns and a score column (the first other column); the drift-over-time and
// reconstruction handlers take column names of one frame `data`. Each builds one lazy plan
// and brings back one aggregated row (one row per time window for the drift handlers);
// the in-memory kernels finish it. Scores are read as doubles, NaN as missing (except in
// the error means, where a NaN error makes the mean NaN, as in memory), and every
// division inside Spark is guarded, so the session's ANSI mode changes no result.

double spark_precision(nb::handle pred, nb::handle label, nb::handle relevance_threshold, nb::handle user_col,
                       nb::handle item_col, nb::kwargs kwargs);
double spark_recall_score(nb::handle pred, nb::handle label, nb::handle relevance_threshold, nb::handle user_col,
                          nb::handle item_col, nb::kwargs kwargs);
double spark_f1_score(nb::handle pred, nb::handle label, nb::handle relevance_threshold, nb::handle user_col,
                      nb::handle item_col, nb::kwargs kwargs);

double spark_map_at_k(nb::handle pred, nb::handle label, std::int64_t k, nb::handle relevance_threshold,
                      nb::handle user_col, nb::handle item_col, nb::kwargs kwargs);
double spark_mar_at_k(nb::handle pred, nb::handle label, std::int64_t k, nb::handle relevance_threshold,
                      nb::handle user_col, nb::handle item_col, nb::kwargs kwargs);
/// A user whose ideal gain is 0 drops out of the mean.
double spark_ndcg(nb::handle pred, nb::handle label, std::int64_t k, nb::handle user_col, nb::handle item_col,
                  nb::kwargs kwargs);

double spark_mae(nb::handle pred, nb::handle label, nb::handle user_col, nb::handle item_col, nb::kwargs kwargs);
double spark_rmse(nb::handle pred, nb::handle label, nb::handle user_col, nb::handle item_col, nb::kwargs kwargs);

/// Distinct items with a row at or above the threshold over distinct items (a missing item
/// is no item); NaN without items.
double spark_coverage(nb::handle pred, nb::handle relevance_threshold, nb::handle user_col, nb::handle item_col,
                      nb::kwargs kwargs);

/// One minus the mean cosine similarity of the pairs of users' score-weighted metadata
/// vectors, from one aggregate linear in the users; a missing part adds nothing and a zero
/// vector has similarity 0, as in memory.
double spark_personalisation(nb::handle pred, nb::handle item_metadata, std::int64_t k, nb::handle user_col,
                             nb::handle item_col, nb::kwargs kwargs);
/// The mean over users of the mean cosine similarity of the pairs of distinct items of the
/// user's top k; a pair with a missing feature does not count, a zero vector has similarity 0.
double spark_intra_list_similarity(nb::handle pred, nb::handle item_metadata, std::int64_t k, nb::handle user_col,
                                   nb::handle item_col, nb::kwargs kwargs);

/// The mean absolute change of the windows' RMSE between consecutive timestamps, rounded to
/// two decimals; a window without an RMSE is skipped.
double spark_concept_drift(nb::handle pred, nb::handle label, nb::handle data, nb::handle timestamp_col,
                           nb::kwargs kwargs);
/// The mean relative change of the windows' prediction mean and standard deviation between
/// consecutive timestamps, rounded to two decimals.
double spark_prediction_drift(nb::handle pred, nb::handle data, nb::handle timestamp_col, nb::kwargs kwargs);
/// The mean squared difference of the two columns, rounded to two decimals.
double spark_reconstruction_loss(nb::handle pred, nb::handle label, nb::handle data, nb::kwargs kwargs);

/// Column expressions over a vector given as a list of columns: its Euclidean norm, the
/// dot product of two (paired by position, up to the shorter), and their cosine
/// similarity (0 when a vector is zero, null when a part is missing).
nb::object vector_norm(nb::handle cols);
nb::object vector_dot(nb::handle a_cols, nb::handle b_cols);
nb::object cosine_similarity(nb::handle a_cols, nb::handle b_cols);

}  // namespace pellar::spark::metrics::py
