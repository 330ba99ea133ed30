#include "engine/implementations/pellar_tests/native/z_score.hpp"

#include <algorithm>
#include <cmath>

#include "common/parallel.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/outlier_multiplicity.hpp"

namespace pellar::engine::implementations::pellar_tests::native {

std::vector<std::int64_t> z_score_outliers(const ZScoreColumn& column, double threshold) {
  std::vector<std::int64_t> positions;
  std::vector<double> present;
  present.reserve(static_cast<std::size_t>(column.rows));
  const double* value = column.values;
  for (std::int64_t row = 0; row < column.rows; ++row, value += column.stride) {
    if (!std::isnan(*value)) present.push_back(*value);
  }
  // The bound for this many values; whether the column's extremes are expected is asked (its
  // quantiles found) only when a value lies beyond it.
  const double limit = core::datasets::outlier_z_limit(threshold, static_cast<std::int64_t>(present.size()));
  value = column.values;
  for (std::int64_t row = 0; row < column.rows; ++row, value += column.stride) {
    // The same two operations as (series - mean) / std, so a value exactly at the
    // threshold is decided as pandas decides it; NaN compares false.
    const double z = (*value - column.mean) / column.std;
    if (std::fabs(z) > limit) positions.push_back(row);
  }
  if (positions.empty() || !core::datasets::chance_threshold(threshold)) return positions;
  if (std::isinf(core::datasets::outlier_z_limit(threshold, present))) return {};
  // Each value beyond the bound is judged again beside the values held by as few rows.
  std::vector<double> candidates;
  candidates.reserve(positions.size());
  for (std::int64_t row : positions) candidates.push_back(column.values[row * column.stride]);
  const std::vector<bool> kept = core::datasets::outlying_beside_peers(present, candidates, limit);
  std::size_t out = 0;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (kept[i]) positions[out++] = positions[i];
  }
  positions.resize(out);
  return positions;
}

std::vector<std::vector<std::int64_t>> z_score_outliers(std::span<const ZScoreColumn> columns, double threshold) {
  std::vector<std::vector<std::int64_t>> result(columns.size());
  common::parallel_blocks(columns.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) result[i] = z_score_outliers(columns[i], threshold);
  });
  return result;
}

}  // namespace pellar::engine::implementations::pellar_tests::native
