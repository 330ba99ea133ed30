#include "core/snapshots/py/snapshot_operations.hpp"

#include <string>
#include <utility>

#include "common/py/import_cache.hpp"
#include "core/issues/py/issues.hpp"
#include "core/snapshots/py/scan_arguments.hpp"
#include "core/snapshots/py/scan_frame.hpp"
#include "core/snapshots/py/snapshot.hpp"

namespace pellar::core::snapshots::py {

using namespace nb::literals;
using config::py::UndeclaredPolicy;

namespace {

constexpr const char* kScans = "pellar_navlet.core.snapshots.snapshot_scans.";
constexpr const char* kDataQuality = "data-quality scans and expectations";

nb::object signature_of(const OperationDeclaration& declaration) {
  nb::handle inspect = common::py::cached_module("inspect");
  nb::object parameter = inspect.attr("Parameter");
  nb::object kind = declaration.keyword_only ? parameter.attr("KEYWORD_ONLY") : parameter.attr("POSITIONAL_OR_KEYWORD");
  nb::list declared;
  declared.append(parameter("self", parameter.attr("POSITIONAL_OR_KEYWORD")));
  for (const OperationOption& entry : declaration.options) {
    nb::dict extra;
    if (entry.default_.is_valid()) extra["default"] = entry.default_;
    if (entry.annotation != nullptr) extra["annotation"] = entry.annotation;
    declared.append(parameter(entry.name, kind, **extra));
  }
  if (declaration.var_keyword) declared.append(parameter("kwargs", parameter.attr("VAR_KEYWORD")));
  if (declaration.returns == nullptr) return inspect.attr("Signature")(declared);
  return inspect.attr("Signature")(declared, "return_annotation"_a = declaration.returns);
}

// One scan-class operation: the scan class, looked up when the operation runs, gets the
// snapshot and every option by name (and the further options where they are passed on).
// `left_to_scan`: options passed on only where the caller (or the configuration) chose a
// value other than the operation's default; at the default the scan class runs its own
// default test (the per-feature p-value scans test at the family-wise level only when the
// sides are left to them).
OperationDeclaration scan_class_operation(const char* name, const char* module, const char* scan_class,
                                          const char* subsystem, std::vector<OperationOption> options,
                                          UndeclaredPolicy policy, std::vector<std::string> left_to_scan = {}) {
  OperationDeclaration declaration;
  declaration.name = name;
  declaration.doc = "Run the scan class's scan on this snapshot and answer its three frames.";
  declaration.returns = "pellar_navlet.core.snapshots.snapshots.ScanResult";
  declaration.options = std::move(options);
  // The scan classes take no option beyond those declared: an operation declared with
  // further named options still refuses one it does not know (a misspelt option would
  // otherwise be dropped silently), naming the options that exist.
  declaration.var_keyword = policy != UndeclaredPolicy::kRefuse;
  declaration.policy = UndeclaredPolicy::kRefuse;
  const std::string path = std::string(kScans) + module;
  // The flags left to the scan, with their defaults.
  std::vector<std::pair<std::string, bool>> defaults;
  for (const std::string& left : left_to_scan) {
    for (const OperationOption& entry : declaration.options) {
      if (left == entry.name && entry.default_.is_valid() && PyBool_Check(entry.default_.ptr())) {
        defaults.emplace_back(left, entry.default_.ptr() == Py_True);
      }
    }
  }
  declaration.body = [path, scan_class, subsystem, defaults](nb::handle self, nb::kwargs kwargs) -> nb::object {
    nb::object cls = later_part(path.c_str(), scan_class, subsystem);
    nb::dict arguments;
    for (auto [key, value] : kwargs) {
      const std::string name = nb::cast<std::string>(nb::str(key));
      if (name == "self") continue;
      const auto at_default = std::find_if(defaults.begin(), defaults.end(), [&](const auto& entry) {
        return entry.first == name && PyBool_Check(value.ptr()) && (value.ptr() == Py_True) == entry.second;
      });
      if (at_default == defaults.end()) arguments[key] = value;
    }
    arguments["snapshot"] = self;
    return cls.attr("scan")(**arguments);
  };
  return declaration;
}

}  // namespace

nb::object issue_limit_default() { return nb::int_(issues::py::kDefaultIssueLimit); }

void add_operation(nb::handle cls, OperationDeclaration declaration) {
  nb::object signature = signature_of(declaration);
  auto body = declaration.body;
  nb::object function = nb::cpp_function(
      [body](nb::handle self, nb::kwargs kwargs) {
        read_texts_as_lists(kwargs);
        return body(self, std::move(kwargs));
      },
      nb::name(declaration.name),
      "self"_a, "kwargs"_a, declaration.doc);
  nb::object operation =
      config::py::configured_operation(function, signature, declaration.name, true, declaration.policy);
  nb::cast<config::py::ConfigFilledCall&>(operation).set_doc(nb::str(declaration.doc));
  nb::setattr(cls, declaration.name, operation);
}

nb::object option(const nb::kwargs& kwargs, const char* name) { return kwargs[name]; }

nb::dict further_options(const nb::kwargs& kwargs, const std::vector<OperationOption>& declared) {
  nb::dict further;
  for (auto [key, value] : kwargs) {
    const std::string name = nb::cast<std::string>(nb::str(key));
    bool known = name == "self";
    for (const OperationOption& entry : declared) known = known || name == entry.name;
    if (!known) further[key] = value;
  }
  return further;
}

void add_snapshot_scan_operations(nb::handle cls) {
  nb::object none = nb::none();
  nb::object yes = nb::bool_(true);
  nb::object no = nb::bool_(false);
  nb::object limit = issue_limit_default();
  const char* kMetrics = "snapshot scan framework and metric scans";
  const char* kDrift = "drift and leakage scans";
  auto metric_options = [&](nb::object ignore_lower, nb::object ignore_upper) {
    return std::vector<OperationOption>{{"thresholds", none},
                                        {"ignore_lower_threshold", ignore_lower},
                                        {"ignore_upper_threshold", ignore_upper},
                                        {"metric_filter", none},
                                        {"features", none},
                                        {"positive_outcome_label", nb::int_(1)},
                                        {"negative_outcome_label", nb::int_(0)},
                                        {"issue_storage_limit", limit}};
  };
  std::vector<OperationOption> leakage = {{"leakage_threshold", nb::float_(0.9), "float | None"},
                                          {"continuous_continuous_measure", nb::str("pearsons")},
                                          {"categorical_categorical_measure", nb::str("cramersv")},
                                          {"categorical_continuous_measure", nb::str("rankbiserial")},
                                          {"binary_continuous_measure", nb::str("pointbiserial")},
                                          {"issue_storage_limit", limit}};
  std::vector<OperationDeclaration> operations;
  operations.push_back(scan_class_operation("scan_accuracy_metrics", "accuracy_scans", "AccuracyMetricScan", kMetrics,
                                            {{"thresholds", none},
                                             {"ignore_lower_threshold", no},
                                             {"ignore_upper_threshold", yes},
                                             {"metric_filter", none},
                                             {"positive_outcome_label", nb::int_(1)},
                                             {"negative_outcome_label", nb::int_(0)},
                                             {"issue_storage_limit", limit}},
                                            UndeclaredPolicy::kDrop));
  operations.push_back(scan_class_operation("scan_bias_metrics", "bias_metrics_scans", "BiasMetricScan", kMetrics,
                                            {{"thresholds", nb::object()},
                                             {"ignore_lower_threshold", yes},
                                             {"ignore_upper_threshold", no},
                                             {"metric_filter", none},
                                             {"issue_storage_limit", limit}},
                                            UndeclaredPolicy::kRefuse));
  operations.push_back(scan_class_operation("scan_drift_metrics", "drift_metrics_scan", "DriftMetricScan", kDrift,
                                            {{"thresholds", none},
                                             {"drift_measures", none},
                                             {"ignore_lower_threshold", none},
                                             {"ignore_upper_threshold", none},
                                             {"features", none},
                                             {"issue_storage_limit", limit}},
                                            UndeclaredPolicy::kPass));
  operations.push_back(scan_class_operation("scan_target_drift_metrics", "drift_metrics_scan", "TargetDriftMetricScan",
                                            kDrift,
                                            {{"thresholds", none},
                                             {"drift_measures", none},
                                             {"ignore_lower_threshold", none},
                                             {"ignore_upper_threshold", none},
                                             {"issue_storage_limit", limit}},
                                            UndeclaredPolicy::kPass));
  operations.push_back(scan_class_operation("scan_concept_drift_metrics", "concept_drift_metrics_scan",
                                            "ConceptDriftMetricScan", kDrift,
                                            {{"thresholds", none},
                                             {"concept_drift_measures", none},
                                             {"ignore_lower_threshold", none},
                                             {"ignore_upper_threshold", none},
                                             {"number_of_bins", nb::int_(10)},
                                             {"issue_storage_limit", limit}},
                                            UndeclaredPolicy::kPass));
  operations.push_back(scan_class_operation("scan_target_leakage", "leakage_scans", "TargetLeakageScan", kDrift, leakage,
                                            UndeclaredPolicy::kRefuse));
  operations.push_back(scan_class_operation("scan_demographic_leakage", "leakage_scans", "DemographicLeakageScan",
                                            kDrift, leakage, UndeclaredPolicy::kRefuse));
  operations.push_back(scan_class_operation("scan_sparsity", "sparsity_scans", "SparsityScan", kDataQuality,
                                            {{"threshold", nb::float_(0.9), "float | None"}}, UndeclaredPolicy::kRefuse));
  operations.push_back(scan_class_operation("scan_outliers", "outlier_scans", "OutlierScan", kDataQuality,
                                            {{"threshold", nb::float_(3.0), "float | None"}, {"features", none}},
                                            UndeclaredPolicy::kRefuse));
  operations.push_back(scan_class_operation("scan_missing_data", "missing_data_scans", "MissingDataScan", kDataQuality,
                                            {{"threshold", nb::float_(0.9), "float | None"}, {"features", none}},
                                            UndeclaredPolicy::kRefuse));
  operations.push_back(scan_class_operation("unknown_missing_categories_scan", "missing_unknown_feature_scan",
                                            "MissingUnknownFeatureCategoryScan", kDataQuality, {{"features", none}},
                                            UndeclaredPolicy::kRefuse));
  operations.push_back(scan_class_operation("scan_distribution_change", "distribution_change_snapshot",
                                            "DistributionChangeMetricScan", kMetrics, metric_options(no, yes),
                                            UndeclaredPolicy::kRefuse, {"ignore_lower_threshold", "ignore_upper_threshold"}));
  operations.push_back(scan_class_operation("scan_categorical_data_metrics", "categorical_data_metrics_scan",
                                            "CategoricalDataMetricsScan", kMetrics, metric_options(yes, no),
                                            UndeclaredPolicy::kRefuse));
  operations.push_back(scan_class_operation("scan_mixed_datatypes", "mixed_datatypes_scan", "MixedDatatypesMetricScan",
                                            kMetrics, metric_options(yes, no), UndeclaredPolicy::kRefuse));
  operations.push_back(scan_class_operation("scan_duplicate_rows", "duplicate_row_scans", "DatasetDuplicateRowScan",
                                            kDataQuality, {{"features", none}, {"issue_storage_limit", limit}},
                                            UndeclaredPolicy::kRefuse));
  for (OperationDeclaration& declaration : operations) add_operation(cls, std::move(declaration));
  add_pipeline_scan_operations(cls);
}

}  // namespace pellar::core::snapshots::py
