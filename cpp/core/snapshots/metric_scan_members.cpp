#include "core/snapshots/metric_scan_members.hpp"

#include "common/errors.hpp"
#include "core/snapshots/metric_scan_plan.hpp"

namespace pellar::core::snapshots {
namespace {

constexpr const char* kWholeDescriptionTail =
    " This scans the base dataset (more specifically the validation samples of the dataset) for issues where the "
    "value of the specified accuracy metrics are below and/or above the specified thresholds.";

const MetricScanMember kMembers[] = {
    {"AccuracyMetricScan",
     "pellar_navlet.core.snapshots.snapshot_scans.accuracy_scans",
     "scan_accuracy_metrics",
     "ACCURACY_METRICS",
     "Scan for accuracy issues.",
     false,
     {0.5, 1.0},
     "pellar_navlet.core.metrics.accuracy.metrics",
     "ACCURACY_METRICS_REGISTRY",
     false,
     true,
     "accuracy",
     "",
     "",
     "accuracy_metric_functions",
     false,
     false},
    // Bias metrics are gaps between groups: a large one is the finding, so the upper side
    // is tested by default.
    {"BiasMetricScan",
     "pellar_navlet.core.snapshots.snapshot_scans.bias_metrics_scans",
     "scan_bias_metrics",
     "ACCURACY_METRICS",
     "Scan for bias issues.",
     false,
     {0.0, 0.1},
     "pellar_navlet.core.metrics.bias.metrics",
     "BIAS_METRICS_REGISTRY",
     true,
     false,
     "bias",
     "",
     "",
     "bias_metric_functions",
     false,
     false},
    // Distribution-change metrics are p-values: the default interval admits p >= 0.05 and
    // the lower side is tested, so a changed distribution is what the scan reports.
    {"DistributionChangeMetricScan",
     "pellar_navlet.core.snapshots.snapshot_scans.distribution_change_snapshot",
     "scan_distribution_change_metrics",
     "DISTRIBUTION_CHANGE",
     "Scan for distribution chanage issues.",
     true,
     {0.05, 1.0},
     "pellar_navlet.core.metrics.distribution_change.metrics",
     "DISTRIBUTION_CHANGE_METRICS_REGISTRY",
     false,
     true,
     "distribution change",
     "Calculated drift measure '",
     "continuous_features",
     "distribution_change_metric_functions",
     false,
     true},
    // Categorical-data metrics count the comparison categories that the base lacks: any
    // count above the interval (0, 1) is the finding, so the upper side is tested.
    {"CategoricalDataMetricsScan",
     "pellar_navlet.core.snapshots.snapshot_scans.categorical_data_metrics_scan",
     "scan_categorical_data_metrics",
     "DATA_ISSUES",
     "Scan for categorical data issues. This scan analyzes categorical features in the dataset for issues such as "
     "missing categories.",
     true,
     {0.0, 1.0},
     "pellar_navlet.core.metrics.categorical_data.metrics",
     "CATEGORICAL_DATA_METRICS_REGISTRY",
     true,
     false,
     "categorical data",
     "Categorical data metric '",
     "categorical_features",
     "categorical_data_metric_functions",
     false,
     false},
    // Mixed-datatypes checks read one column of the base dataset; a mixed column shows as a
    // value above its check's default interval, so the upper side is tested.
    {"MixedDatatypesMetricScan",
     "pellar_navlet.core.snapshots.snapshot_scans.mixed_datatypes_scan",
     "scan_mixed_datatypes_metrics",
     "MIXED_DATATYPES",
     "Scan for mixed datatypes issues.",
     true,
     {0.0, 1.0},
     "pellar_navlet.core.metrics.mixed_datatypes.metrics",
     "MIXED_DATATYPES_METRICS_REGISTRY",
     true,
     false,
     "mixed datatypes",
     "Calculated drift measure '",
     "",
     "mixed_datatypes_metric_functions",
     true,
     false},
};

}  // namespace

const MetricScanMember& member_named(const char* class_name) {
  for (const MetricScanMember& member : kMembers) {
    if (std::string(member.class_name) == class_name) return member;
  }
  throw common::NotFound(std::string("No metric scan is named ") + class_name + ".");
}

std::string class_key(const MetricScanMember& member) {
  return std::string("snapshots.metric_scan.") + member.class_name;
}

Interval default_interval_of(const MetricScanMember& member, std::string_view metric_name) {
  return resolve_threshold(metric_sources(member, metric_name, std::nullopt, IgnoreFlags{})).interval;
}

std::string description_of(const MetricScanMember& member) {
  if (std::string(member.class_name) == "CategoricalDataMetricsScan") return member.description;
  std::string tail = kWholeDescriptionTail;
  if (std::string(member.words) == "bias") tail.replace(tail.find("accuracy metrics"), 8, "bias");
  return std::string(member.description) + tail;
}

}  // namespace pellar::core::snapshots
