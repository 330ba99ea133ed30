#include "bindings/nb_common.hpp"
#include "core/snapshots/py/data_quality_scans.hpp"

namespace pellar::bindings {

namespace snapshots = core::snapshots::py;

void bind_core_data_quality_scans(nb::module_& core) {
  nb::module_ scans = nb::borrow<nb::module_>(core.attr("snapshots").attr("snapshot_scans"));
  nb::object base = scans.attr("abstract_scan").attr("AbstractSnapshotScan");

  nb::module_ missing = def_submodule(scans, "missing_data_scans");
  missing.attr("MissingDataScan") = snapshots::make_missing_data_scan(base);

  nb::module_ sparsity = def_submodule(scans, "sparsity_scans");
  sparsity.attr("SparsityScan") = snapshots::make_sparsity_scan(base);

  nb::module_ outliers = def_submodule(scans, "outlier_scans");
  outliers.def("calculate_outliers_per_feature", &snapshots::calculate_outliers_per_feature, "dataset"_a, "threshold"_a,
               "features"_a.none() = nb::none(),
               "The number of values with an absolute z-score above the threshold, per continuous column.");
  outliers.attr("OutlierScan") = snapshots::make_outlier_scan(base);

  nb::module_ categories = def_submodule(scans, "missing_unknown_feature_scan");
  categories.def("find_missing_and_unknown_categoies", &snapshots::find_missing_and_unknown_categoies, "snapshot"_a,
                 "features"_a.none() = nb::none(),
                 "The categories only the base or only the comparison dataset holds, and the category counts.");
  categories.attr("MissingUnknownFeatureCategoryScan") = snapshots::make_category_scan(base);

  nb::module_ duplicates = def_submodule(scans, "duplicate_row_scans");
  duplicates.attr("DatasetDuplicateRowScan") = snapshots::make_duplicate_row_scan(base);
}

}  // namespace pellar::bindings
