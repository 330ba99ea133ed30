#include "core/pipelines/py/finding_counts.hpp"

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/pipelines/py/data_issues_support.hpp"

namespace pellar::core::pipelines::py::data_issues {

using namespace nb::literals;

namespace {

// The values of the feature over every row, as the dataset's category and range readers read
// them, when they are a pandas Series.
std::optional<nb::object> every_row_values(nb::handle dataset, nb::handle name) {
  if (!nb::hasattr(dataset, "get_segment_data")) return std::nullopt;
  nb::object values = dataset.attr("get_segment_data")(
      "name"_a = name, "dataset_segment"_a = datasets::py::segment_object(datasets::DatasetSegment::ALL),
      "mask"_a = "");
  if (!nb::isinstance(values, common::py::cached_module("pandas").attr("Series"))) return std::nullopt;
  return values;
}

// A Series of numbers, truth values or date-times as a table column (its array kept in `owner`).
std::optional<datasets::TableColumn> ordered_column(nb::handle series, nb::object& owner) {
  if (datasets::py::is_datetime_type(series.attr("dtype"))) return datasets::py::datetime_column(series, owner);
  return datasets::py::number_column(series, owner);
}

}  // namespace

std::size_t CategoryCounts::distinct() const { return present.size() + (missing > 0 ? 1 : 0); }

std::optional<std::int64_t> CategoryCounts::rows_of(nb::handle value) const {
  if (is_missing(value)) return missing;
  if (!present.contains(value)) return std::nullopt;
  return nb::cast<std::int64_t>(present[value]);
}

std::optional<CategoryCounts> category_counts(nb::handle dataset, nb::handle name) {
  std::optional<nb::object> values = every_row_values(dataset, name);
  if (!values) return std::nullopt;
  CategoryCounts counts;
  counts.rows = static_cast<std::int64_t>(nb::len(*values));
  // pandas counts the present values at once; the missing rows are counted apart, since a
  // float NaN is no key a lookup finds.
  nb::object counted = values->attr("value_counts")("dropna"_a = true, "sort"_a = false);
  counts.present = nb::borrow<nb::dict>(counted.attr("to_dict")());
  counts.missing = nb::cast<std::int64_t>(common::py::as_int(values->attr("isna")().attr("sum")()));
  return counts;
}

std::optional<data_checks::RangeCounts> range_counts(nb::handle base_dataset, nb::handle comparison_dataset,
                                                     nb::handle name) {
  std::optional<nb::object> base = every_row_values(base_dataset, name);
  if (!base) return std::nullopt;
  std::optional<nb::object> comparison = every_row_values(comparison_dataset, name);
  if (!comparison) return std::nullopt;
  nb::object base_owner, comparison_owner;
  std::optional<datasets::TableColumn> base_column = ordered_column(*base, base_owner);
  if (!base_column) return std::nullopt;
  std::optional<datasets::TableColumn> comparison_column = ordered_column(*comparison, comparison_owner);
  if (!comparison_column) return std::nullopt;
  nb::gil_scoped_release release;
  return data_checks::range_counts(*base_column, *comparison_column);
}

}  // namespace pellar::core::pipelines::py::data_issues
