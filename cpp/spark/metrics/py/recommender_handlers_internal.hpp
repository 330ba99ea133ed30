#pragma once

#include <cstdint>

#include "common/py/nb.hpp"
#include "spark/metrics/recommender_plans.hpp"

namespace pellar::spark::metrics::py {

// What the recommender handlers share: the column checks, the score-column rule and the
// frames reduced to working columns of fixed names, so that user names with dots or
// backquotes, or score columns named alike in both frames, never meet in a join.

using metrics::kEngagement;
using metrics::kItem;
using metrics::kRank;
using metrics::kScore;
using metrics::kUser;

/// The user and item columns of the predictions, then (unless None) of the ground truth;
/// the first one missing is refused with a ValueError.
void check_key_columns(nb::handle pred, nb::handle label, nb::handle user_col, nb::handle item_col);

/// "k must be a positive number." for k <= 0.
void check_positive_k(std::int64_t k);

/// The first column of `frame` that is neither the user nor the item column; an IndexError
/// when there is none. With `remove_each`, the user and the item column are each taken out
/// of the names once, so that one column named as both fails as a missing element.
nb::object score_column(nb::handle frame, nb::handle user_col, nb::handle item_col, bool remove_each = false);

/// The named column as a double, a NaN read as missing.
nb::object present_number(nb::handle name);

/// A relevance threshold as a DOUBLE literal (None stays a null literal: nothing reaches it).
nb::object threshold_literal(nb::handle threshold);

/// `frame` reduced to its user and item columns, renamed kUser and kItem, and `value`
/// under the name `alias`.
nb::object keyed(nb::handle frame, nb::handle user_col, nb::handle item_col, nb::handle value, const char* alias);

/// The rows of `frame` ranked per kUser by `order` (descending, missing last) in the column
/// kRank, from 1, and cut after rank `k`.
nb::object top_k(nb::handle frame, const char* order, std::int64_t k);

/// The feature columns of the item metadata (all but the item column), after checking that
/// it is a Spark frame holding the item column.
nb::list metadata_features(nb::handle item_metadata, nb::handle item_col);

/// The metadata reduced to kItem and its features as doubles named "__f0", "__f1" ...
/// (a NaN read as missing).
nb::object metadata_vectors(nb::handle item_metadata, nb::handle item_col, nb::handle features);

/// The first row of a one-row aggregate of `frame`.
nb::object aggregate_row(nb::handle frame, nb::handle aggregates);

/// A collected value as a double, None as NaN.
double value_of(nb::handle value);

}  // namespace pellar::spark::metrics::py
