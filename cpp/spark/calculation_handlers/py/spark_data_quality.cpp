#include "spark/calculation_handlers/py/spark_data_quality.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "core/datasets/py/column_views.hpp"
#include "spark/calculation_handlers/data_quality_plans.hpp"
#include "spark/calculation_handlers/outlier_peers_plans.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/datasets/py/base_spark_dataset.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/plans/py/spark_plan_objects.hpp"

namespace pellar::spark::calculation_handlers::py {

using datasets::py::column_type;

namespace {

// The features in their order, then the target: the columns the scans test.
nb::list tested_names(nb::handle dataset) {
  nb::list names = common::py::as_list(dataset.attr("all_feature_names"));
  names.append(dataset.attr("target_name"));
  return names;
}

// The chosen features in their order, then the target when it is among them, as the
// frame-based scan takes them; all tested columns when none are chosen. A chosen name that
// is no tested column is refused with those that are.
nb::list chosen_names(nb::handle dataset, nb::handle features) {
  nb::list tested = tested_names(dataset);
  if (features.is_none()) return tested;
  nb::list named;
  if (nb::isinstance<nb::str>(features)) {
    named.append(features);
  } else {
    named = common::py::as_list(features);
  }
  nb::object target_name = dataset.attr("target_name");
  nb::list out;
  bool with_target = false;
  for (nb::handle name : named) {
    if (!common::py::sequence_contains(tested, name)) {
      throw common::NotFound("Feature " + nb::cast<std::string>(nb::repr(name)) +
                             " is not a column of the dataset; its columns are " +
                             nb::cast<std::string>(nb::repr(tested)) + ".");
    }
    if (name.equal(target_name)) {
      with_target = true;
    } else {
      out.append(name);
    }
  }
  if (with_target) out.append(target_name);
  return out;
}

// The columns' names and types as the plans read them.
std::vector<TypedColumn> typed_columns(nb::handle frame, nb::handle names) {
  std::vector<TypedColumn> out;
  for (nb::handle name : names) out.push_back({core::datasets::py::object_text(name), column_type(frame, name)});
  return out;
}

// The one row of a global aggregate over all columns, as one job: adaptive execution would run
// its partial aggregate's shuffle as a job of its own.
plans::Row first_row(const plans::Expr& plan, nb::handle frame) {
  nb::handle frames[] = {frame};
  nb::object query = plans::py::realize(plan, frames);
  const AggregateJobSettings one_job(frame.attr("sparkSession"));
  return plans::py::row_cells(query.attr("first")());
}

// The rows of a grouped aggregate, as one job.
std::vector<plans::Row> all_rows(const plans::Expr& plan, nb::handle frame) {
  nb::handle frames[] = {frame};
  nb::object query = plans::py::realize(plan, frames);
  const AggregateJobSettings one_job(frame.attr("sparkSession"));
  return plans::py::rows_cells(query.attr("collect")());
}

}  // namespace

nb::dict spark_missing_data(nb::handle dataset, nb::handle features) {
  nb::object frame = datasets::py::spark_state(dataset).all_data;
  nb::list names = chosen_names(dataset, features);
  nb::dict out;
  if (nb::len(names) == 0) return out;
  const std::vector<TypedColumn> columns = typed_columns(frame, names);
  const std::vector<double> fractions =
      missing_fractions(first_row(missing_cells_plan(columns, false), frame), columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) out[names[i]] = nb::float_(fractions[i]);
  return out;
}

nb::float_ spark_sparsity(nb::handle dataset) {
  nb::object frame = datasets::py::spark_state(dataset).all_data;
  const std::vector<TypedColumn> columns = typed_columns(frame, tested_names(dataset));
  return nb::float_(sparsity_from(first_row(missing_cells_plan(columns, true), frame), columns.size()));
}

nb::dict spark_outliers_by_zscore(nb::handle dataset, nb::handle threshold, nb::handle features) {
  nb::object frame = datasets::py::spark_state(dataset).all_data;
  nb::list names = features.is_none() ? tested_names(dataset) : common::py::as_list(features);
  nb::dict result;
  if (nb::len(names) == 0) return result;
  const double limit_of_threshold = value_or_nan(threshold);
  const std::vector<TypedColumn> columns = typed_columns(frame, names);
  const OutlierCounting counting = outliers_plan(columns, first_row(moments_plan(columns), frame), limit_of_threshold);
  std::optional<plans::Row> second;
  if (counting.plan) second = first_row(*counting.plan, frame);
  const std::vector<BeyondLimit> beyond = beyond_limit(counting, second);
  const PeersJudgement judgement = peers_plan(columns, counting, beyond);
  std::vector<JudgedCounts> judged;
  std::vector<plans::Row> values;
  if (judgement.plan) {
    judged = judged_counts(judgement, all_rows(*judgement.plan, frame));
    if (const std::optional<plans::Expr> read = bin_values_plan(columns, counting, beyond, judgement, judged)) {
      values = all_rows(*read, frame);
    }
  }
  const std::vector<std::int64_t> counts = outlier_counts(counting, beyond, judgement, judged, values);
  for (std::size_t i = 0; i < columns.size(); ++i) result[names[i]] = nb::int_(counts[i]);
  return result;
}

}  // namespace pellar::spark::calculation_handlers::py
