#pragma once

#include <string>

namespace pellar::core::metrics {

// The metric families and the names each family's module holds its record, registries and
// operations under. Most names follow from the family's stem ("accuracy" gives
// "ACCURACY_METRICS_REGISTRY", "proxy_accuracy_metric", ...); the few that do not are kept
// where the family's row says so.

enum class MetricFamilyId {
  kAccuracy,
  kAnomaly,
  kBias,
  kCategoricalData,
  kDistributionChange,
  kEncodings,
  kMixedDatatypes,
  kRecommender,
  kTimeseries,
};

/// The names of one family. An empty `record` is a family without a record; an empty
/// `declare` a family whose registration is its declaration.
struct MetricFamilyNames {
  std::string leaf;           // the family's submodule of the metrics package, "accuracy"
  std::string module;         // the native module, "pellar_navlet._native.core.metrics.accuracy"
  std::string public_module;  // the module users import it from
  std::string record;         // "AccuracyMetric"
  std::string record_doc;
  std::string registry;          // "ACCURACY_METRICS_REGISTRY"
  std::string handler_registry;  // "__ACCURACY_METRIC_HANDLER_REGISTRY"
  std::string count_key;         // "ACCURACY_METRICS"
  std::string declare;           // "accuracy_metric"
  std::string register_name;     // "register_accuracy_metric"
  std::string proxy;             // "proxy_accuracy_metric"
  std::string reset;             // "reset_accuracy_metric_registry"
};

/// The names of `family`, built once and kept for the life of the process.
const MetricFamilyNames& metric_family_names(MetricFamilyId family);

}  // namespace pellar::core::metrics
