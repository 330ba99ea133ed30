#pragma once

#include "common/py/nb.hpp"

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

/// AbstractSnapshotLeakageScan, derived from `base`.
nb::object make_abstract_leakage_scan(nb::handle base);

/// TargetLeakageScan (`target`) or DemographicLeakageScan, derived from `leakage_base`.
nb::object make_leakage_scan_class(bool target, nb::handle leakage_base);

}  // namespace pellar::core::snapshots::py
