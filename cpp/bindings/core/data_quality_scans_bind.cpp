/*
 * Binds the data quality scans as Python classes, each in a submodule whose name comes from the
 * scan registry. The operation name is the key to it all: row() finds the registry row, and that
 * row supplies the submodule, the class name and the public module. scan_class() binds the class,
 * and the add_..._members helpers then fill it. The snapshots.snapshot_scans module must exist in
 * core beforehand, because the entry function looks it up and does not create it.
 */
#include "bindings/nb_common.hpp"
#include "core/snapshots/py/data_quality_scans.hpp"
#include "core/snapshots/scan_registry.hpp"

namespace pellar::bindings::core_data_quality_scans_bind {

namespace snapshots = core::snapshots::py;

namespace {

// The row of a scan class the binder makes.
const core::snapshots::ScanRow& row(const char* operation) { return core::snapshots::scan_row(operation); }

// The scan class of `operation`'s row, bound in `scope` and shown in its public module.
template <class Scan>
nb::class_<Scan, snapshots::AbstractSnapshotScan> scan_class(nb::handle scope, const char* operation) {
  // The class name and the public module are read from one row, so a change in the registry
  // reaches both.
  const core::snapshots::ScanRow& scan = row(operation);
  auto cls = snapshots::bind_scan_class<Scan, snapshots::AbstractSnapshotScan>(scope, scan.class_name);
  set_public_module(cls, core::snapshots::scan_class_module(scan).c_str());
  return cls;
}

}  // namespace

void bind_core_data_quality_scans(nb::module_& core) {
  // A missing attribute raises AttributeError here, before any scan is bound.
  nb::module_ scans = nb::borrow<nb::module_>(core.attr("snapshots").attr("snapshot_scans"));
  nb::module_ missing = def_submodule(scans, row("scan_missing_data").module);
  auto missing_data = scan_class<snapshots::MissingDataScan>(missing, "scan_missing_data");
  snapshots::add_missing_data_scan_members(missing_data);
  missing_data.def_static("calculate_missing_data_statistics", &snapshots::calculate_missing_data_statistics,
                          "snapshot"_a, "features"_a.none() = nb::none(),
                          "The fraction of empty cells of every tested column.");

  nb::module_ sparsity = def_submodule(scans, row("scan_sparsity").module);
  auto sparsity_scan = scan_class<snapshots::SparsityScan>(sparsity, "scan_sparsity");
  snapshots::add_sparsity_scan_members(sparsity_scan);
  sparsity_scan.def_static("calculate_sparsity_density", &snapshots::calculate_sparsity_density, "snapshot"_a,
                           "The share of the base dataset's cells that are 0 or empty.");

  nb::module_ outliers = def_submodule(scans, row("scan_outliers").module);
  // Registered on the submodule, unlike the missing data and sparsity calculations, which are
  // static methods of their scan class. Python callers therefore reach it without naming the
  // class, and it takes a dataset where those two take a snapshot.
  outliers.def("calculate_outliers_per_feature", &snapshots::calculate_outliers_per_feature, "dataset"_a, "threshold"_a,
               "features"_a.none() = nb::none(),
               "The number of values with an absolute z-score above the threshold, per continuous column.");
  auto outlier_scan = scan_class<snapshots::OutlierScan>(outliers, "scan_outliers");
  snapshots::add_outlier_scan_members(outlier_scan);

  nb::module_ categories = def_submodule(scans, row("unknown_missing_categories_scan").module);
  categories.def("find_missing_and_unknown_categoies", &snapshots::find_missing_and_unknown_categoies, "snapshot"_a,
                 "features"_a.none() = nb::none(),
                 "The categories only the base or only the comparison dataset holds, and the category counts.");
  auto category_scan =
      scan_class<snapshots::MissingUnknownFeatureCategoryScan>(categories, "unknown_missing_categories_scan");
  snapshots::add_category_scan_members(category_scan);

  nb::module_ duplicates = def_submodule(scans, row("scan_duplicate_rows").module);
  auto duplicate_scan = scan_class<snapshots::DatasetDuplicateRowScan>(duplicates, "scan_duplicate_rows");
  snapshots::add_duplicate_row_scan_members(duplicate_scan);
}

}  // namespace pellar::bindings::core_data_quality_scans_bind
