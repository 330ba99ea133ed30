#include "core/snapshots/py/snapshot_operations.hpp"
#include "common/py/checked_objects.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/native_signature.hpp"
#include "core/issues/py/issues.hpp"
#include "core/snapshots/py/annotated_objects.hpp"
#include "core/snapshots/py/scan_arguments.hpp"
#include "core/snapshots/py/scan_frame.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/snapshots/py/snapshot.hpp"
#include "core/snapshots/scan_registry.hpp"

namespace pellar::core::snapshots::py {

using namespace nb::literals;
using config::py::UndeclaredPolicy;

namespace {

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
  /// The operation's default of its one threshold option, which a caller's None stands for
  /// (the scan class's own default may differ).
  std::optional<double> threshold;

  ScanResultObject operator()(nb::handle self, nb::kwargs options) const {
    read_texts_as_lists(options);
    nb::object cls = later_part(path.c_str(), scan_class, subsystem);
    nb::dict arguments = common::py::new_dict();
    for (auto [key, value] : options) {
      const std::string name = nb::cast<std::string>(nb::str(key));
      if (value.is_none() && threshold && (name == "threshold" || name == "leakage_threshold")) {
        arguments[key] = nb::float_(*threshold);
        continue;
      }
      const auto at_default = std::find_if(left_to_scan.begin(), left_to_scan.end(), [&](const auto& entry) {
        return entry.first == name && PyBool_Check(value.ptr()) && (value.ptr() == Py_True) == entry.second;
      });
      if (at_default == left_to_scan.end()) arguments[key] = value;
    }
    arguments["snapshot"] = self;
    return nb::borrow<ScanResultObject>(cls.attr("scan")(**arguments));
  }
};

// The run of the scan class that `row` names; with `sides_left_to_scan`,
// the flags at the row's default sides are left to the class.
ScanClassRun scan_run(const ScanRow& row, bool sides_left_to_scan = false) {
  std::vector<std::pair<std::string, bool>> left_to_scan;
  if (sides_left_to_scan) {
    left_to_scan = {{"ignore_lower_threshold", *row.defaults.ignore_lower},
                    {"ignore_upper_threshold", *row.defaults.ignore_upper}};
  }
  return ScanClassRun{scan_class_module(row), row.class_name, row.subsystem, std::move(left_to_scan),
                      row.defaults.threshold};
}

// The default of the row's one threshold option.
double threshold_default(const ScanRow& row) { return *row.defaults.threshold; }

constexpr const char* kScanDoc = "Run the scan class's scan on this snapshot and answer its three frames.";

// The operation of `row`, running the scan class the row names (`run`): its options,
// declared by `options` (with `FurtherOptions`, also further named options), all go to the
// run by name.
template <bool FurtherOptions = false, typename... Options>
void add_scan_operation(nb::handle cls, const ScanRow& row, ScanClassRun run, const Options&... options) {
  add_declared_operation(
      cls, row.operation, kScanDoc,
      declared_function<FurtherOptions, ScanResultObject>(
          row.operation, kScanDoc,
          [run = std::move(run)](nb::handle self, nb::kwargs all, nb::kwargs) { return run(self, std::move(all)); },
          options...));
}

// The operations of the metric scans that read features, which share their options.
void add_feature_metric_operation(nb::handle cls, const ScanRow& row, bool sides_left_to_scan = false) {
  add_scan_operation(cls, row, scan_run(row, sides_left_to_scan), "thresholds"_a = nb::none(),
                     "ignore_lower_threshold"_a.none() = *row.defaults.ignore_lower,
                     "ignore_upper_threshold"_a.none() = *row.defaults.ignore_upper, "metric_filter"_a = nb::none(),
                     "features"_a = nb::none(), "positive_outcome_label"_a.none() = 1,
                     "negative_outcome_label"_a.none() = 0,
                     "issue_storage_limit"_a.none() = issues::py::kDefaultIssueLimit);
}

// The two leakage scans' operations.
void add_leakage_operation(nb::handle cls, const ScanRow& row) {
  add_scan_operation(
      cls, row, scan_run(row), typed_option<FloatObject>("leakage_threshold"_a.none() = threshold_default(row)),
      "continuous_continuous_measure"_a.none() = "pearsons", "categorical_categorical_measure"_a.none() = "cramersv",
      "categorical_continuous_measure"_a.none() = "rankbiserial",
      "binary_continuous_measure"_a.none() = "pointbiserial",
      "issue_storage_limit"_a.none() = issues::py::kDefaultIssueLimit);
}

// The operations of the data-quality scans.
void add_data_quality_operations(nb::handle cls) {
  const ScanRow& sparsity = scan_row("scan_sparsity");
  add_scan_operation(cls, sparsity, scan_run(sparsity),
                     typed_option<FloatObject>("threshold"_a.none() = threshold_default(sparsity)));
  const ScanRow& outliers = scan_row("scan_outliers");
  add_scan_operation(cls, outliers, scan_run(outliers),
                     typed_option<FloatObject>("threshold"_a.none() = threshold_default(outliers)),
                     "features"_a = nb::none());
  const ScanRow& missing = scan_row("scan_missing_data");
  add_scan_operation(cls, missing, scan_run(missing),
                     typed_option<FloatObject>("threshold"_a.none() = threshold_default(missing)),
                     "features"_a = nb::none());
  const ScanRow& categories = scan_row("unknown_missing_categories_scan");
  add_scan_operation(cls, categories, scan_run(categories), "features"_a = nb::none());
}

}  // namespace

