#pragma once

#include "common/py/nb.hpp"
#include "core/snapshots/py/abstract_scan.hpp"

namespace pellar::core::snapshots::py {

// The concept-drift scan (module core.snapshots.snapshot_scans.concept_drift_metrics_scan):
// the distances of the conditional target distributions and the scan class, tested by the
// drift scans' test.

inline constexpr const char* kConceptModule = "pellar_navlet.core.snapshots.snapshot_scans.concept_drift_metrics_scan";
/// The key under which the binder holds the module's bound `calculate_concept_drift_measures`.
inline constexpr const char* kConceptMeasuresKey = "snapshots.calculate_concept_drift_measures";

/// The largest per-class distance of the conditional target distributions, per feature and
/// concept measure.
nb::object calculate_concept_drift_measures(nb::handle snapshot, nb::handle drift_functions, nb::handle log,
                                            nb::handle number_of_bins, nb::kwargs kwargs);

/// The concept-drift scan class, bound over this type.
struct ConceptDriftMetricScan : AbstractSnapshotScan {
  static constexpr const char* kDoc = "Drift of the target's distribution given each feature between the two datasets.";
};

/// The documentation and operations of the bound ConceptDriftMetricScan `cls`.
void add_concept_drift_scan_members(nb::handle cls);

}  // namespace pellar::core::snapshots::py
