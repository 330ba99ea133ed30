#include "spark/metrics/py/recommender_handlers_internal.hpp"

#include <optional>
#include <string>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/metrics/py/recommender_metrics.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "core/datasets/py/column_views.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/plans/py/spark_plan_objects.hpp"

namespace pellar::spark::metrics::py {

using datasets::py::column_of;
using datasets::py::functions;
using datasets::py::lit;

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

nb::object score_column(nb::handle frame, nb::handle user_col, nb::handle item_col, bool remove_each) {
  nb::list names = common::py::as_list(frame.attr("columns"));
  if (remove_each) {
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

nb::object present_number(nb::handle name) {
  return plans::py::realize(metrics::present_number(core::datasets::py::object_text(name)));
}

nb::object threshold_literal(nb::handle threshold) {
  std::optional<double> limit;
  if (!threshold.is_none()) limit = calculation_handlers::py::value_or_nan(threshold);
  return plans::py::realize(threshold_value(limit));
}

nb::object keyed(nb::handle frame, nb::handle user_col, nb::handle item_col, nb::handle value, const char* alias) {
  return frame.attr("select")(column_of(user_col).attr("alias")(kUser), column_of(item_col).attr("alias")(kItem),
                              value.attr("alias")(alias));
}

nb::object top_k(nb::handle frame, const char* order, std::int64_t k) {
  nb::handle frames[] = {frame};
  return plans::py::realize(metrics::top_k(plans::input_frame(0), order, k), frames);
}

nb::list metadata_features(nb::handle item_metadata, nb::handle item_col) {
  const int is_frame = PyObject_IsInstance(item_metadata.ptr(), calculation_handlers::py::frame_class().ptr());
  if (is_frame < 0) throw nb::python_error();
  if (is_frame == 0) throw nb::value_error("metadata is not a dataframe.");
  return core::metrics::py::metadata_features(item_metadata, item_col);
}

nb::object metadata_vectors(nb::handle item_metadata, nb::handle item_col, nb::handle features) {
  nb::list columns;
  columns.append(column_of(item_col).attr("alias")(kItem));
  std::size_t index = 0;
  for (nb::handle feature : features) {
    columns.append(present_number(feature).attr("alias")(("__f" + std::to_string(index++)).c_str()));
  }
  return item_metadata.attr("select")(*columns);
}

nb::object aggregate_row(nb::handle frame, nb::handle aggregates) {
  return frame.attr("agg")(*nb::borrow<nb::list>(aggregates)).attr("first")();
}

double value_of(nb::handle value) { return calculation_handlers::py::value_or_nan(value); }

}  // namespace pellar::spark::metrics::py
