#pragma once

#include "common/py/nb.hpp"
#include "core/snapshots/py/abstract_scan.hpp"

namespace pellar::core::snapshots::py {

// The leakage scans (module core.snapshots.snapshot_scans.leakage_scans): one correlation
// measure per feature against the target or the protected attribute, on the training split.

inline constexpr const char* kLeakageModule = "pellar_navlet.core.snapshots.snapshot_scans.leakage_scans";

/// The four correlation measures of a leakage or bias-source search by option name
/// (`continuous_continuous_measure` ...), each from the name `names` gives or its default; a
/// name no registered measure has is refused with the names that exist. `spaced` keeps the
/// bias-source search's own wording of its first refusal.
nb::dict correlation_measures(const nb::dict& names, bool spaced);

nb::object calculate_feature_target_correlation_measures(nb::handle snapshot, nb::handle measures,
                                                         bool is_target_binary);
nb::object calculate_feature_protected_correlation_measures(nb::handle snapshot, nb::handle measures);

/// The features of `found` (feature -> (measure name, value), as the target leakage measures
/// answer them for `dataset`) that the target leakage scan's chance rule (`leakage_chance`)
/// counts as no leak: the test of independence behind a Cramér's V or a rank-biserial
/// correlation, at 0.05 over the dataset's measured features, and the categories' separation.
/// `categorical_measure` and `mixed_measure` are the names of the measures the run took.
nb::set target_leakage_within_chance(nb::handle dataset, nb::handle found, nb::handle categorical_measure,
                                     nb::handle mixed_measure, nb::handle leakage_threshold);

/// The base of the leakage scans (bound as AbstractSnapshotLeakageScan): measure lookup and
/// the test of the measures; `get_issue_name` is left to the scans.
struct AbstractSnapshotLeakageScan : AbstractSnapshotScan {
  static constexpr const char* kDoc = "The base of the leakage scans: measure lookup and the test of the measures.";
};
struct TargetLeakageScan : AbstractSnapshotLeakageScan {
  static constexpr const char* kDoc = "Class for target leakage snapshot scans.";
};
struct DemographicLeakageScan : AbstractSnapshotLeakageScan {
  static constexpr const char* kDoc = "Class for demographic leakage snapshot scans.";
};

/// The documentation and operations of the bound AbstractSnapshotLeakageScan `cls`.
void add_abstract_leakage_scan_members(nb::handle cls);

/// The documentation and operations of the bound TargetLeakageScan (`target`) or
/// DemographicLeakageScan `cls`.
void add_leakage_scan_members(bool target, nb::handle cls);

}  // namespace pellar::core::snapshots::py
