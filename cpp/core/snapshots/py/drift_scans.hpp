#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::snapshots::py {

// The feature and target drift scans (module core.snapshots.snapshot_scans.drift_metrics_scan):
// the measure computation, the drift thresholds and aggregates, and the two scan classes.

inline constexpr const char* kDriftModule = "pellar_navlet.core.snapshots.snapshot_scans.drift_metrics_scan";

nb::object calculate_drift_measures(nb::handle snapshot, nb::handle features, nb::handle drift_functions,
                                    nb::handle log, nb::kwargs kwargs);
nb::object calculate_target_drift_measures(nb::handle snapshot, nb::handle drift_functions, nb::handle log,
                                           nb::kwargs kwargs);

/// The aggregates per measure and tested side, keyed prefix_(measure)_below/above_threshold.
/// A flag that is None tests the measure's own default side.
nb::dict create_issue_aggregate_dict(nb::handle drift_measures, nb::handle threshold_lookup,
                                     nb::handle ignore_thresholds, const std::string& prefix);

/// (min_threshold, max_threshold, interval) of one measured value.
nb::tuple calculate_threshold_from_value(nb::handle ameasure_value, nb::handle ameasure_name,
                                         nb::handle threshold_lookup, nb::handle ignore_thresholds);

/// DriftMetricScan or TargetDriftMetricScan.
nb::object make_drift_scan_class(bool target, nb::handle base);

}  // namespace pellar::core::snapshots::py
