#include "bindings/nb_common.hpp"
#include "core/snapshots/py/data_quality_scans.hpp"

namespace pellar::bindings {

namespace snapshots = core::snapshots::py;

void bind_core_data_quality_scans(nb::module_& core) {
  nb::module_ scans = nb::borrow<nb::module_>(core.attr("snapshots").attr("snapshot_scans"));
  using snapshots::AbstractSnapshotScan;
  using snapshots::bind_scan_class;

  nb::module_ missing = def_submodule(scans, "missing_data_scans");
  auto missing_data = bind_scan_class<snapshots::MissingDataScan, AbstractSnapshotScan>(missing, "MissingDataScan");
  set_public_module(missing_data, snapshots::kMissingDataModule);
  snapshots::add_missing_data_scan_members(missing_data);
  missing_data.def_static("calculate_missing_data_statistics", &snapshots::calculate_missing_data_statistics,
                          "snapshot"_a, "features"_a.none() = nb::none(),
                          "The fraction of empty cells of every tested column.");

  nb::module_ sparsity = def_submodule(scans, "sparsity_scans");
  auto sparsity_scan = bind_scan_class<snapshots::SparsityScan, AbstractSnapshotScan>(sparsity, "SparsityScan");
  set_public_module(sparsity_scan, snapshots::kSparsityModule);
  snapshots::add_sparsity_scan_members(sparsity_scan);
  sparsity_scan.def_static("calculate_sparsity_density", &snapshots::calculate_sparsity_density, "snapshot"_a,
                           "The share of the base dataset's cells that are 0 or empty.");

  nb::module_ outliers = def_submodule(scans, "outlier_scans");
  outliers.def("calculate_outliers_per_feature", &snapshots::calculate_outliers_per_feature, "dataset"_a, "threshold"_a,
               "features"_a.none() = nb::none(),
               "The number of values with an absolute z-score above the threshold, per continuous column.");
  auto outlier_scan = bind_scan_class<snapshots::OutlierScan, AbstractSnapshotScan>(outliers, "OutlierScan");
  set_public_module(outlier_scan, snapshots::kOutlierModule);
  snapshots::add_outlier_scan_members(outlier_scan);

  nb::module_ categories = def_submodule(scans, "missing_unknown_feature_scan");
  categories.def("find_missing_and_unknown_categoies", &snapshots::find_missing_and_unknown_categoies, "snapshot"_a,
                 "features"_a.none() = nb::none(),
                 "The categories only the base or only the comparison dataset holds, and the category counts.");
  auto category_scan = bind_scan_class<snapshots::MissingUnknownFeatureCategoryScan, AbstractSnapshotScan>(
      categories, "MissingUnknownFeatureCategoryScan");
  set_public_module(category_scan, snapshots::kCategoryModule);
  snapshots::add_category_scan_members(category_scan);

  nb::module_ duplicates = def_submodule(scans, "duplicate_row_scans");
  auto duplicate_scan =
      bind_scan_class<snapshots::DatasetDuplicateRowScan, AbstractSnapshotScan>(duplicates, "DatasetDuplicateRowScan");
  set_public_module(duplicate_scan, snapshots::kDuplicateModule);
  snapshots::add_duplicate_row_scan_members(duplicate_scan);
}

}  // namespace pellar::bindings
