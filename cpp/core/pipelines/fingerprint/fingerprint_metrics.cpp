#include "core/pipelines/fingerprint/fingerprint_metrics.hpp"

#include <algorithm>

namespace pellar::core::pipelines::fingerprint {

const std::vector<std::string>& metric_names() {
  static const std::vector<std::string> names = {"count",   "min", "max",    "mean", "median",
                                                 "missing", "sum", "unique", "std"};
  return names;
}

StorageClass storage_class(std::string_view dtype_name) {
  if (dtype_name == "object" || dtype_name == "string" || dtype_name == "str") return StorageClass::kText;
  if (dtype_name == "category") return StorageClass::kCategories;
  // Periods and intervals are counted and told apart like categories: pandas gives them no
  // sum, and no mean or median either (the mean of months is ambiguous).
  if (dtype_name.starts_with("period[") || dtype_name.starts_with("interval[")) return StorageClass::kCategories;
  return StorageClass::kNumbers;
}

bool metric_applies(std::string_view metric, FeatureType type) {
  if (metric == "count" || metric == "missing" || metric == "unique") return true;
  if (metric == "sum") return type == FeatureType::kContinuous;
  if (metric == "std") return type == FeatureType::kContinuous || type == FeatureType::kDate;
  return type != FeatureType::kCategorical;
}

MetricStorage metric_storage(std::string_view metric) {
  if (metric == "count" || metric == "missing" || metric == "unique") return MetricStorage::kInteger;
  if (metric == "mean" || metric == "median" || metric == "std") return MetricStorage::kFloat;
  return MetricStorage::kColumn;
}

bool native_kind_allowed(NumberKind kind, FeatureType type, bool grouped) {
  // Time stamps are summarised natively only as dates (or ids) of a whole column; pandas
  // keeps its own answers for the rest (a sum of time stamps is its error).
  if (kind != NumberKind::kTimestamp) return true;
  return !grouped && (type == FeatureType::kDate || type == FeatureType::kId);
}

std::vector<std::string> wanted_metrics(FeatureType type, const std::optional<std::vector<std::string>>& only) {
  std::vector<std::string> names;
  for (const std::string& name : metric_names()) {
    if (only && std::find(only->begin(), only->end(), name) == only->end()) continue;
    if (!metric_applies(name, type)) continue;
    names.push_back(name);
  }
  return names;
}

}  // namespace pellar::core::pipelines::fingerprint
