/*
 * Builds one table per kind of comparison by running the sample tests over pairs of columns. The
 * moment and coefficient-of-variation tables first strip each column of its missing values, while
 * the Fisher table drops rows in pairs so that feature and target stay aligned. The paired tables
 * loop over the child's columns, so the parent must bring at least as many, in the same order.
 */
#include "engine/rca/data_diff/differential_tables.hpp"

#include <cmath>

#include "core/datasets/column_statistics.hpp"

namespace pellar::engine::rca::data_diff {
namespace {

// This order (mean, variance, skewness, kurtosis) is also the order of the p-values in
// moment_significance.
std::array<double, 4> moments_of(const SampleMoments& m) { return {m.mean, m.var, m.skew, m.kurt}; }

}  // namespace

std::vector<std::array<double, 4>> moment_rows(Columns columns) {
  std::vector<std::array<double, 4>> rows;
  rows.reserve(columns.size());
  for (std::span<const double> column : columns) {
    std::array<double, 4> row = moments_of(sample_moments(core::datasets::present_numbers(column)));
    if (!std::isnan(row[3])) row[3] += 3.0;  // Pearson's form
    rows.push_back(row);
  }
  return rows;
}

std::vector<MomentSignificance> moment_significance(Columns child, Columns parent, double alpha) {
  // Sized up front, so row i belongs to pair i even when a pair is skipped below.
  std::vector<MomentSignificance> rows(child.size());
  for (std::size_t i = 0; i < child.size(); ++i) {
    const std::vector<double> c = core::datasets::present_numbers(child[i]);
    const std::vector<double> p = core::datasets::present_numbers(parent[i]);
    if (c.size() < 2 || p.size() < 2) continue;
    const SampleMoments mc = sample_moments(c);
    const SampleMoments mp = sample_moments(p);
    const double nc = static_cast<double>(mc.n), np = static_cast<double>(mp.n);
    MomentSignificance& row = rows[i];
    row.child = moments_of(mc);
    row.parent = moments_of(mp);
    // The last two divide by the large-sample standard errors of skewness and excess kurtosis:
    // with 600 values on both sides the skewness difference is divided by sqrt(0.01 + 0.01) =
    // 0.141.
    row.p = {welch_p(mc, mp), bartlett_p(mc, mp),
             normal_two_sided((mc.skew - mp.skew) / std::sqrt(6.0 / nc + 6.0 / np)),
             normal_two_sided((mc.kurt - mp.kurt) / std::sqrt(24.0 / nc + 24.0 / np))};
    // A NaN p-value compares false, so an undefined test is not significant.
    for (std::size_t m = 0; m < 4; ++m) row.significant[m] = row.p[m] < alpha;
  }
  return rows;
}

std::vector<CvRow> cv_rows(Columns child, Columns parent, double alpha) {
  std::vector<CvRow> rows;
  for (std::size_t i = 0; i < child.size(); ++i) {
    const std::vector<double> c = core::datasets::present_numbers(child[i]);
    const std::vector<double> p = core::datasets::present_numbers(parent[i]);
    if (c.size() < 2 || p.size() < 2) continue;
    // Skipped pairs leave no row, so the pair's position i travels with the result.
    rows.push_back({i, cv_test(c, p, alpha)});
  }
  return rows;
}

std::vector<FisherRow> fisher_rows(std::span<const double> child_target, Columns child,
                                   std::span<const double> parent_target, Columns parent) {
  std::vector<FisherRow> rows;
  for (std::size_t i = 0; i < child.size(); ++i) {
    const PairCorrelation c = paired_pearson(child_target, child[i]);
    const PairCorrelation p = paired_pearson(parent_target, parent[i]);
    // Fisher's standard error divides by n - 3, which four paired rows keep at 1 or more.
    if (c.n < 4 || p.n < 4) continue;
    rows.push_back({i, c, p, fisher_test(c.r, c.n, p.r, p.n)});
  }
  return rows;
}

}  // namespace pellar::engine::rca::data_diff
