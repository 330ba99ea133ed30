#pragma once

#include "common/py/nb.hpp"
#include "core/snapshots/py/abstract_scan.hpp"

namespace pellar::core::snapshots::py {

// The data-quality scans of a snapshot's base dataset: missing data per column, the
// dataset's sparsity, z-score outliers per continuous column (module files
// missing_data_scans, sparsity_scans, outlier_scans), the categories only one of two
// datasets holds (missing_unknown_feature_scan) and groups of duplicate rows
// (duplicate_row_scans). Each class derives from AbstractSnapshotScan; its names and kind
// are its scan row's.

/// The fraction of empty cells of every tested column of the base dataset (a registered
/// "missing_data" handler's mapping instead, when there is one).
nb::object calculate_missing_data_statistics(nb::handle snapshot, nb::handle features);

/// The share of the base dataset's cells (features and target) that are 0 or empty.
nb::object calculate_sparsity_density(nb::handle snapshot);

/// The number of values with |z| > threshold of every examined continuous column.
nb::object calculate_outliers_per_feature(nb::handle dataset, nb::handle threshold, nb::handle features);

/// (category map, count map) of the categorical features both datasets share.
nb::object find_missing_and_unknown_categoies(nb::handle snapshot, nb::handle features);

/// The same, the categories only one side holds judged at the level of a scan testing
/// `features_tested` features (at least those compared).
nb::object categories_of_one_side(nb::handle snapshot, nb::handle features, std::size_t features_tested);

// The scan classes of this family, bound over these types; `add_*_members` declares each
// class's constants and operations.
struct MissingDataScan : AbstractSnapshotScan {
  static constexpr const char* kDoc = "Class for missing data snapshot scans.";
};
struct SparsityScan : AbstractSnapshotScan {
  static constexpr const char* kDoc = "Class for sparsity snapshot scans.";
};
struct OutlierScan : AbstractSnapshotScan {
  static constexpr const char* kDoc = "Class for outlier snapshot scans.";
};
struct MissingUnknownFeatureCategoryScan : AbstractSnapshotScan {
  static constexpr const char* kDoc = "Class for missing and unknown category snapshot scans.";
};
struct DatasetDuplicateRowScan : AbstractSnapshotScan {
  static constexpr const char* kDoc = "Class for duplicate row snapshot scans.";
};

void add_missing_data_scan_members(nb::handle cls);
void add_sparsity_scan_members(nb::handle cls);
void add_outlier_scan_members(nb::handle cls);
void add_category_scan_members(nb::handle cls);
void add_duplicate_row_scan_members(nb::handle cls);

// Shared by the scans of this family (data_quality_scans.cpp).

/// `snapshot.name` as text.
std::string snapshot_name(nb::handle snapshot);

}  // namespace pellar::core::snapshots::py
