#pragma once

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

}  // namespace pellar::core::snapshots::py
