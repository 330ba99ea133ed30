#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "core/snapshots/scan_engine.hpp"

namespace pellar::core::snapshots::py {

// The Python edge of the drift scans around the scan engine: what a run tests (the
// measures with their intervals resolved once, the values) converted into the engine's plan,
// and the engine's aggregates and issues converted into the scan's records. Both roads of a
// drift scan meet here: the measured values of a Python call (`test_metrics`) and the values
// the native road measures itself.

/// One drift scan run on its way through the engine: the plan and values, and the Python
/// objects the records carry (by the same indices).
struct DriftScanRun {
  std::string prefix;  ///< "feature_drift", "target_drift" or "concept_drift"
  ScanPlan plan;
  std::vector<RuledValue> values;
  std::vector<nb::object> measures;   ///< the measure objects, by plan index
  std::vector<nb::object> intervals;  ///< the caller's interval objects (invalid: the engine's pair)
  std::vector<nb::object> features;   ///< the feature names, by value feature index
  std::vector<nb::object> measured;   ///< each value as measured (invalid: the engine's number)
  /// The features (names) whose change is within chance, with their p-values: their
  /// concept drift, or for the feature and target scans the distribution the binning
  /// measures compare.
  nb::dict within_chance;
};

/// Whether the value of measure `metric` for `feature` is within chance: its feature's change
/// is, and the value is a concept drift measure's or one judged against chance at its bound
/// (`judged_beyond_chance`).
bool within_chance_of(const DriftScanRun& run, std::size_t metric, nb::handle feature);

/// A flag as the caller gave it: None leaves the side to the measure.
std::optional<bool> flag_of(nb::handle flag);

/// Adds `measure` to the run with its caller's interval object `given` (invalid: none), or
/// finds it by name: a later namesake takes the earlier one's place, as a mapping by name
/// does. Answers the measure's index.
std::size_t add_drift_measure(DriftScanRun& run, nb::handle measure, nb::handle given, std::optional<bool> ignore_lower,
                              std::optional<bool> ignore_upper);

/// The run of `test_metrics`: the values measured in `calculated` (feature -> measure ->
/// record, or measure -> record for the target; plain numbers for the concept scan).
DriftScanRun drift_run_of_values(const std::string& prefix, nb::handle target_name, nb::handle drift_measures,
                                 nb::handle calculated, nb::handle caller_lookup, nb::handle ignore_thresholds,
                                 nb::handle pvalues);

/// Runs the engine and answers the ScanResult with the global segment, the issues (the first
/// plan's issue limit of them when `limited`) and the aggregates. A value that could not be
/// compared, or whose concept drift is within chance, is named on the scan's logger.
nb::object drift_scan_result(const DriftScanRun& run, bool limited = false);

}  // namespace pellar::core::snapshots::py
