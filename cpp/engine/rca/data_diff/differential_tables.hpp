#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "engine/rca/data_diff/differential_stats.hpp"

namespace pellar::engine::rca::data_diff {

// The per-feature tables of the lineage differentials, one row per feature compared: the
// moments of a frame's columns and the tests of a child's columns against its parent's.
// Columns hold NaN for missing values; the i-th child column pairs with the i-th parent one.

using Columns = std::span<const std::span<const double>>;

/// Mean, sample variance, skewness and Pearson's kurtosis (excess + 3) of each column's
/// present values, in that order.
std::vector<std::array<double, 4>> moment_rows(Columns columns);

/// One feature's moments on both sides, the p-values of Welch's test, Bartlett's test and
/// the z-tests of the skewness and kurtosis differences, and whether each is below alpha.
struct MomentSignificance {
  std::array<double, 4> child{kNaN, kNaN, kNaN, kNaN};
  std::array<double, 4> parent{kNaN, kNaN, kNaN, kNaN};
  std::array<double, 4> p{kNaN, kNaN, kNaN, kNaN};
  std::array<bool, 4> significant{false, false, false, false};
};
/// A row per column pair; a pair with a side of fewer than two present values stays NaN.
std::vector<MomentSignificance> moment_significance(Columns child, Columns parent, double alpha);

/// The coefficient-of-variation test of a column pair, and the pair's position.
struct CvRow {
  std::size_t column = 0;
  CvTest test;
};
/// A row per column pair whose sides both hold two present values or more.
std::vector<CvRow> cv_rows(Columns child, Columns parent, double alpha);

/// Fisher's test of a feature's correlations with the target on both sides.
struct FisherRow {
  std::size_t column = 0;
  PairCorrelation child, parent;
  FisherTest test;
};
/// A row per column pair whose correlation with its side's target rests on four paired
/// rows or more on both sides.
std::vector<FisherRow> fisher_rows(std::span<const double> child_target, Columns child,
                                   std::span<const double> parent_target, Columns parent);

}  // namespace pellar::engine::rca::data_diff
