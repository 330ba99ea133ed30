#pragma once

#include <optional>
#include <string>

#include "common/py/nb.hpp"
#include "core/snapshots/metric_scan_members.hpp"
#include "core/snapshots/threshold_engine.hpp"

namespace pellar::core::snapshots::py {

// The metric scans' `test_metrics` on the one scan engine. While the scan class keeps its own
// `update_issues` (decided once per test), the computed values are read once into the engine's
// plan and its aggregates and issues become the scan's records, with no Python call per value;
// otherwise the test hands each value to `update_issues` (the Python-compatible path, which the
// parity tests hold the engine to).

/// The key under which `member`'s own `update_issues` is held.
std::string update_issues_key(const MetricScanMember& member);

/// The interval of metric `name`: the caller's by name, else the default table's, else the
/// scan's own default.
nb::object metric_interval(const MetricScanMember& member, nb::handle threshold_lookup, nb::handle name);

/// The ScanResult of `test_metrics` with the global segment tagged with `metrics_lookup`'s
/// names, or none when the class `own` has another `update_issues` than its own.
/// `calculated` maps metric -> value (feature -> metric -> record for a per-feature scan).
std::optional<nb::object> native_metric_test(const MetricScanMember& member, nb::handle own,
                                             const nb::dict& metrics_lookup, nb::handle calculated,
                                             nb::handle threshold_lookup, IgnoreFlags ignore);

}  // namespace pellar::core::snapshots::py
