/*
 * Computes the recommender metrics that compare predictions with a ground truth, and coverage,
 * which reads the predictions alone. Each handler checks its arguments, resolves the user's column
 * names into one set of working names, builds a lazy plan from them and fetches a single
 * aggregated row. The last arithmetic (ratios, the square root) is done on the driver from that
 * row. The shared helpers keep this order, so that bad arguments fail before a job starts.
 */
#include "spark/metrics/py/recommender_handlers.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

#include "core/datasets/py/column_views.hpp"
#include "core/metrics/recommender_kernels.hpp"
#include "spark/metrics/py/recommender_handlers_internal.hpp"
#include "spark/metrics/recommender_plans.hpp"
#include "spark/plans/py/spark_plan_objects.hpp"

namespace pellar::spark::metrics::py {

namespace {

// None is tested first because value_of would turn it into NaN, which is a threshold value, while
// an empty optional becomes a null literal in the plan.
std::optional<double> threshold_of(nb::handle threshold) {
  if (threshold.is_none()) return std::nullopt;
  return value_of(threshold);
}

// The working columns of both frames, after checking the key columns (the ground truth's
// unless `label` is None).
RecommenderColumns columns_of(nb::handle pred, nb::handle label, nb::handle user_col, nb::handle item_col,
                              bool remove_each = false) {
  // Runs before the score columns are picked, so that a missing key column is reported by its name
  // and the frame it is missing from.
  check_key_columns(pred, label, user_col, item_col);
  RecommenderColumns columns{core::datasets::py::object_text(user_col),
                             core::datasets::py::object_text(item_col),
                             core::datasets::py::object_text(score_column(pred, user_col, item_col, remove_each)),
                             {}};
  // Without a ground truth the engagement name is left unset, so such columns may only go to a
  // plan that does not read it, as coverage does.
  if (!label.is_none()) {
    columns.engagement = core::datasets::py::object_text(score_column(label, user_col, item_col, remove_each));
  }
  return columns;
}

plans::Row first_row(const plans::Expr& plan, nb::handle pred, nb::handle label) {
  // The position in this array is the input number in the plan: predictions are frame 0 and the
  // ground truth is frame 1. The first entry also supplies the session, so it cannot be None.
  nb::handle frames[] = {pred, label};
  return first_row_in_one_job(plan, frames);
}

double average_at_k(nb::handle pred, nb::handle label, std::int64_t k, nb::handle relevance_threshold,
                    nb::handle user_col, nb::handle item_col, bool recall) {
  // Comes before the column checks, so a call with both a bad k and a missing column reports k.
  check_positive_k(k);
  const RecommenderColumns columns = columns_of(pred, label, user_col, item_col);
  return mean_from(first_row(average_at_k_plan(columns, k, threshold_of(relevance_threshold), recall), pred, label));
}

core::metrics::RelevanceCounts joined_relevance(nb::handle pred, nb::handle label, nb::handle relevance_threshold,
                                                nb::handle user_col, nb::handle item_col, bool remove_each) {
  const RecommenderColumns columns = columns_of(pred, label, user_col, item_col, remove_each);
  // The plan's three sums become counts here. The callers differ only in the ratio they take, so
  // precision, recall and F1 rest on the same joined pairs.
  return relevance_counts_from(
      first_row(relevance_counts_plan(columns, threshold_of(relevance_threshold)), pred, label));
}

double joined_error_mean(nb::handle pred, nb::handle label, nb::handle user_col, nb::handle item_col, bool squared) {
  const RecommenderColumns columns = columns_of(pred, label, user_col, item_col);
  return mean_from(first_row(error_mean_plan(columns, squared), pred, label));
}

}  // namespace

double spark_precision(nb::handle pred, nb::handle label, nb::handle relevance_threshold, nb::handle user_col,
                       nb::handle item_col, nb::kwargs) {
  return core::metrics::precision_of(joined_relevance(pred, label, relevance_threshold, user_col, item_col, false));
}

double spark_recall_score(nb::handle pred, nb::handle label, nb::handle relevance_threshold, nb::handle user_col,
                          nb::handle item_col, nb::kwargs) {
  // Recall and F1 pass true for remove_each while precision passes false. With one column named as
  // both user and item, precision goes on to the next column, but these two raise.
  return core::metrics::recall_of(joined_relevance(pred, label, relevance_threshold, user_col, item_col, true));
}

double spark_f1_score(nb::handle pred, nb::handle label, nb::handle relevance_threshold, nb::handle user_col,
                      nb::handle item_col, nb::kwargs) {
  return core::metrics::f1_of(joined_relevance(pred, label, relevance_threshold, user_col, item_col, true));
}

double spark_map_at_k(nb::handle pred, nb::handle label, std::int64_t k, nb::handle relevance_threshold,
                      nb::handle user_col, nb::handle item_col, nb::kwargs) {
  return average_at_k(pred, label, k, relevance_threshold, user_col, item_col, false);
}

double spark_mar_at_k(nb::handle pred, nb::handle label, std::int64_t k, nb::handle relevance_threshold,
                      nb::handle user_col, nb::handle item_col, nb::kwargs) {
  return average_at_k(pred, label, k, relevance_threshold, user_col, item_col, true);
}

double spark_ndcg(nb::handle pred, nb::handle label, std::int64_t k, nb::handle user_col, nb::handle item_col,
                  nb::kwargs) {
  // There is no threshold here: the engagement values themselves are the gains, so only k and the
  // columns need checking.
  check_positive_k(k);
  const RecommenderColumns columns = columns_of(pred, label, user_col, item_col);
  return mean_from(first_row(ndcg_plan(columns, k), pred, label));
}

double spark_mae(nb::handle pred, nb::handle label, nb::handle user_col, nb::handle item_col, nb::kwargs) {
  return joined_error_mean(pred, label, user_col, item_col, false);
}

double spark_rmse(nb::handle pred, nb::handle label, nb::handle user_col, nb::handle item_col, nb::kwargs) {
  // The root is taken once, over the mean of all pairs. Errors of 3 and 4 give a mean square of
  // 12.5 and a result of about 3.54. A NaN mean stays NaN.
  return std::sqrt(joined_error_mean(pred, label, user_col, item_col, true));
}

double spark_coverage(nb::handle pred, nb::handle relevance_threshold, nb::handle user_col, nb::handle item_col,
                      nb::kwargs) {
  // None for the ground truth skips its column checks. It also fills the second frame slot below,
  // which the coverage plan never refers to.
  const RecommenderColumns columns = columns_of(pred, nb::none(), user_col, item_col);
  return coverage_from(first_row(coverage_plan(columns, threshold_of(relevance_threshold)), pred, nb::none()));
}

}  // namespace pellar::spark::metrics::py
