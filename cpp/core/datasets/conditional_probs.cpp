#include "core/datasets/conditional_probs.hpp"

#include <algorithm>
#include <cmath>

#include "core/calculation_handlers/histogram.hpp"

namespace pellar::core::datasets {

std::vector<std::int64_t> quantile_bin_numbers(std::span<const double> values, std::span<const double> all_values,
                                               int number_of_bins) {
  const std::vector<double> sorted = calculation_handlers::sorted_without_nan(all_values);
  std::vector<double> edges(static_cast<std::size_t>(std::max(number_of_bins, 0)));
  for (int j = 0; j < number_of_bins; ++j) {
    const double level = static_cast<double>(j) / static_cast<double>(number_of_bins);
    edges[static_cast<std::size_t>(j)] = calculation_handlers::quantile_of_sorted(sorted, level);
  }
  std::vector<std::int64_t> bins(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    bins[i] = std::upper_bound(edges.begin(), edges.end(), values[i]) - edges.begin();
    if (std::isnan(values[i])) bins[i] = 0;
  }
  return bins;
}

std::vector<double> conditional_matrix(std::span<const std::int64_t> target_index,
                                       std::span<const std::int64_t> feature_index,
                                       std::span<const std::int64_t> feature_counts, std::int64_t target_classes) {
  const auto columns = feature_counts.size();
  const auto rows = static_cast<std::size_t>(target_classes);
  std::vector<double> matrix(rows * columns, 0.0);
  const auto feature_rows = static_cast<double>(feature_index.size());
  std::vector<double> shares(columns);
  for (std::size_t j = 0; j < columns; ++j) shares[j] = static_cast<double>(feature_counts[j]) / feature_rows;
  for (std::size_t r = 0; r < target_index.size(); ++r) {
    matrix[static_cast<std::size_t>(target_index[r]) * columns + static_cast<std::size_t>(feature_index[r])] += 1.0;
  }
  const auto target_rows = static_cast<double>(target_index.size());
  for (double& entry : matrix) entry /= target_rows;
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < columns; ++j) {
      double& entry = matrix[i * columns + j];
      entry = shares[j] > 0.0 ? entry / shares[j] : 0.0;
    }
  }
  return matrix;
}

}  // namespace pellar::core::datasets
