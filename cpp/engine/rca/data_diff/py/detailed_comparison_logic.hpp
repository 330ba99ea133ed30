#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::rca::data_diff::py {

// Turns the raw results of a chain analysis into decisions: for every chain, step and
// metric, whether the child's data differs significantly from its parent's, with the
// features that set it off and where both states stand in the user's code.
class DetailedComparisonLogic {
 public:
  explicit DetailedComparisonLogic(nb::object chain_results) : chain_results(std::move(chain_results)) {}

  /// Welch, Bartlett and the skewness and kurtosis z-tests per common numeric feature.
  static nb::object diff_moments_significance(nb::handle df_child, nb::handle df_parent, nb::handle exclude_col,
                                              double alpha);
  static nb::tuple evaluate_moments(nb::handle diff_df);
  static nb::tuple evaluate_mi(nb::handle diff_series, double threshold);
  static nb::tuple evaluate_corr(nb::handle diff_df, double threshold);
  static nb::tuple evaluate_cv(nb::handle cv_df);
  static nb::tuple evaluate_target_corr(nb::handle df, double threshold);
  nb::dict make_decisions(double moments_threshold, double corr_threshold, double mi_threshold,
                          double target_corr_threshold, nb::handle exclude_col);

  /// The raw results, the caller's object itself.
  nb::object chain_results;

  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(chain_results.ptr());
    return 0;
  }
  void clear() { chain_results = nb::none(); }
};

}  // namespace pellar::engine::rca::data_diff::py
