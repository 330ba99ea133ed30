#pragma once

#include <string>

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
/// `family` is "feature_drift" or "concept_drift": whose default intervals apply.
nb::tuple calculate_threshold_from_value(nb::handle ameasure_value, nb::handle ameasure_name,
                                         nb::handle threshold_lookup, nb::handle ignore_thresholds,
                                         const std::string& family);

inline constexpr const char* kConceptModule = "pellar_navlet.core.snapshots.snapshot_scans.concept_drift_metrics_scan";

/// The largest per-class distance of the conditional target distributions, per feature and
/// concept measure.
nb::object calculate_concept_drift_measures(nb::handle snapshot, nb::handle drift_functions, nb::handle log,
                                            nb::handle number_of_bins, nb::kwargs kwargs);

nb::object make_concept_drift_scan_class(nb::handle base);

/// DriftMetricScan or TargetDriftMetricScan.
nb::object make_drift_scan_class(bool target, nb::handle base);

}  // namespace pellar::core::snapshots::py
