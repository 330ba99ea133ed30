#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace pellar::engine::anomaly_detection::core {

// How strongly two columns are related, for narrowing wide tables before mining, computed
// by the measures' kernels under this narrowing's own conventions: Pearson's coefficient
// (0.0 where a side has no spread), Spearman's as Pearson's of dense ranks (ties share a
// rank, the next value takes the next one), the chi-square statistic (rows and columns that
// sum to zero add nothing) and the bias-corrected Cramér's V of a table of counts
// (row-major), and the Kruskal-Wallis H test without tie correction.

std::vector<double> dense_ranks(std::span<const double> values);
double pearson_corr(std::span<const double> x, std::span<const double> y);
double spearman_corr(std::span<const double> x, std::span<const double> y);
/// The p x p matrix (row-major) of the columns of `data`, given as p columns of n values.
std::vector<double> spearman_corr_matrix(const std::vector<std::vector<double>>& columns);
double chi2_contingency(std::span<const double> table, std::size_t rows, std::size_t columns);
double cramers_v(std::span<const double> table, std::size_t rows, std::size_t columns);
/// (H, p); (NaN, NaN) for fewer than two groups.
std::pair<double, double> kruskal_wallis_test(const std::vector<std::vector<double>>& groups);

}  // namespace pellar::engine::anomaly_detection::core
