#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/metrics/py/mixed_datatypes_metrics.hpp"

namespace pellar::core::snapshots::py {

// The built-in checks of a base-only scan answer a typed column from facts that do not
// depend on the rows' order: when every metric is one of them and the base dataset's stacked
// rows are its source frame's rows once, each column is read in place from the source frame
// rather than stacked for the metrics.
struct InPlaceChecks {
  const datasets::py::BasePandasDatasetMixin* state = nullptr;
  std::vector<nb::object> metrics;
  std::vector<metrics::py::TypedColumnAnswer> answers;

  /// The source column a metric would be given for `feature`, or nothing.
  nb::object column(nb::handle feature) const;
};

/// The checks that read columns in place for a base-only scan's `functions`, empty (no state)
/// when they do not apply.
InPlaceChecks in_place_checks(bool base_only, nb::handle snapshot, nb::handle functions, const nb::kwargs& extra);

/// The built-in comparison of two samples' categories counts values, whatever their order:
/// when it is the one metric of a scan over two datasets whose stacked rows are each their
/// source frame's rows once, each side's column is read in place.
struct InPlaceSides {
  const datasets::py::BasePandasDatasetMixin* base = nullptr;  // none when they do not apply
  const datasets::py::BasePandasDatasetMixin* comparison = nullptr;

  /// The two source columns of `feature`, or nothing when either side has none.
  std::optional<std::pair<nb::object, nb::object>> columns(nb::handle feature) const;
};

/// The sides read in place when every one of `functions` is `missing_categories`.
InPlaceSides in_place_sides(nb::handle snapshot, nb::handle functions, nb::handle missing_categories,
                            const nb::kwargs& extra);

}  // namespace pellar::core::snapshots::py
