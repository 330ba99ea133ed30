#include "core/snapshots/py/snapshot_operations.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/py/import_cache.hpp"
#include "common/py/native_signature.hpp"
#include "core/issues/py/issues.hpp"
#include "core/snapshots/py/annotated_objects.hpp"
#include "core/snapshots/py/scan_arguments.hpp"
#include "core/snapshots/py/scan_frame.hpp"
#include "core/snapshots/py/snapshot.hpp"

namespace pellar::core::snapshots::py {

using namespace nb::literals;
using config::py::UndeclaredPolicy;

namespace {

constexpr const char* kScans = "pellar_navlet.core.snapshots.snapshot_scans.";
constexpr const char* kDataQuality = "data-quality scans and expectations";
constexpr const char* kDrift = "drift and leakage scans";
constexpr const char* kMetrics = "snapshot scan framework and metric scans";

// The run of one scan class's scan for a snapshot operation: the scan class, looked up
// when the operation runs, gets the snapshot and every option by name (and the further
// options where they are passed on). `left_to_scan`: flags passed on only where the caller
// (or the configuration) chose a value other than the operation's default, given here; at
// the default the scan class runs its own default test (the per-feature p-value scans test
// at the family-wise level only when the sides are left to them).
struct ScanClassRun {
  std::string path;
  const char* scan_class;
  const char* subsystem;
  std::vector<std::pair<std::string, bool>> left_to_scan;

