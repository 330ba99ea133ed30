/*
 * Checks that a metric's frames hold the key columns, picks the column to read scores from, and
 * runs a finished plan as one job. The checks read the frames' column names, so a wrong name is
 * refused before any rows are computed. The two runners first turn the lazy plan into a query over
 * the frames, then hold the session's job settings while the action brings the rows back.
 */
#include "spark/metrics/py/recommender_handlers_internal.hpp"

#include <string>

#include "common/py/conversions.hpp"
#include "core/metrics/py/recommender_metrics.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/plans/py/spark_plan_objects.hpp"

namespace pellar::spark::metrics::py {

namespace {

std::string text(nb::handle value) { return nb::str(value).c_str(); }

void require_column(nb::handle frame, nb::handle name, const char* what, const char* where) {
  if (!common::py::sequence_contains(frame.attr("columns"), name)) {
    throw nb::value_error(
        ("Unable to find " + std::string(what) + " column \"" + text(name) + "\" in " + where + ".").c_str());
  }
}

}  // namespace

void check_key_columns(nb::handle pred, nb::handle label, nb::handle user_col, nb::handle item_col) {
  require_column(pred, user_col, "user", "predictions");
  require_column(pred, item_col, "item", "predictions");
  if (label.is_none()) return;
  require_column(label, user_col, "user", "labels/ground truth");
  require_column(label, item_col, "item", "labels/ground truth");
}

void check_positive_k(std::int64_t k) {
  if (k <= 0) throw nb::value_error("k must be a positive number.");
}

// Columns (user, item, rating, note) give "rating" on both branches, since the frame's column
// order decides and later columns are ignored.
nb::object score_column(nb::handle frame, nb::handle user_col, nb::handle item_col, bool remove_each) {
  nb::list names = common::py::as_list(frame.attr("columns"));
  if (remove_each) {
    // Python's list.remove raises when the name is not there, and that error reaches the caller.
    names.attr("remove")(user_col);
    names.attr("remove")(item_col);
    if (nb::len(names) > 0) return names[0];
  } else {
    for (nb::handle name : names) {
      if (!name.equal(user_col) && !name.equal(item_col)) return nb::borrow(name);
    }
  }
  throw nb::index_error("The frame has no column besides the user and item columns to read scores from.");
}

nb::list metadata_features(nb::handle item_metadata, nb::handle item_col) {
  const int is_frame = PyObject_IsInstance(item_metadata.ptr(), calculation_handlers::py::frame_class().ptr());
  // A negative result means that the type check itself raised, so the pending Python error is
  // passed on instead of being read as "not a frame".
  if (is_frame < 0) throw nb::python_error();
  if (is_frame == 0) throw nb::value_error("metadata is not a dataframe.");
  return core::metrics::py::metadata_features(item_metadata, item_col);
}

double value_of(nb::handle value) { return calculation_handlers::py::value_or_nan(value); }

plans::Row first_row_in_one_job(const plans::Expr& plan, std::span<const nb::handle> frames) {
  nb::object query = plans::py::realize(plan, frames);
  // Has to stay a named local: a temporary would be destroyed before the action on the next line,
  // which is where the lazy query runs.
  const calculation_handlers::py::AggregateJobSettings one_job(frames.front().attr("sparkSession"));
  return plans::py::row_cells(query.attr("first")());
}

std::vector<plans::Row> rows_in_one_job(const plans::Expr& plan, std::span<const nb::handle> frames) {
  nb::object query = plans::py::realize(plan, frames);
  const calculation_handlers::py::AggregateJobSettings one_job(frames.front().attr("sparkSession"));
  return plans::py::rows_cells(query.attr("collect")());
}

}  // namespace pellar::spark::metrics::py
