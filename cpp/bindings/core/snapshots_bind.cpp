/*
 * Builds the Python package for snapshot scans: the scan types, the result type, the abstract scan
 * contract and the scan classes. Names of modules and concrete classes come from the scan
 * registry, looked up by operation. Order matters, because a base class has to be registered
 * before the classes derived from it. The drift measure functions are put into a module first and
 * then held under a key, so that native code can fetch the same Python function. The snapshot
 * classes are added last, into the same package.
 */
#include "bindings/nb_common.hpp"
#include "common/py/held_objects.hpp"
#include "core/issues/py/issues.hpp"
#include "core/snapshots/py/abstract_scan.hpp"
#include "core/snapshots/py/concept_drift_scan.hpp"
#include "core/snapshots/py/drift_scan_native.hpp"
#include "core/snapshots/py/drift_scans.hpp"
#include "core/snapshots/py/leakage_scans.hpp"
#include "core/snapshots/py/metric_scans.hpp"
#include "core/snapshots/scan_registry.hpp"

namespace pellar::bindings::core_snapshots_snapshot_kinds_bind {
// Declared here and defined in the binder of the snapshot kinds; namespace and signature must
// match that definition exactly, or the symbol stays unresolved.
void bind_core_snapshot_kinds(nb::module_& package);
}  // namespace pellar::bindings::core_snapshots_snapshot_kinds_bind

