#include "spark/calculation_handlers/py/spark_aggregates.hpp"

#include <cmath>
#include <limits>

#include "common/py/import_cache.hpp"
#include "spark/datasets/py/utils.hpp"

namespace pellar::spark::calculation_handlers::py {

using datasets::py::column_of;
using datasets::py::functions;
using datasets::py::lit;

nb::object classic_frame_class() { return common::py::import_module("pyspark.sql.classic.dataframe").attr("DataFrame"); }

nb::object frame_class() { return common::py::import_module("pyspark.sql.dataframe").attr("DataFrame"); }

nb::object first_column_name(nb::handle frame) {
  return frame.attr("schema").attr("fields")[nb::int_(0)].attr("name");
}

double value_or_nan(nb::handle value) {
  if (value.is_none()) return std::numeric_limits<double>::quiet_NaN();
  return nb::cast<double>(common::py::cached_module("builtins").attr("float")(value));
}

nb::object double_lit(double value) { return lit(nb::float_(value)); }

nb::object present_values(nb::handle frame, nb::handle name) {
  nb::object column = column_of(name);
  nb::object kept = column.attr("isNotNull")();
  if (datasets::py::is_floating_type(datasets::py::column_type(frame, name))) {
    kept = kept.attr("__and__")(functions().attr("isnan")(column).attr("__invert__")());
  }
  return frame.attr("select")(column).attr("filter")(kept);
}

ColumnSummary summarize_column(nb::handle frame, nb::handle name) {
  nb::module_ f = functions();
  nb::object column = column_of(name);
  nb::object present = column.attr("isNotNull")();
  if (datasets::py::is_floating_type(datasets::py::column_type(frame, name))) {
    present = present.attr("__and__")(f.attr("isnan")(column).attr("__invert__")());
  }
  nb::object value = f.attr("when")(present, column.attr("cast")("double"));
  nb::object row = frame
                       .attr("agg")(f.attr("count")(lit(nb::int_(1))), f.attr("count")(value), f.attr("min")(value),
                                    f.attr("max")(value))
                       .attr("first")();
  ColumnSummary summary;
  summary.rows = nb::cast<std::int64_t>(row[nb::int_(0)]);
  summary.present = nb::cast<std::int64_t>(row[nb::int_(1)]);
  summary.low = value_or_nan(row[nb::int_(2)]);
  summary.high = value_or_nan(row[nb::int_(3)]);
  return summary;
}

std::vector<std::int64_t> counts_on_edges(nb::handle frame, nb::handle name, std::span<const double> edges) {
  if (edges.size() < 2) return {};
  const std::size_t buckets = edges.size() - 1;
  std::vector<std::int64_t> counts(buckets, 0);
  for (double edge : edges) {
    if (std::isnan(edge)) return counts;
  }
  nb::module_ f = functions();
  nb::object value = column_of(name).attr("cast")("double");
  nb::list aggregates;
  for (std::size_t i = 0; i < buckets; ++i) {
    nb::object inside = value.attr("__ge__")(double_lit(edges[i]));
    nb::object upper = i + 1 == buckets ? value.attr("__le__")(double_lit(edges[i + 1]))
                                        : value.attr("__lt__")(double_lit(edges[i + 1]));
    inside = inside.attr("__and__")(upper).attr("__and__")(f.attr("isnan")(value).attr("__invert__")());
    aggregates.append(f.attr("count")(f.attr("when")(inside, lit(nb::int_(1)))));
  }
  nb::object row = frame.attr("agg")(*aggregates).attr("first")();
  for (std::size_t i = 0; i < buckets; ++i) counts[i] = nb::cast<std::int64_t>(row[nb::int_(static_cast<std::int64_t>(i))]);
  return counts;
}

double indicator_rate(nb::handle frame, nb::handle rows, nb::handle hit) {
  nb::module_ f = functions();
  nb::object considered = rows.is_none() ? nb::borrow(frame) : frame.attr("filter")(rows);
  nb::object indicator = f.attr("when")(hit, lit(nb::int_(1))).attr("otherwise")(lit(nb::int_(0)));
  nb::object row = considered.attr("select")(f.attr("avg")(indicator)).attr("first")();
  if (row.is_none()) return std::numeric_limits<double>::quiet_NaN();
  return value_or_nan(row[nb::int_(0)]);
}

}  // namespace pellar::spark::calculation_handlers::py