  ScanResultObject operator()(nb::handle self, nb::kwargs options) const {
    read_texts_as_lists(options);
    nb::object cls = later_part(path.c_str(), scan_class, subsystem);
    nb::dict arguments;
    for (auto [key, value] : options) {
      const std::string name = nb::cast<std::string>(nb::str(key));
      const auto at_default = std::find_if(left_to_scan.begin(), left_to_scan.end(), [&](const auto& entry) {
        return entry.first == name && PyBool_Check(value.ptr()) && (value.ptr() == Py_True) == entry.second;
      });
      if (at_default == left_to_scan.end()) arguments[key] = value;
    }
    arguments["snapshot"] = self;
    return nb::borrow<ScanResultObject>(cls.attr("scan")(**arguments));
  }
};

ScanClassRun scan_run(const char* module, const char* scan_class, const char* subsystem,
                      std::vector<std::pair<std::string, bool>> left_to_scan = {}) {
  return ScanClassRun{std::string(kScans) + module, scan_class, subsystem, std::move(left_to_scan)};
}

constexpr const char* kScanDoc = "Run the scan class's scan on this snapshot and answer its three frames.";

// The operation `name` of a scan class's run: its options, declared by `options` (with
// `FurtherOptions`, also further named options), all go to the run by name.
template <bool FurtherOptions = false, typename... Options>
void add_scan_operation(nb::handle cls, const char* name, ScanClassRun run, const Options&... options) {
  add_declared_operation(
      cls, name, kScanDoc,
      declared_function<FurtherOptions, ScanResultObject>(
          name, kScanDoc,
          [run = std::move(run)](nb::handle self, nb::kwargs all, nb::kwargs) { return run(self, std::move(all)); },
          options...));
}

// The operations of the metric scans that read features, which share their options.
void add_feature_metric_operation(nb::handle cls, const char* name, ScanClassRun run, bool ignore_lower,
                                  bool ignore_upper) {
  add_scan_operation(cls, name, std::move(run), "thresholds"_a = nb::none(),
                     "ignore_lower_threshold"_a.none() = ignore_lower, "ignore_upper_threshold"_a.none() = ignore_upper,
                     "metric_filter"_a = nb::none(), "features"_a = nb::none(), "positive_outcome_label"_a.none() = 1,
                     "negative_outcome_label"_a.none() = 0,
                     "issue_storage_limit"_a.none() = issues::py::kDefaultIssueLimit);
}

// The two leakage scans' operations.
void add_leakage_operation(nb::handle cls, const char* name, ScanClassRun run) {
  add_scan_operation(cls, name, std::move(run), typed_option<FloatObject>("leakage_threshold"_a.none() = 0.9),
                     "continuous_continuous_measure"_a.none() = "pearsons",
                     "categorical_categorical_measure"_a.none() = "cramersv",
                     "categorical_continuous_measure"_a.none() = "rankbiserial",
                     "binary_continuous_measure"_a.none() = "pointbiserial",
                     "issue_storage_limit"_a.none() = issues::py::kDefaultIssueLimit);
}

// The operations of the data-quality scans.
void add_data_quality_operations(nb::handle cls) {
  add_scan_operation(cls, "scan_sparsity", scan_run("sparsity_scans", "SparsityScan", kDataQuality),
                     typed_option<FloatObject>("threshold"_a.none() = 0.9));
  add_scan_operation(cls, "scan_outliers", scan_run("outlier_scans", "OutlierScan", kDataQuality),
                     typed_option<FloatObject>("threshold"_a.none() = 3.0), "features"_a = nb::none());
  add_scan_operation(cls, "scan_missing_data", scan_run("missing_data_scans", "MissingDataScan", kDataQuality),
                     typed_option<FloatObject>("threshold"_a.none() = 0.9), "features"_a = nb::none());
  add_scan_operation(cls, "unknown_missing_categories_scan",
                     scan_run("missing_unknown_feature_scan", "MissingUnknownFeatureCategoryScan", kDataQuality),
                     "features"_a = nb::none());
}

}  // namespace

void add_declared_operation(nb::handle cls, const char* name, const char* doc, nb::object function,
                            UndeclaredPolicy policy) {
  nb::object operation =
      config::py::configured_operation(function, common::py::annotated_signature_of(function), name, true, policy);
  nb::cast<config::py::ConfigFilledCall&>(operation).set_doc(nb::str(doc));
  nb::setattr(cls, name, operation);
}

GatheredOptions gathered_options(const char* const* names, std::initializer_list<nb::handle> values,
                                 const nb::kwargs& further) {
  GatheredOptions gathered;
  for (nb::handle value : values) gathered.all[*names++] = value;
  for (auto [key, value] : further) gathered.all[key] = value;
  read_texts_as_lists(gathered.all);
  for (auto [key, value] : further) gathered.further[key] = gathered.all[key];
  return gathered;
}

namespace {

// The operations of the drift scans, which take their measures' further options by name.
void add_drift_operations(nb::handle cls) {
  const nb::object none = nb::none();
  const long limit = issues::py::kDefaultIssueLimit;
  add_scan_operation<true>(cls, "scan_drift_metrics", scan_run("drift_metrics_scan", "DriftMetricScan", kDrift),
                           "thresholds"_a = none, "drift_measures"_a = none, "ignore_lower_threshold"_a = none,
                           "ignore_upper_threshold"_a = none, "features"_a = none,
                           "issue_storage_limit"_a.none() = limit);
  add_scan_operation<true>(cls, "scan_target_drift_metrics",
                           scan_run("drift_metrics_scan", "TargetDriftMetricScan", kDrift), "thresholds"_a = none,
                           "drift_measures"_a = none, "ignore_lower_threshold"_a = none,
                           "ignore_upper_threshold"_a = none, "issue_storage_limit"_a.none() = limit);
  add_scan_operation<true>(
      cls, "scan_concept_drift_metrics", scan_run("concept_drift_metrics_scan", "ConceptDriftMetricScan", kDrift),
      "thresholds"_a = none, "concept_drift_measures"_a = none, "ignore_lower_threshold"_a = none,
      "ignore_upper_threshold"_a = none, "number_of_bins"_a.none() = 10, "issue_storage_limit"_a.none() = limit);
}

}  // namespace

void add_snapshot_scan_operations(nb::handle cls) {
  const nb::object none = nb::none();
  const long limit = issues::py::kDefaultIssueLimit;
  add_scan_operation<true>(cls, "scan_accuracy_metrics", scan_run("accuracy_scans", "AccuracyMetricScan", kMetrics),
                           "thresholds"_a = none, "ignore_lower_threshold"_a.none() = false,
                           "ignore_upper_threshold"_a.none() = true, "metric_filter"_a = none,
                           "positive_outcome_label"_a.none() = 1, "negative_outcome_label"_a.none() = 0,
                           "issue_storage_limit"_a.none() = limit);
  add_scan_operation(cls, "scan_bias_metrics", scan_run("bias_metrics_scans", "BiasMetricScan", kMetrics),
                     "thresholds"_a.none(), "ignore_lower_threshold"_a.none() = true,
                     "ignore_upper_threshold"_a.none() = false, "metric_filter"_a = none,
                     "issue_storage_limit"_a.none() = limit);
  add_drift_operations(cls);
  add_leakage_operation(cls, "scan_target_leakage", scan_run("leakage_scans", "TargetLeakageScan", kDrift));
  add_leakage_operation(cls, "scan_demographic_leakage", scan_run("leakage_scans", "DemographicLeakageScan", kDrift));
  add_data_quality_operations(cls);
  add_feature_metric_operation(cls, "scan_distribution_change",
                               scan_run("distribution_change_snapshot", "DistributionChangeMetricScan", kMetrics,
                                        {{"ignore_lower_threshold", false}, {"ignore_upper_threshold", true}}),
                               false, true);
  add_feature_metric_operation(cls, "scan_categorical_data_metrics",
                               scan_run("categorical_data_metrics_scan", "CategoricalDataMetricsScan", kMetrics), true,
                               false);
  add_feature_metric_operation(cls, "scan_mixed_datatypes",
                               scan_run("mixed_datatypes_scan", "MixedDatatypesMetricScan", kMetrics), true, false);
  add_scan_operation(cls, "scan_duplicate_rows",
                     scan_run("duplicate_row_scans", "DatasetDuplicateRowScan", kDataQuality), "features"_a = none,
                     "issue_storage_limit"_a.none() = limit);
  add_pipeline_scan_operations(cls);
}

}  // namespace pellar::core::snapshots::py
