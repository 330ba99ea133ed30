#pragma once

#include "common/py/nb.hpp"
#include "core/snapshots/py/abstract_scan.hpp"

namespace pellar::core::snapshots::py {

// The metric scans: classes derived from AbstractSnapshotScan, each made from one native
// member description (its names, texts, default interval, registry and form). Their
// `test_metrics` and `update_issues` share the native threshold engine.

// The classes of the family, bound over these types.
struct AccuracyMetricScan : AbstractSnapshotScan {};
struct BiasMetricScan : AbstractSnapshotScan {};
struct DistributionChangeMetricScan : AbstractSnapshotScan {};
struct CategoricalDataMetricsScan : AbstractSnapshotScan {};
struct MixedDatatypesMetricScan : AbstractSnapshotScan {};

/// The documentation of the scan class `class_name` ("AccuracyMetricScan", "BiasMetricScan",
/// "DistributionChangeMetricScan", "CategoricalDataMetricsScan", "MixedDatatypesMetricScan").
const char* metric_scan_doc(const char* class_name);

/// The constants and operations of the bound scan class `class_name`.
void add_metric_scan_members(const char* class_name, nb::handle cls);

}  // namespace pellar::core::snapshots::py
