#pragma once

#include <string>
#include <string_view>

#include "core/snapshots/threshold_engine.hpp"

namespace pellar::core::snapshots {

// The metric-scan family: one row per scan class (its public module, its name and kind, its
// default thresholds and sides, the registry its metrics come from and the words its log
// lines and messages use), looked up by class name.

/// One member of the metric-scan family.
struct MetricScanMember {
  const char* class_name;
  const char* module;  // public module of the class
  const char* scan_name;
  const char* scan_type;
  const char* description;
  bool per_feature;
  Interval default_interval;
  const char* registry_module;
  const char* registry;
  bool ignore_lower_default;
  bool ignore_upper_default;
  const char* words;         // "accuracy", "distribution change"
  const char* debug_prefix;  // per-feature form only
  const char* feature_list;  // per-feature form: the base dataset's default feature list
  const char* functions_argument;
  bool base_only;  // per-feature form: the metric reads the base dataset alone
  /// Per-feature form: each side's missing cells are left out before the metrics compare
  /// the two, so a test of how values are spread neither answers NaN for one empty cell nor
  /// takes a different share of empty cells for a change of the values.
  bool present_values_only;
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
