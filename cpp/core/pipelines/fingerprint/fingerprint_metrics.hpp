#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pipelines/fingerprint/feature_statistics.hpp"

namespace pellar::core::pipelines::fingerprint {

// The table of fingerprint metrics: which statistics a feature of each kind is summarised by,
// in the order the fingerprints list them, and which column storages the native statistics
// may serve.

enum class FeatureType { kContinuous = 1, kCategorical = 2, kDate = 3, kId = 4 };

/// What a column's storage (the name of its dtype) says of its kind before its values are
/// read: texts may still be dates, a pandas Categorical holds categories (ordered or not, it
/// has no mean or sum), any other storage holds numbers or time stamps.
enum class StorageClass { kText, kCategories, kNumbers };

/// The storage class of a dtype name ("object", "string", "str", "category", "period[M]", "float64" ...).
StorageClass storage_class(std::string_view dtype_name);

/// How a per-group metric's values are stored: counts as integers, averages and deviations as
/// floats, extremes and sums as the column's own values.
enum class MetricStorage { kColumn, kInteger, kFloat };

/// The metric names in table order.
const std::vector<std::string>& metric_names();

/// Whether the metric applies to the kind.
bool metric_applies(std::string_view metric, FeatureType type);

/// The storage of a metric's per-group values.
MetricStorage metric_storage(std::string_view metric);

/// Whether native statistics of a column of `kind` may serve a feature of `type` (a whole
/// column, or one column grouped).
bool native_kind_allowed(NumberKind kind, FeatureType type, bool grouped);

/// The names of the metrics of a kind, in table order, kept to those `only` names when given.
std::vector<std::string> wanted_metrics(FeatureType type, const std::optional<std::vector<std::string>>& only);

}  // namespace pellar::core::pipelines::fingerprint
