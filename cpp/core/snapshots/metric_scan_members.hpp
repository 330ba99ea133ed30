#pragma once

#include <string>
#include <string_view>

#include "core/snapshots/scan_registry.hpp"
#include "core/snapshots/threshold_engine.hpp"

namespace pellar::core::snapshots {

// The metric-scan family: one row per scan class (the snapshot operation whose scan row names
// the class, its module, kind and default thresholds and sides; the registry its metrics come
// from and the words its log lines and messages use), looked up by class name.

/// What a member's metrics measure: it decides the options `execute` declares, the metrics
/// `calculate_metrics` runs, the parameters a scan reports and the description's tail.
enum class MetricFamily { kAccuracy, kBias, kDistributionChange, kCategoricalData, kMixedDatatypes };

/// One member of the metric-scan family.
struct MetricScanMember {
  const char* operation;  // the snapshot operation whose scan row names the class
  MetricFamily family;
  const char* description;
  bool per_feature;
  const char* registry_module;
  const char* registry;
  const char* words;         // "accuracy", "distribution change"
  const char* debug_prefix;  // per-feature form only
  const char* feature_list;  // per-feature form: the base dataset's default feature list
  const char* functions_argument;
  bool base_only;  // per-feature form: the metric reads the base dataset alone
  /// Per-feature form: each side's missing cells are left out before the metrics compare
  /// the two, so a test of how values are spread neither answers NaN for one empty cell nor
  /// takes a different share of empty cells for a change of the values.
  bool present_values_only;

  /// The scan row of the class: its names, kind and default thresholds.
  const ScanRow& row() const { return scan_row(operation); }
  const char* class_name() const { return row().class_name; }
  /// The interval a metric is tested with where neither the caller nor the shared table
  /// names one.
  Interval default_interval() const { return *row().defaults.interval; }
  bool ignore_lower_default() const { return *row().defaults.ignore_lower; }
  bool ignore_upper_default() const { return *row().defaults.ignore_upper; }
};

/// The member of the family named `class_name` (NotFound when none is).
const MetricScanMember& member_named(const char* class_name);

/// The key under which the scan class made for `member` is held.
std::string class_key(const MetricScanMember& member);

/// The interval a metric is tested with when the caller names none: the shared default
/// table's for the metric's name, else the scan's own default.
Interval default_interval_of(const MetricScanMember& member, std::string_view metric_name);

/// The class's description: the member's own, followed for the whole-dataset scans by the
/// sentence on what they scan.
std::string description_of(const MetricScanMember& member);

}  // namespace pellar::core::snapshots
