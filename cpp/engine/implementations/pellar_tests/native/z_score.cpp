/*
 * Finds the outlying rows of float64 columns by setting missing values aside, letting
 * `core::datasets::outlier_positions` judge the rest, and translating its answers back to row
 * numbers. The overload for many columns runs this pass once per column, in parallel.
 */
#include "engine/implementations/pellar_tests/native/z_score.hpp"

#include <algorithm>
#include <cmath>

#include "common/parallel.hpp"
#include "core/datasets/outlier_multiplicity.hpp"

namespace pellar::engine::implementations::pellar_tests::native {

std::vector<std::int64_t> z_score_outliers(const ZScoreColumn& column, double threshold) {
  std::vector<double> present;
  // The row number of each entry of `present`: for the values 1, NaN, 50 it holds 0 and 2, so a
  // found index 1 becomes row 2.
  std::vector<std::int64_t> rows;
  present.reserve(static_cast<std::size_t>(column.rows));
  const double* value = column.values;
  for (std::int64_t row = 0; row < column.rows; ++row, value += column.stride) {
    if (std::isnan(*value)) continue;
    present.push_back(*value);
    rows.push_back(row);
  }
  // The same two operations as (series - mean) / std decide each value, so a value exactly at
  // the threshold is decided as pandas decides it.
  const std::vector<std::size_t> found = core::datasets::outlier_positions(present, column.mean, column.std, threshold);
  std::vector<std::int64_t> positions;
  positions.reserve(found.size());
  for (std::size_t i : found) positions.push_back(rows[i]);
  return positions;
}

std::vector<std::vector<std::int64_t>> z_score_outliers(std::span<const ZScoreColumn> columns, double threshold) {
  // Sized before the blocks start, so each column writes its own slot and the outer vector does
  // not grow while threads share it.
  std::vector<std::vector<std::int64_t>> result(columns.size());
  common::parallel_blocks(columns.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) result[i] = z_score_outliers(columns[i], threshold);
  });
  return result;
}

}  // namespace pellar::engine::implementations::pellar_tests::native
