#pragma once

#include <string>

#include "common/py/nb.hpp"
#include "core/snapshots/py/abstract_scan.hpp"

namespace pellar::core::snapshots::py {

// The feature and target drift scans (module core.snapshots.snapshot_scans.drift_metrics_scan):
// the measure computation, the drift thresholds and aggregates, and the two scan classes.
// The drift test and the advertised parameters serve the concept-drift scan as well.

inline constexpr const char* kDriftModule = "pellar_navlet.core.snapshots.snapshot_scans.drift_metrics_scan";
/// The keys under which the feature and target drift scans' own `test_metrics` are held.
inline constexpr const char* kDriftTestMetricsKey = "snapshots.DriftMetricScan.test_metrics";
inline constexpr const char* kTargetDriftTestMetricsKey = "snapshots.TargetDriftMetricScan.test_metrics";

/// Refuses, naming the features both hold, a feature of `features` (a list of names) that the
/// snapshot's base or comparison dataset does not measure; nothing without both datasets.
void check_drift_features(nb::handle snapshot, nb::handle features);

/// The utilities module's histogram breakpoints of feature `name`, looked up at each call (a
/// user or test may replace them).
nb::object histogram_breakpoints(nb::handle base, nb::handle comparison, nb::handle name);

nb::object calculate_drift_measures(nb::handle snapshot, nb::handle features, nb::handle drift_functions,
                                    nb::handle log, nb::kwargs kwargs);
nb::object calculate_target_drift_measures(nb::handle snapshot, nb::handle drift_functions, nb::handle log,
                                           nb::kwargs kwargs);

/// The same measures by the feature-by-feature loop, with each feature's p-value of the test
/// of whether its distribution, binned as the binning measures bin it, changed more than
/// chance (`binned_drift_pvalue`) kept in `pvalues` while the loop has the samples and their
/// bins (a data backend's from the aggregates it computed ahead), where the library's own
/// binning measures are among `drift_functions` and a handler of the library's bins them.
nb::object drift_measures_with_chance(nb::handle snapshot, nb::handle features, nb::handle drift_functions,
                                      nb::handle log, nb::dict& pvalues);
/// The same of the target.
nb::object target_drift_measures_with_chance(nb::handle snapshot, nb::handle drift_functions, nb::handle log,
                                             nb::dict& pvalues);

/// The aggregates per measure and tested side, keyed prefix_(measure)_below/above_threshold.
/// A flag that is None tests the measure's own default side.
nb::dict create_issue_aggregate_dict(nb::handle drift_measures, nb::handle threshold_lookup,
                                     nb::handle ignore_thresholds, const std::string& prefix);

/// (min_threshold, max_threshold, interval) of one measured value.
/// `family` is "feature_drift" or "concept_drift": whose default intervals apply.
nb::tuple calculate_threshold_from_value(nb::handle ameasure_value, nb::handle ameasure_name,
                                         nb::handle threshold_lookup, nb::handle ignore_thresholds,
                                         const std::string& family);

/// The prefix of the concept-drift scan's aggregates; its measures share one default interval.
inline constexpr const char* kConceptPrefix = "concept_drift";

/// The test of the drift scans (prefix "feature_drift", "target_drift" or `kConceptPrefix`):
/// one value per (feature, measure), judged against the caller's interval or the default
/// table's (family-wise for p-values left to the defaults), as a ScanResult with the global
/// segment, the issues and the aggregates. The target scan names `target_name` for every
/// value; the concept scan's values are plain numbers. `pvalues` (or None) maps each feature
/// tested to its test's p-value (the concept scan's concept drift test; the feature and
/// target scans' test of the binned distribution): a value of a feature whose change is
/// within chance (`concept_drift_beyond_chance` over all of them) is counted tested without
/// an issue where `within_chance_of` says so; a feature it does not name is judged by its
/// threshold alone.
nb::object drift_test(const std::string& prefix, nb::handle target_name, nb::handle drift_measures,
                      nb::handle calculated, nb::handle caller_lookup, nb::handle ignore_thresholds,
                      nb::handle pvalues = nb::none());

/// The features of `pvalues` (feature -> p-value of its concept drift test, or None for
/// none) whose concept drift is within chance, with their p-values: every feature it names
/// counts in the family-wise level (`concept_drift_beyond_chance`).
nb::dict features_within_chance(nb::handle pvalues);

/// The parameters a drift scan advertises: every measure of `registry` with its
/// default interval, the flags None, and the measure names under `measures_key`.
nb::dict drift_parameters(const nb::list& registry, const std::string& family, const char* measures_key);

// The two drift scan classes, bound over these types.
struct DriftMetricScan : AbstractSnapshotScan {
  static constexpr const char* kDoc = "Drift of each feature between the base and the comparison dataset.";
};
struct TargetDriftMetricScan : AbstractSnapshotScan {
  static constexpr const char* kDoc = "Drift of the target between the base and the comparison dataset.";
};

/// The documentation and operations of the bound TargetDriftMetricScan (`target`) or
/// DriftMetricScan `cls`.
void add_drift_scan_members(bool target, nb::handle cls);

}  // namespace pellar::core::snapshots::py
