#include "bindings/nb_common.hpp"
#include "core/issues/py/issues.hpp"
#include "core/snapshots/py/abstract_scan.hpp"
#include "core/snapshots/py/metric_scans.hpp"

namespace pellar::bindings {

namespace snapshots = core::snapshots::py;

void bind_core_snapshots(nb::module_& core) {
  nb::module_ package = def_submodule(core, "snapshots");
  nb::module_ types = def_submodule(package, "types");
  types.attr("SnapshotScanType") = snapshots::make_snapshot_scan_type();

  nb::module_ scans = def_submodule(package, "snapshot_scans");
  nb::module_ results = def_submodule(scans, "scan_results");
  results.attr("ScanResult") = snapshots::make_scan_result_type();

  nb::module_ contract = def_submodule(scans, "abstract_scan");
  contract.attr("DEFAULT_ISSUE_LIMIT") = core::issues::py::kDefaultIssueLimit;
  contract.attr("ScanResultDataframes") = snapshots::make_scan_result_dataframes_alias();
  contract.def("output_to_dataframe", &snapshots::output_to_dataframe, "output"_a,
               "The result's segments, issues and issue aggregates as three frames.");
  nb::object base = snapshots::make_abstract_snapshot_scan();
  contract.attr("AbstractSnapshotScan") = base;

  nb::module_ accuracy = def_submodule(scans, "accuracy_scans");
  accuracy.attr("AccuracyMetricScan") = snapshots::make_metric_scan_class("AccuracyMetricScan", base);
  nb::module_ distribution = def_submodule(scans, "distribution_change_snapshot");
  distribution.attr("DistributionChangeMetricScan") =
      snapshots::make_metric_scan_class("DistributionChangeMetricScan", base);
}

}  // namespace pellar::bindings
