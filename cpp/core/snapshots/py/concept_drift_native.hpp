#pragma once

#include <optional>

#include "common/py/nb.hpp"
#include "core/snapshots/py/drift_scan_native.hpp"

namespace pellar::core::snapshots::py {

// The concept-drift scan's native road: when nothing on it was replaced, the target's
// distribution within each feature class is drawn from the datasets' tables, compared with
// the built-in concept measures and tested against chance in C++, and judged by the scan
// engine straight into the records. Whether the road applies is decided once per run, before
// anything is measured or logged; otherwise the scan runs its Python-compatible path.

/// The key under which the concept scan's own `test_metrics` is held.
inline constexpr const char* kConceptTestMetricsKey = "snapshots.ConceptDriftMetricScan.test_metrics";

/// The ScanResult of the concept-drift scan with the concept measures `measures` and
/// `number_of_bins` quantile bins per continuous column, its issues cut to the limit; none
/// when the probe finds a part replaced (the scan's test, a measure, a dataset accessor),
/// further options, info lines wanted on the scan's log, targets counted differently in the
/// two datasets, or a column the tables do not hold as numbers, date-times or plain texts.
/// `test` is the `test_metrics` the run read from the class it runs as. The caller has
/// checked that the conditional probabilities and the module's computation are the
/// library's own.
std::optional<nb::object> native_concept_drift_scan(nb::handle cls, nb::handle test, nb::handle base,
                                                    nb::handle comparison, const nb::list& measures, int number_of_bins,
                                                    const NativeDriftOptions& options, const nb::dict& further);

}  // namespace pellar::core::snapshots::py
