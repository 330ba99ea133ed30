#pragma once

#include <optional>

#include "common/py/nb.hpp"

namespace pellar::core::snapshots::py {

// The feature and target drift scans' native road: when nothing on the road was replaced,
// the default measures are computed from the datasets' tables and judged by the scan engine
// straight into the records, with no Python call between the operation and the records. Whether the road
// applies is decided once per run, before anything is measured or logged; otherwise the scan
// runs its Python-compatible path (the oracle of the parity tests).

/// What the caller of the scan chose.
struct NativeDriftOptions {
  nb::handle thresholds;
  nb::handle ignore_lower_threshold;
  nb::handle ignore_upper_threshold;
  nb::handle issue_storage_limit;
};

/// The key under which the native `calculate_drift_measures` is held (a replacement of the
/// module's function sends the scan down its Python-compatible path).
inline constexpr const char* kDriftMeasuresKey = "snapshots.calculate_drift_measures";
/// Likewise the native `calculate_target_drift_measures`.
inline constexpr const char* kTargetDriftMeasuresKey = "snapshots.calculate_target_drift_measures";

/// The ScanResult of the feature drift scan of `features` with the default measures
/// `measures`, its issues cut to the limit; none when the probe finds a part replaced (the
/// scan's operations, a measure, a calculation handler, a dataset accessor), further
/// options, info lines wanted on the scan's log, or a feature the tables do not hold as
/// plain numbers, date-times or texts.
std::optional<nb::object> native_drift_scan(nb::handle cls, nb::handle base, nb::handle comparison,
                                            const nb::list& features, const nb::list& measures,
                                            const NativeDriftOptions& options, const nb::dict& further);

/// The ScanResult of the target drift scan with the default measures `measures` (before
/// they are chosen for the target's values), its issues cut to the limit; none as for the
/// feature drift scan, and for a target that is not categorical, or not held by the tables
/// as NumPy numbers or plain texts.
std::optional<nb::object> native_target_drift_scan(nb::handle cls, nb::handle base, nb::handle comparison,
                                                   const nb::list& measures, const NativeDriftOptions& options,
                                                   const nb::dict& further);

}  // namespace pellar::core::snapshots::py
