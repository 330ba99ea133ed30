#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/py/nb.hpp"
#include "spark/metrics/recommender_plans.hpp"
#include "spark/plans/collected_rows.hpp"
#include "spark/plans/spark_expr.hpp"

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

/// The feature columns of the item metadata (all but the item column), after checking that
/// it is a Spark frame holding the item column.
nb::list metadata_features(nb::handle item_metadata, nb::handle item_col);

/// A collected value as a double, None as NaN.
double value_of(nb::handle value);

/// The first row of `plan` over `frames` (the first one a Spark frame, whose session runs it),
/// and all the rows of `plan`: each asked as one job. The metrics shuffle few rows (a row per
/// pair, user or time window), so that adaptive execution, which runs each shuffle's map side
/// as a job of its own, only multiplies the jobs.
plans::Row first_row_in_one_job(const plans::Expr& plan, std::span<const nb::handle> frames);
std::vector<plans::Row> rows_in_one_job(const plans::Expr& plan, std::span<const nb::handle> frames);

}  // namespace pellar::spark::metrics::py
