/*
 * Counts the categories that appear in one Spark frame but not in another. Each frame is reduced
 * to the name and type of its first column, a plan is built from the two descriptions and realized
 * over the frames, and the single row it yields is turned into the count.
 */
#include "spark/metrics/py/categorical_handlers.hpp"

#include <string>

#include "common/errors.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/metrics/category_plans.hpp"
#include "spark/plans/py/spark_plan_objects.hpp"

namespace pellar::spark::metrics::py {

namespace {

CategoryColumn sample_column(nb::handle frame, const char* role) {
  nb::object columns = frame.attr("columns");
  if (nb::len(columns) == 0) {
    throw common::InvalidArgument(std::string("The ") + role + " sample is a Spark frame without a column.");
  }
  // Later columns are ignored: a frame with columns (city, age) is read by city alone.
  nb::object name = columns[nb::int_(0)];
  return CategoryColumn{nb::cast<std::string>(nb::str(name)), datasets::py::column_type(frame, name)};
}

}  // namespace

nb::object spark_missing_categories(nb::handle dataset, nb::handle comparison_dataset) {
  const CategoryColumn base = sample_column(dataset, "base");
  const CategoryColumn comparison = sample_column(comparison_dataset, "comparison");
  nb::handle frames[] = {dataset, comparison_dataset};
  nb::object query = plans::py::realize(absent_categories_plan(base, comparison), frames);
  // One job: adaptive execution would run each side's distinct categories as a job of its own.
  const calculation_handlers::py::AggregateJobSettings one_job(dataset.attr("sparkSession"));
  // Spark is lazy: the query runs only here, while `one_job` is still in scope.
  nb::object row = query.attr("first")();
  return nb::int_(absent_categories_from(plans::py::row_cells(row)));
}

}  // namespace pellar::spark::metrics::py
