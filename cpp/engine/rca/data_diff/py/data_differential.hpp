#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::rca::data_diff::py {

// Raw metrics of one data frame and the differences between a child frame and its
// parent's along a lineage chain: moments, mutual information with a label, correlation
// structure, coefficient-of-variation and target-correlation tests. Every difference is
// child minus parent. The operations that build on others call them through the class.
struct DataDifferential {
  static nb::object calc_moments(nb::handle df, nb::handle exclude_col);
  static nb::object diff_moments(nb::handle df_child, nb::handle df_parent, nb::handle exclude_col);
  static nb::object calc_mi(nb::handle df, nb::handle label_col, nb::handle discrete_features);
  static nb::object diff_mi(nb::handle df_child, nb::handle df_parent, nb::handle label_col);
  static nb::object calc_corr_matrix(nb::handle df, nb::handle exclude_col);
  static nb::object diff_corr_matrix(nb::handle df_child, nb::handle df_parent, nb::handle exclude_col);
  static double calc_corr_det_val(nb::handle df, nb::handle exclude_col);
  static double diff_corr_det(nb::handle df_child, nb::handle df_parent, nb::handle exclude_col);
  static double compute_corr_avg_distance(nb::handle df_child, nb::handle df_parent, nb::handle exclude_col);
  static double calc_corr_avg_distance(nb::handle df_child, nb::handle df_parent, nb::handle exclude_col);
  static double diff_corr_avg_distance(nb::handle df_child, nb::handle df_parent, nb::handle exclude_col);
  static nb::object diff_cv(nb::handle df_child, nb::handle df_parent, nb::handle exclude_col, double alpha);
  static nb::object diff_target_corr_fisher(nb::handle df_child, nb::handle df_parent, nb::handle target);
};

/// The union of two label lists in pandas' order: kept when equal, the other when one is
/// empty, else sorted when the labels compare.
nb::object union_labels(nb::handle first, nb::handle second);

}  // namespace pellar::engine::rca::data_diff::py
