#include "core/pipelines/py/data_issues_pipeline.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/value_order.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/frame_row_pairs.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "core/issues/py/data_issues.hpp"
#include "core/pipelines/data_checks/chance_findings.hpp"
#include "core/pipelines/data_checks/feature_checks.hpp"
#include "core/pipelines/data_issue_kinds.hpp"
#include "core/pipelines/distinct_values.hpp"
#include "core/pipelines/identical_columns.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/issues/py/issues.hpp"
#include "core/pipelines/py/data_issues_support.hpp"
#include "core/pipelines/py/finding_counts.hpp"
#include "core/pipelines/py/drift_pipelines.hpp"
#include "core/pipelines/py/bias_split.hpp"
#include "core/pipelines/py/checked_dataset.hpp"
#include "core/pipelines/py/coded_texts.hpp"
#include "core/pipelines/py/global_segment.hpp"
#include "core/pipelines/py/pipeline_calls.hpp"
#include "core/snapshots/py/scan_dataset.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/store/py/store.hpp"

// The value comparisons of the data-issue checks (module utils): the distinct values and the
// names either side lacks, and the comparisons of two pandas frames' columns.

namespace pellar::core::pipelines::py {

using namespace nb::literals;
using common::py::sequence_contains;

namespace data_issues {

using pipelines::distinct_values;
using pipelines::DistinctValues;
using pipelines::ValueDifference;

bool less(nb::handle left, nb::handle right) {
  // A side without a present value (every cell missing) bounds nothing.
  if (is_missing(left) || is_missing(right)) return false;
  const int result = PyObject_RichCompareBool(left.ptr(), right.ptr(), Py_LT);
  if (result < 0) throw nb::python_error();
  return result == 1;
}

namespace {

// The distinct values of a sequence: the present ones in first-seen order, and the first
// missing marker met (invalid when there is none).
struct Distinct {
  nb::list present;
  nb::set seen;
  nb::object missing;
};

Distinct distinct_of(nb::handle values) {
  Distinct distinct;
  for (nb::handle value : values) {
    if (is_missing(value)) {
      if (!distinct.missing.is_valid()) distinct.missing = nb::borrow(value);
      continue;
    }
    if (sequence_contains(distinct.seen, value)) continue;
    distinct.seen.add(value);
    distinct.present.append(value);
  }
  return distinct;
}

}  // namespace

// A NumPy-typed Series of numbers, truth values or naive date-times (in nanoseconds) as a
// table column over its values (the array kept in `owner`), or nothing for any other Series.
std::optional<datasets::TableColumn> array_column(nb::handle series, nb::object& owner) {
  if (!nb::hasattr(series, "dtype")) return std::nullopt;  // a frame, where labels repeat
  nb::object dtype = series.attr("dtype");
  if (!nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype"))) return std::nullopt;
  const auto kind = nb::cast<std::string>(dtype.attr("kind"));
  if (kind == "M") return datasets::py::datetime_column(series, owner);
  if (kind == "f" || kind == "i" || kind == "u" || kind == "b")
    return datasets::py::numeric_table_column(series, owner);
  return std::nullopt;
}

namespace {

// The distinct values of an array of numbers, truth values or naive date-times compared
// natively, texts as the table's coded texts; nothing for other values (objects of other
// kinds, and texts beside them, compare as Python's own set members) and where the table
// would not call the same values missing as pandas does.
std::optional<DistinctValues> native_distinct(nb::handle values) {
  if (!nb::hasattr(values, "dtype")) return std::nullopt;
  nb::object dtype = values.attr("dtype");
  nb::handle pandas = common::py::cached_module("pandas");
  nb::object series = pandas.attr("Series")(values, "dtype"_a = dtype);
  nb::object owner;
  std::optional<datasets::TableColumn> column =
      nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype"))
          ? array_column(series, owner)
          : datasets::py::number_column(series, owner);  // pandas' nullable numbers and truth values
  if (!column) column = coded_texts(series);
  if (!column) return std::nullopt;
  std::optional<DistinctValues> keys = distinct_values(*column);
  if (!keys) return std::nullopt;
  const std::vector<double> missing = datasets::py::to_doubles(pandas.attr("isna")(series));
  for (std::size_t row = 0; row < missing.size(); ++row) {
    if ((missing[row] != 0.0) == column->valid(static_cast<std::int64_t>(row))) return std::nullopt;
  }
  return keys;
}

}  // namespace

// The values of `first` that `second` lacks, each once, ascending; a missing marker is
// one value shared by both sides and comes last. Every value listed is `first`'s own.
nb::list value_difference(nb::handle first, nb::handle second, MixedTypes mixed) {
  if (std::optional<DistinctValues> left = native_distinct(first)) {
    if (std::optional<DistinctValues> right = native_distinct(second)) {
      const ValueDifference difference = pipelines::value_difference(*left, *right);
      std::vector<std::int64_t> rows;
      rows.reserve(difference.present.size());
      for (std::size_t k : difference.present) rows.push_back(left->rows[k]);
      // Taken and iterated, the values are the objects iterating `first` gives.
      nb::list values = common::py::as_list(first.attr("take")(positions_array(rows)));
      if (difference.missing) {
        values.append(datasets::py::missing_category(first, first[nb::int_(left->first_missing_row)]));
      }
      return values;
    }
  }
  Distinct left = distinct_of(first);
  Distinct right = distinct_of(second);
  nb::list kept;
  for (nb::handle value : left.present) {
    if (!sequence_contains(right.seen, value)) kept.append(value);
  }
  nb::list result = mixed == MixedTypes::kByType ? common::py::ascending_values(kept) : sorted(kept);
  if (left.missing.is_valid() && !right.missing.is_valid())
    result.append(datasets::py::missing_category(first, left.missing));
  return result;
}

// The names of `first` absent from `second`, each once, ascending.
nb::list name_difference(nb::handle first, nb::handle second) {
  nb::set other = common::py::as_set(second);
  nb::set kept;
  for (nb::handle name : first) {
    if (!sequence_contains(other, name)) kept.add(name);
  }
  return sorted(kept);
}

nb::object column_values(nb::handle frame, nb::handle name) { return frame[name].attr("unique")(); }

}  // namespace data_issues

using namespace data_issues;

// ---------------------------------------------------------------- module utils

nb::list missing_features(nb::handle base_dataset, nb::handle comparison_dataset) {
  return name_difference(base_dataset.attr("columns"), comparison_dataset.attr("columns"));
}

nb::list unknown_features(nb::handle base_dataset, nb::handle comparison_dataset) {
  return name_difference(comparison_dataset.attr("columns"), base_dataset.attr("columns"));
}

nb::list categorical_feature_missing(nb::handle base_dataset, nb::handle comparison_dataset, nb::handle afeature) {
  nb::object base = column_values(base_dataset, afeature);
  return value_difference(base, column_values(comparison_dataset, afeature));
}

nb::list categorical_feature_unrecognized(nb::handle base_dataset, nb::handle comparison_dataset, nb::handle afeature) {
  nb::object base = column_values(base_dataset, afeature);
  return value_difference(column_values(comparison_dataset, afeature), base);
}

nb::object continuous_feature_below_base_min(nb::handle base_dataset, nb::handle comparison_dataset,
                                             nb::handle afeature) {
  nb::object base_min = base_dataset[afeature].attr("min")();
  nb::object comparison_min = comparison_dataset[afeature].attr("min")();
  return less(comparison_min, base_min) ? comparison_min : nb::none();
}

nb::object continuous_feature_above_base_max(nb::handle base_dataset, nb::handle comparison_dataset,
                                             nb::handle afeature) {
  nb::object base_max = base_dataset[afeature].attr("max")();
  nb::object comparison_max = comparison_dataset[afeature].attr("max")();
  return less(base_max, comparison_max) ? comparison_max : nb::none();
}

bool identical_values(nb::handle base_dataset, nb::handle comparison_dataset, nb::handle afeature) {
  if (!sequence_contains(base_dataset.attr("columns"), afeature)) return false;
  if (!sequence_contains(comparison_dataset.attr("columns"), afeature)) return false;
  if (nb::len(base_dataset) != nb::len(comparison_dataset)) return false;
  nb::object base = base_dataset[afeature];
  nb::object comparison = comparison_dataset[afeature];
  nb::object base_owner, comparison_owner;
  // Numbers, truth values and date-times are read in place; texts as the table's coded texts.
  auto native = [](nb::handle series, nb::object& owner) {
    std::optional<datasets::TableColumn> column = array_column(series, owner);
    return column ? column : coded_texts(series);
  };
  std::optional<datasets::TableColumn> base_column = native(base, base_owner);
  std::optional<datasets::TableColumn> comparison_column =
      base_column ? native(comparison, comparison_owner) : std::nullopt;
  if (comparison_column) {
    if (std::optional<bool> identical = pipelines::identical_columns(*base_column, *comparison_column))
      return *identical;
  }
  if (common::py::truth(base.attr("isna")().attr("any")()) ||
      common::py::truth(comparison.attr("isna")().attr("any")()))
    return false;
  nb::object equal =
      common::py::cached_module("numpy").attr("equal")(base.attr("to_numpy")(), comparison.attr("to_numpy")());
  return common::py::truth(equal.attr("all")());
}

}  // namespace pellar::core::pipelines::py
