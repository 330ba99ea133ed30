#include "spark/calculation_handlers/py/spark_data_quality.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/py/conversions.hpp"
#include "core/datasets/column_statistics.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/datasets/py/base_spark_dataset.hpp"
#include "spark/datasets/py/utils.hpp"

namespace pellar::spark::calculation_handlers::py {

using datasets::py::column_of;
using datasets::py::column_type;
using datasets::py::functions;
using datasets::py::lit;
using datasets::py::missing_cell;

namespace {

// The features in their order, then the target: the columns the scans test.
nb::list tested_names(nb::handle dataset) {
  nb::list names = common::py::as_list(dataset.attr("all_feature_names"));
  names.append(dataset.attr("target_name"));
  return names;
}

// A cell that is a number equal to 0 or false; null for a column of another type.
nb::object zero_cell(nb::handle frame, nb::handle name) {
  const std::string type = column_type(frame, name);
  nb::object column = column_of(name);
  if (datasets::py::is_numeric_type(type)) return column.attr("__eq__")(lit(nb::int_(0)));
  if (type == "boolean") return column.attr("__eq__")(lit(nb::bool_(false)));
  return nb::none();
}

nb::object counted(nb::handle test) {
  return functions().attr("count")(functions().attr("when")(test, lit(nb::int_(1))));
}

std::int64_t as_count(nb::handle value) { return value.is_none() ? 0 : nb::cast<std::int64_t>(value); }

}  // namespace

nb::dict spark_missing_data(nb::handle dataset) {
  nb::object frame = datasets::py::spark_state(dataset).all_data;
  nb::list names = tested_names(dataset);
  nb::list aggregates;
  aggregates.append(functions().attr("count")(lit(nb::int_(1))));
  for (nb::handle name : names) aggregates.append(counted(missing_cell(frame, name)));
  nb::object row = frame.attr("agg")(*aggregates).attr("first")();
  const double rows = static_cast<double>(as_count(row[nb::int_(0)]));
  nb::dict fractions;
  for (std::size_t i = 0; i < nb::len(names); ++i) {
    const double missing = static_cast<double>(as_count(row[nb::int_(static_cast<std::int64_t>(i) + 1)]));
    fractions[names[i]] = nb::float_(missing / rows);
  }
  return fractions;
}

nb::float_ spark_sparsity(nb::handle dataset) {
  nb::object frame = datasets::py::spark_state(dataset).all_data;
  nb::list names = tested_names(dataset);
  nb::list aggregates;
  aggregates.append(functions().attr("count")(lit(nb::int_(1))));
  for (nb::handle name : names) {
    nb::object marked = missing_cell(frame, name);
    nb::object zero = zero_cell(frame, name);
    if (!zero.is_none()) marked = marked.attr("__or__")(zero);
    aggregates.append(counted(marked));
  }
  nb::object row = frame.attr("agg")(*aggregates).attr("first")();
  std::int64_t marked = 0;
  for (std::size_t i = 0; i < nb::len(names); ++i) marked += as_count(row[nb::int_(static_cast<std::int64_t>(i) + 1)]);
  const double cells = static_cast<double>(as_count(row[nb::int_(0)])) * static_cast<double>(nb::len(names));
  return nb::float_(static_cast<double>(marked) / cells);
}

nb::dict spark_outliers_by_zscore(nb::handle dataset, nb::handle threshold, nb::handle features) {
  nb::object frame = datasets::py::spark_state(dataset).all_data;
  nb::list names = features.is_none() ? tested_names(dataset) : common::py::as_list(features);
  nb::dict result;
  if (nb::len(names) == 0) return result;
  nb::module_ f = functions();
  const double limit_of_threshold = value_or_nan(threshold);
  // The present values of each column as doubles (NaN and null left out).
  std::vector<nb::object> values;
  nb::list moments;
  for (nb::handle name : names) {
    nb::object value = f.attr("when")(datasets::py::present_cell(frame, name), column_of(name).attr("cast")("double"));
    values.push_back(value);
    moments.append(f.attr("count")(value));
    moments.append(f.attr("avg")(value));
    moments.append(f.attr("stddev_pop")(value));
  }
  nb::object first = frame.attr("agg")(*moments).attr("first")();
  nb::list beyond;
  std::vector<bool> measured(values.size(), false);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto at = static_cast<std::int64_t>(3 * i);
    const std::int64_t present = as_count(first[nb::int_(at)]);
    const double mean = value_or_nan(first[nb::int_(at + 1)]);
    const double deviation = value_or_nan(first[nb::int_(at + 2)]);
    if (!(deviation > 0.0)) continue;
    const double limit = core::datasets::outlier_z_limit(limit_of_threshold, present);
    nb::object z =
        f.attr("abs")(values[i].attr("__sub__")(double_lit(mean)).attr("__truediv__")(double_lit(deviation)));
    beyond.append(counted(z.attr("__gt__")(double_lit(limit))));
    measured[i] = true;
  }
  nb::object second = nb::len(beyond) > 0 ? frame.attr("agg")(*beyond).attr("first")() : nb::none();
  std::int64_t next = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    result[names[i]] = nb::int_(measured[i] ? as_count(second[nb::int_(next++)]) : 0);
  }
  return result;
}

}  // namespace pellar::spark::calculation_handlers::py