namespace detail {

void refuse_scan_without_dataset(nb::handle self, const char* name) {
  if (!nb::isinstance<Snapshot>(self) || !snapshot_field(self, &Snapshot::dataset).is_none()) return;
  throw common::InvalidArgument(
      std::string(name) + " scans the snapshot's dataset, and the snapshot " +
      repr_of(snapshot_field(self, &Snapshot::name)) +
      " holds none: a snapshot read back from the library database (snapshots.get_all, get_by_id, get_by_name) "
      "keeps its records and scans, not its datasets or model. Create a snapshot with its dataset "
      "(project.snapshots.create(name=..., dataset=...)) to scan it.");
}

}  // namespace detail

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
  const ScanRow& feature = scan_row("scan_drift_metrics");
  add_scan_operation<true>(cls, feature, scan_run(feature), "thresholds"_a = none, "drift_measures"_a = none,
                           "ignore_lower_threshold"_a = none, "ignore_upper_threshold"_a = none, "features"_a = none,
                           "issue_storage_limit"_a.none() = limit);
  const ScanRow& target = scan_row("scan_target_drift_metrics");
  add_scan_operation<true>(cls, target, scan_run(target), "thresholds"_a = none, "drift_measures"_a = none,
                           "ignore_lower_threshold"_a = none, "ignore_upper_threshold"_a = none,
                           "issue_storage_limit"_a.none() = limit);
  const ScanRow& concept_drift = scan_row("scan_concept_drift_metrics");
  add_scan_operation<true>(cls, concept_drift, scan_run(concept_drift), "thresholds"_a = none,
                           "concept_drift_measures"_a = none, "ignore_lower_threshold"_a = none,
                           "ignore_upper_threshold"_a = none, "number_of_bins"_a.none() = 10,
                           "issue_storage_limit"_a.none() = limit);
}

}  // namespace

void add_snapshot_scan_operations(nb::handle cls) {
  const nb::object none = nb::none();
  const long limit = issues::py::kDefaultIssueLimit;
  const ScanRow& accuracy = scan_row("scan_accuracy_metrics");
  add_scan_operation<true>(cls, accuracy, scan_run(accuracy), "thresholds"_a = none,
                           "ignore_lower_threshold"_a.none() = *accuracy.defaults.ignore_lower,
                           "ignore_upper_threshold"_a.none() = *accuracy.defaults.ignore_upper,
                           "metric_filter"_a = none, "positive_outcome_label"_a.none() = 1,
                           "negative_outcome_label"_a.none() = 0, "issue_storage_limit"_a.none() = limit);
  const ScanRow& bias = scan_row("scan_bias_metrics");
  add_scan_operation(cls, bias, scan_run(bias), "thresholds"_a.none(),
                     "ignore_lower_threshold"_a.none() = *bias.defaults.ignore_lower,
                     "ignore_upper_threshold"_a.none() = *bias.defaults.ignore_upper, "metric_filter"_a = none,
                     "issue_storage_limit"_a.none() = limit);
  add_drift_operations(cls);
  add_leakage_operation(cls, scan_row("scan_target_leakage"));
  add_leakage_operation(cls, scan_row("scan_demographic_leakage"));
  add_data_quality_operations(cls);
  add_feature_metric_operation(cls, scan_row("scan_distribution_change"), true);
  add_feature_metric_operation(cls, scan_row("scan_categorical_data_metrics"), true);
  add_feature_metric_operation(cls, scan_row("scan_mixed_datatypes"));
  const ScanRow& duplicates = scan_row("scan_duplicate_rows");
  add_scan_operation(cls, duplicates, scan_run(duplicates), "features"_a = none,
                     "issue_storage_limit"_a.none() = limit);
  add_pipeline_scan_operations(cls);
}

}  // namespace pellar::core::snapshots::py
