#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::anomaly_detection::detectors::py {

// Tests that look at whole rows of the numeric columns: the robust Mahalanobis test on
// a frame given at construction, and the two feature detectors that flag rows once and
// report them for every numeric column. Plain classes: no test type.

/// Rows whose robust (Minimum Covariance Determinant) distance lies above the 97.5th
/// percentile of all rows' distances.
struct MahalanobisTest {
  MahalanobisTest(nb::object data_, nb::handle features_);
  nb::object data;
  nb::object features;
  nb::dict run_test() const;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// Rows an Isolation Forest built from `isolation_forest_params` labels as outliers.
struct IsolationForestFeatureDetector {
  IsolationForestFeatureDetector(nb::handle params, nb::object test_type_, nb::object multiplier);
  nb::object isolation_forest_params;
  nb::object test_type;
  nb::object iqr_multiplier;
  nb::dict run_test(nb::handle data) const;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// Rows whose Mahalanobis distance from the column means exceeds `threshold`.
struct MahalanobisFeatureDetector {
  MahalanobisFeatureDetector(nb::object threshold_, nb::object test_type_, nb::object mad)
      : threshold(std::move(threshold_)), test_type(std::move(test_type_)), mad_threshold(std::move(mad)) {}
  nb::object threshold;
  nb::object test_type;
  nb::object mad_threshold;
  nb::dict run_test(nb::handle data) const;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// The numeric sub-frame of `data` (integer, floating and complex columns, every row).
nb::object validate_numeric_features(nb::handle data);

/// One distance per row of the numeric frame `data` from `mean_vals` (matched by column
/// label when it is labelled) under `inv_cov_matrix`, as a float64 array.
nb::object compute_mahalanobis_distance(nb::handle data, nb::handle mean_vals, nb::handle inv_cov_matrix);

}  // namespace pellar::engine::anomaly_detection::detectors::py
