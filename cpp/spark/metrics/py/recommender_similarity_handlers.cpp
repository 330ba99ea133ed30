/*
 * Runs the metrics that compare items or users by metadata vectors, and those that read named
 * columns of one frame. The metadata metrics check both frames and the feature types first, then
 * fetch one aggregated row. The drift metrics collect a row per time window and finish on the
 * driver. The vector functions instead build a Column expression from the Columns they are given,
 * collecting them in one input list whose positions the plan refers to.
 */
#include <cstdint>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "core/metrics/recommender_kernels.hpp"
#include "core/datasets/py/column_views.hpp"
#include "spark/metrics/py/recommender_handlers.hpp"
#include "spark/metrics/py/recommender_handlers_internal.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/metrics/similarity_plans.hpp"
#include "spark/plans/spark_columns.hpp"
#include "spark/plans/py/spark_plan_objects.hpp"

namespace pellar::spark::metrics::py {

namespace {

using core::datasets::py::object_text;

// The given Columns as the plan's inputs from `offset` on, and the nodes that stand for them.
std::vector<plans::Expr> held_columns(nb::handle columns, std::vector<nb::object>& inputs) {
  std::vector<plans::Expr> out;
  for (nb::handle column : columns) {
    // The size is read before the push, so the number is the slot the column is about to take.
    // Swapping the two statements would shift each reference by one.
    out.push_back(plans::input_frame(inputs.size()));
    // Holds a reference of its own, so the Column outlives the iteration and is still alive when
    // the plan is realized.
    inputs.push_back(nb::borrow(column));
  }
  return out;
}

nb::object realized(const plans::Expr& plan, const std::vector<nb::object>& inputs) {
  // These handles own nothing. They are valid because `inputs` keeps the objects alive until the
  // call returns.
  std::vector<nb::handle> handles(inputs.begin(), inputs.end());
  return plans::py::realize(plan, handles);
}

// The predictions and the item metadata checked as both handlers check them.
MetadataColumns metadata_columns(nb::handle pred, nb::handle item_metadata, nb::handle user_col, nb::handle item_col) {
  nb::object score_col = score_column(pred, user_col, item_col);
  MetadataColumns columns{
      object_text(user_col), object_text(item_col), object_text(score_col), object_text(item_col), {}};
  // Also refuses metadata that is not a Spark frame, so it has to come before the column types are
  // read from it.
  for (nb::handle feature : metadata_features(item_metadata, item_col))
    columns.features.push_back(object_text(feature));
  // Items are compared by numbers (a truth value counts 0 or 1): a column of texts is refused
  // before any job, as on pandas.
  const plans::ColumnTypes types = datasets::py::column_types(item_metadata);
  // Names are gathered over all the features before throwing, so one error can report every
  // unsuitable column.
  std::vector<std::string> refused;
  for (const std::string& feature : columns.features) {
    auto found = types.find(feature);
    // A feature whose type is not listed passes this check; only a known type that is neither
    // numeric nor boolean is refused.
    if (found != types.end() && !plans::is_numeric_type(found->second) && found->second != "boolean") {
      refused.push_back(feature);
    }
  }
  if (!refused.empty()) throw common::InvalidArgument(core::metrics::non_numeric_metadata_message(refused));
  return columns;
}

// A plan over one frame leaves `second` as None, which fills a slot that the plan does not refer
// to.
plans::Row first_row(const plans::Expr& plan, nb::handle first, nb::handle second = nb::none()) {
  nb::handle frames[] = {first, second};
  return first_row_in_one_job(plan, frames);
}

std::vector<plans::Row> collected(const plans::Expr& plan, nb::handle frame) {
  nb::handle frames[] = {frame};
  return rows_in_one_job(plan, frames);
}

}  // namespace

nb::object vector_norm(nb::handle cols) {
  std::vector<nb::object> inputs;
  const std::vector<plans::Expr> columns = held_columns(cols, inputs);
  // The result is an expression, evaluated only when the caller uses it in a query. Columns
  // holding 3 and 4 give 5.
  return realized(metrics::vector_norm(columns), inputs);
}

nb::object vector_dot(nb::handle a_cols, nb::handle b_cols) {
  std::vector<nb::object> inputs;
  // Both vectors share one input list. With two columns each, `a` takes slots 0 and 1 and `b`
  // takes 2 and 3, so `a` has to be held first only in the sense that each call continues where
  // the last stopped.
  const std::vector<plans::Expr> a = held_columns(common::py::as_list(a_cols), inputs);
  const std::vector<plans::Expr> b = held_columns(common::py::as_list(b_cols), inputs);
  return realized(metrics::vector_dot(a, b), inputs);
}

nb::object cosine_similarity(nb::handle a_cols, nb::handle b_cols) {
  std::vector<nb::object> inputs;
  const std::vector<plans::Expr> a = held_columns(common::py::as_list(a_cols), inputs);
  const std::vector<plans::Expr> b = held_columns(common::py::as_list(b_cols), inputs);
  // For (1, 0) and (1, 1) the dot product is 1 and the norms are 1 and about 1.41, so the
  // similarity is about 0.71.
  return realized(metrics::cosine_similarity(a, b), inputs);
}

double spark_personalisation(nb::handle pred, nb::handle item_metadata, std::int64_t k, nb::handle user_col,
                             nb::handle item_col, nb::kwargs) {
  const MetadataColumns columns = metadata_columns(pred, item_metadata, user_col, item_col);
  const std::size_t width = columns.features.size();
  // Without features there is no vector to compare, so this stops before any job. The finishing
  // step needs the same width that the plan was built with.
  if (width == 0) throw nb::value_error("The similarity of the user vectors needs at least one metadata column.");
  return personalisation_from(first_row(personalisation_plan(columns, k), pred, item_metadata), width);
}

double spark_intra_list_similarity(nb::handle pred, nb::handle item_metadata, std::int64_t k, nb::handle user_col,
                                   nb::handle item_col, nb::kwargs) {
  const MetadataColumns columns = metadata_columns(pred, item_metadata, user_col, item_col);
  // Tested after the metadata checks, so this error means that the item column exists but stands
  // alone.
  if (columns.features.empty()) {
    throw nb::value_error(
        ("Item metadata does not contain any columns other than " + std::string(nb::str(item_col).c_str()) + ".")
            .c_str());
  }
  return mean_from(first_row(intra_list_similarity_plan(columns, k), pred, item_metadata));
}

double spark_concept_drift(nb::handle pred, nb::handle label, nb::handle data, nb::handle timestamp_col, nb::kwargs) {
  // Here `pred`, `label` and `timestamp_col` are column names and `data` is the only frame. All
  // windows are collected, because the change between neighbouring windows is worked out from the
  // rows on the driver.
  return concept_drift_from(
      collected(concept_drift_plan(object_text(pred), object_text(label), object_text(timestamp_col)), data));
}

double spark_prediction_drift(nb::handle pred, nb::handle data, nb::handle timestamp_col, nb::kwargs) {
  return prediction_drift_from(collected(prediction_drift_plan(object_text(pred), object_text(timestamp_col)), data));
}

double spark_reconstruction_loss(nb::handle pred, nb::handle label, nb::handle data, nb::kwargs) {
  // The loss needs one aggregated row, not one per window, so it takes the single-row path with
  // `data` as the only frame.
  return reconstruction_loss_from(first_row(reconstruction_loss_plan(object_text(pred), object_text(label)), data));
}

}  // namespace pellar::spark::metrics::py
