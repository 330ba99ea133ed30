/*
 * Measures how strongly columns or groups are related, using shared kernels and adding its own
 * rules for degenerate input. dense_ranks feeds spearman_corr, which hands the ranks to
 * pearson_corr, and spearman_corr_matrix repeats that for pairs of columns. cramers_v starts from
 * chi2_contingency, while kruskal_wallis_test ranks the pooled groups with average ranks instead
 * of dense ones. The functions share no state.
 */
#include "engine/anomaly_detection/core/rule_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include <boost/math/distributions/chi_squared.hpp>

#include "core/measures/correlation_kernels.hpp"

namespace pellar::engine::anomaly_detection::core {

// Sorts indices instead of values, then walks them and raises the rank at each new value: 10, 30,
// 10, 20 gives 1, 3, 1, 2.
std::vector<double> dense_ranks(std::span<const double> values) {
  // The walk below reads order[0], so it needs at least one value.
  if (values.empty()) throw std::out_of_range("index 0 is out of bounds for axis 0 with size 0");
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double x = values[a];
    const double y = values[b];
    // NaN sorts after every number; a plain x < y would break the strict ordering the sort
    // requires.
    if (std::isnan(x)) return false;
    if (std::isnan(y)) return true;
    return x < y;
  });
  std::vector<double> ranks(values.size());
  double current = 1.0;
  ranks[order[0]] = current;
  for (std::size_t i = 1; i < order.size(); ++i) {
    // A NaN equals nothing, itself included.
    if (!(values[order[i]] == values[order[i - 1]])) current += 1.0;
    ranks[order[i]] = current;
  }
  return ranks;
}

double pearson_corr(std::span<const double> x, std::span<const double> y) {
  const double r = pellar::core::measures::pearson(x, y);
  if (!std::isnan(r)) return r;
  // The measure leaves a side without spread (or fewer than two pairs) undefined; here it
  // relates to nothing. A missing value stays missing.
  const auto missing = [](std::span<const double> values) {
    return std::any_of(values.begin(), values.end(), [](double value) { return std::isnan(value); });
  };
  return missing(x) || missing(y) ? r : 0.0;
}

// Ranks are never NaN, so a missing value takes part here as one of the largest values and does
// not make the result NaN.
double spearman_corr(std::span<const double> x, std::span<const double> y) {
  const std::vector<double> x_rank = dense_ranks(x);
  const std::vector<double> y_rank = dense_ranks(y);
  return pearson_corr(x_rank, y_rank);
}

std::vector<double> spearman_corr_matrix(const std::vector<std::vector<double>>& columns) {
  const std::size_t p = columns.size();
  std::vector<double> matrix(p * p);
  for (std::size_t i = 0; i < p; ++i) {
    // A column with spread relates to itself exactly.
    const double self = spearman_corr(columns[i], columns[i]);
    // Rounding could leave the coefficient just off 1; a constant column keeps its 0.0.
    matrix[i * p + i] = self == 0.0 || std::isnan(self) ? self : 1.0;
    for (std::size_t j = i + 1; j < p; ++j) {
      matrix[i * p + j] = matrix[j * p + i] = spearman_corr(columns[i], columns[j]);
    }
  }
  return matrix;
}

double chi2_contingency(std::span<const double> table, std::size_t rows, std::size_t columns) {
  return pellar::core::measures::chi_square(table, rows, columns).statistic;
}

double cramers_v(std::span<const double> table, std::size_t rows, std::size_t columns) {
  const double chi2 = chi2_contingency(table, rows, columns);
  double n = 0.0;
  for (double cell : table) n += cell;
  // The corrections below divide by n - 1.
  if (n <= 1.0) return 0.0;
  const double r = static_cast<double>(rows);
  const double k = static_cast<double>(columns);
  const double phi2 = chi2 / n;
  // Takes off the association expected by chance. For a 2 x 2 table with n = 101 and chi2 = 20.2,
  // phi2 falls from 0.2 to 0.19, the denominator is 0.99 and the result is about 0.44.
  const double phi2_corrected = std::max(0.0, phi2 - (k - 1.0) * (r - 1.0) / (n - 1.0));
  const double r_corrected = r - (r - 1.0) * (r - 1.0) / (n - 1.0);
  const double k_corrected = k - (k - 1.0) * (k - 1.0) / (n - 1.0);
  const double denominator = std::min(r_corrected - 1.0, k_corrected - 1.0);
  // A table with a single row or column ends here, since its corrected size is 1.
  if (denominator <= 0.0) return 0.0;
  return std::sqrt(phi2_corrected / denominator);
}

std::pair<double, double> kruskal_wallis_test(const std::vector<std::vector<double>>& groups) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (groups.size() < 2) return {nan, nan};
  std::vector<double> all;
  for (const auto& group : groups) all.insert(all.end(), group.begin(), group.end());
  if (all.empty()) throw std::domain_error("division by zero");
  const std::vector<double> ranks = pellar::core::measures::average_ranks(all);
  const double total = static_cast<double>(all.size());
  double sum_of_squares = 0.0;
  std::size_t start = 0;
  for (const auto& group : groups) {
    double rank_sum = 0.0;
    // The ranks follow the pooling order, so start marks where this group's ranks begin.
    for (std::size_t i = 0; i < group.size(); ++i) rank_sum += ranks[start + i];
    // An empty group divides 0 by 0, which makes h NaN and leads to the early return below.
    sum_of_squares += rank_sum * rank_sum / static_cast<double>(group.size());
    start += group.size();
  }
  // Groups {1, 2} and {3, 4} have rank sums 3 and 7, so the sum is 29 and h = 0.6 * 29 - 15 = 2.4.
  const double h = (12.0 / (total * (total + 1.0))) * sum_of_squares - 3.0 * (total + 1.0);
  if (std::isnan(h)) return {h, nan};
  const boost::math::chi_squared distribution(static_cast<double>(groups.size() - 1));
  // Rounding can push h slightly below 0, outside the range cdf accepts; p is then 1.
  const double p = 1.0 - (h > 0.0 ? boost::math::cdf(distribution, h) : 0.0);
  return {h, p};
}

}  // namespace pellar::engine::anomaly_detection::core
