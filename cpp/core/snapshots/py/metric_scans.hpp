#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::snapshots::py {

// The metric scans: classes derived from AbstractSnapshotScan, each made from one native
// member description (its names, texts, default interval, registry and form). Their
// `test_metrics` and `update_issues` share the native threshold engine.

/// The scan class `class_name` ("AccuracyMetricScan", "DistributionChangeMetricScan",
/// "CategoricalDataMetricsScan", "MixedDatatypesMetricScan").
nb::object make_metric_scan_class(const char* class_name, nb::handle base);

}  // namespace pellar::core::snapshots::py