namespace pellar::bindings::core_snapshots_bind {

namespace snapshots = core::snapshots::py;

namespace {

// The two drift modules' threshold functions; `family` is the default prefix and the
// family of default intervals.
void bind_threshold_functions(nb::module_& m, const char* family) {
  // A caller may override the prefix, which otherwise is the family; the threshold function below
  // has no such argument and always uses the family. The default flags are an immutable tuple, so
  // sharing it between calls does no harm.
  m.def(
      "create_issue_aggregate_dict",
      [](nb::handle measures, nb::handle lookup, nb::handle flags, const std::string& prefix) {
        return snapshots::create_issue_aggregate_dict(measures, lookup, flags, prefix);
      },
      "drift_measures"_a, "threshold_lookup"_a.none() = nb::none(),
      "ignore_thresholds"_a = nb::make_tuple(false, false), "prefix"_a = family,
      "The aggregates of every measure and tested side.");
  // The lambda outlives this call, so it captures a string of its own and does not rely on the
  // caller's pointer.
  std::string name(family);
  m.def(
      "calculate_threshold_from_value",
      [name](nb::handle value, nb::handle measure_name, nb::handle lookup, nb::handle flags) {
        return snapshots::calculate_threshold_from_value(value, measure_name, lookup, flags, name);
      },
      "ameasure_value"_a.none(), "ameasure_name"_a, "threshold_lookup"_a.none() = nb::none(),
      "ignore_thresholds"_a = nb::make_tuple(false, false),
      "The bounds a value is tested against, and the measure's interval.");
}

// A metric scan class of the family's table, in the module its scan row names.
template <class Scan>
void bind_metric_scan(nb::module_& scans, const char* operation) {
  // The registry row decides the module and the class name, so the caller must pair the template
  // argument with the right operation. The compiler cannot detect a mismatch, and the class would
  // then be published under another scan's name.
  const core::snapshots::ScanRow& row = core::snapshots::scan_row(operation);
  nb::module_ m = def_submodule(scans, row.module);
  // Needs AbstractSnapshotScan to be bound already, since nanobind refuses a class whose base type
  // it does not know.
  auto cls = snapshots::bind_scan_class<Scan, snapshots::AbstractSnapshotScan>(
      m, row.class_name, snapshots::metric_scan_doc(row.class_name));
  // The path is a temporary string that lives to the end of this statement; the pointer must not
  // be kept beyond it.
  set_public_module(cls, core::snapshots::scan_class_module(row).c_str());
  snapshots::add_metric_scan_members(row.class_name, cls);
}

// The row of a scan class the binder makes.
const core::snapshots::ScanRow& row(const char* operation) { return core::snapshots::scan_row(operation); }

}  // namespace

void bind_core_snapshots(nb::module_& core) {
  nb::module_ package = def_submodule(core, "snapshots");
  nb::module_ types = def_submodule(package, "types");
  types.attr("SnapshotScanType") = snapshots::make_snapshot_scan_type();
  types.def("_scan_rows", &snapshots::scan_row_records,
            "The scan operations of a snapshot, one record each: its names, kind and class.");

  nb::module_ scans = def_submodule(package, "snapshot_scans");
  nb::module_ results = def_submodule(scans, "scan_results");
  results.attr("ScanResult") = snapshots::make_scan_result_type();

  nb::module_ contract = def_submodule(scans, "abstract_scan");
  contract.attr("DEFAULT_ISSUE_LIMIT") = core::issues::py::kDefaultIssueLimit;
  contract.attr("ScanResultDataframes") = snapshots::make_scan_result_dataframes_alias();
  contract.def("output_to_dataframe", &snapshots::output_to_dataframe, "output"_a,
               "The result's segments, issues and issue aggregates as three frames.");
  // Comes before the other scan classes: each of them has this one as its base, directly or
  // through the leakage base.
  auto base_class = snapshots::bind_scan_class<snapshots::AbstractSnapshotScan>(contract, "AbstractSnapshotScan");
  set_public_module(base_class, snapshots::kAbstractScanModule);
  snapshots::add_abstract_scan_operations(base_class);

  bind_metric_scan<snapshots::AccuracyMetricScan>(scans, "scan_accuracy_metrics");
  bind_metric_scan<snapshots::BiasMetricScan>(scans, "scan_bias_metrics");
  bind_metric_scan<snapshots::DistributionChangeMetricScan>(scans, "scan_distribution_change");
  bind_metric_scan<snapshots::CategoricalDataMetricsScan>(scans, "scan_categorical_data_metrics");
  bind_metric_scan<snapshots::MixedDatatypesMetricScan>(scans, "scan_mixed_datatypes");

  // One module holds both the feature and the target drift scan. Its name comes from the row of
  // `scan_drift_metrics`; the row of the target scan supplies only that scan's class name.
  nb::module_ drift = def_submodule(scans, row("scan_drift_metrics").module);
  drift.def("calculate_drift_measures", &snapshots::calculate_drift_measures, "snapshot"_a, "features"_a,
            "drift_functions"_a, "log"_a, "kwargs"_a, "Every drift measure on every feature of the two datasets.");
  // The function is read back from the module, so what is held is the same Python object that
  // callers import, not a second wrapper.
  common::py::hold_object(snapshots::kDriftMeasuresKey, drift.attr("calculate_drift_measures"));
  drift.def("calculate_target_drift_measures", &snapshots::calculate_target_drift_measures, "snapshot"_a,
            "drift_functions"_a, "log"_a, "kwargs"_a, "Every drift measure on the target of the two datasets.");
  common::py::hold_object(snapshots::kTargetDriftMeasuresKey, drift.attr("calculate_target_drift_measures"));
  bind_threshold_functions(drift, "feature_drift");
  auto feature_drift = snapshots::bind_scan_class<snapshots::DriftMetricScan, snapshots::AbstractSnapshotScan>(
      drift, row("scan_drift_metrics").class_name);
  set_public_module(feature_drift, snapshots::kDriftModule);
  // The flag picks the variant: false for features here, true for the target below.
  snapshots::add_drift_scan_members(false, feature_drift);
  auto target_drift = snapshots::bind_scan_class<snapshots::TargetDriftMetricScan, snapshots::AbstractSnapshotScan>(
      drift, row("scan_target_drift_metrics").class_name);
  set_public_module(target_drift, snapshots::kDriftModule);
  snapshots::add_drift_scan_members(true, target_drift);

  nb::module_ concept_module = def_submodule(scans, row("scan_concept_drift_metrics").module);
  concept_module.def("calculate_concept_drift_measures", &snapshots::calculate_concept_drift_measures, "snapshot"_a,
                     "drift_functions"_a, "log"_a, "number_of_bins"_a = 10, "kwargs"_a,
                     "Every concept drift measure on the conditional target distributions of every feature.");
  common::py::hold_object(snapshots::kConceptMeasuresKey, concept_module.attr("calculate_concept_drift_measures"));
  bind_threshold_functions(concept_module, "concept_drift");
  auto concept_drift = snapshots::bind_scan_class<snapshots::ConceptDriftMetricScan, snapshots::AbstractSnapshotScan>(
      concept_module, row("scan_concept_drift_metrics").class_name);
  set_public_module(concept_drift, snapshots::kConceptModule);
  snapshots::add_concept_drift_scan_members(concept_drift);

  nb::module_ leakage = def_submodule(scans, row("scan_target_leakage").module);
  leakage.def("calculate_feature_target_correlation_measures",
              &snapshots::calculate_feature_target_correlation_measures, "snapshot"_a, "measures"_a,
              "is_target_binary"_a, "One correlation measure per feature against the target, on the training split.");
  leakage.def("calculate_feature_protected_correlation_measures",
              &snapshots::calculate_feature_protected_correlation_measures, "snapshot"_a, "measures"_a,
              "One correlation measure per feature against the protected attribute, on the training split.");
  // A middle layer between the abstract scan and the two leakage scans. It is registered before
  // them because both name it as their base type.
  auto leakage_base =
      snapshots::bind_scan_class<snapshots::AbstractSnapshotLeakageScan, snapshots::AbstractSnapshotScan>(
          leakage, "AbstractSnapshotLeakageScan");
  set_public_module(leakage_base, snapshots::kLeakageModule);
  snapshots::add_abstract_leakage_scan_members(leakage_base);
  auto target_leakage =
      snapshots::bind_scan_class<snapshots::TargetLeakageScan, snapshots::AbstractSnapshotLeakageScan>(
          leakage, row("scan_target_leakage").class_name);
  set_public_module(target_leakage, snapshots::kLeakageModule);
  // True selects the target variant and false the demographic one below; the flag has to agree
  // with the class passed beside it.
  snapshots::add_leakage_scan_members(true, target_leakage);
  auto demographic_leakage =
      snapshots::bind_scan_class<snapshots::DemographicLeakageScan, snapshots::AbstractSnapshotLeakageScan>(
          leakage, row("scan_demographic_leakage").class_name);
  set_public_module(demographic_leakage, snapshots::kLeakageModule);
  snapshots::add_leakage_scan_members(false, demographic_leakage);

  core_snapshots_snapshot_kinds_bind::bind_core_snapshot_kinds(package);
}

}  // namespace pellar::bindings::core_snapshots_bind
