#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/py/nb.hpp"
#include "core/pipelines/data_checks/chance_findings.hpp"

// The counts the comparison of two datasets weighs its findings by: the rows of each category
// of a feature, and the comparison's values beyond the base's range. They are read from a
// dataset's values over every row: a pandas Series natively, a Spark frame in one Spark
// aggregate; a dataset whose values are neither gives none, and its findings are then
// reported as they are found.

namespace pellar::core::pipelines::py::data_issues {

/// The rows of each category of one feature of one dataset.
struct CategoryCounts {
  nb::dict present;  // value -> rows, for the present values
  std::int64_t missing = 0;
  std::int64_t rows = 0;

  /// The categories counted, the missing marker one of them.
  std::size_t distinct() const;
  /// The rows holding `value` (a missing marker: the missing rows), or nothing when the value
  /// is none of the counted ones.
  std::optional<std::int64_t> rows_of(nb::handle value) const;
};

/// The category counts of the feature `name` of `dataset` over every row.
std::optional<CategoryCounts> category_counts(nb::handle dataset, nb::handle name);

/// The range counts of the feature `name` over every row of both datasets (numbers, truth
/// values or date-times on both sides); Spark frames are counted against `base_min` and
/// `base_max`, the base's extremes as the base dataset answers them.
std::optional<data_checks::RangeCounts> range_counts(nb::handle base_dataset, nb::handle comparison_dataset,
                                                     nb::handle name, nb::handle base_min, nb::handle base_max);

}  // namespace pellar::core::pipelines::py::data_issues
