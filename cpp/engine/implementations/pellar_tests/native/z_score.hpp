#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pellar::engine::implementations::pellar_tests::native {

// The outlier pass of the z-score test over float64 columns: a row is outlying when
// |(value - mean) / std| exceeds the threshold, raised from 3 upwards to the bound that the
// tails of a clean normal sample of the column's size reach by chance, and, at such a bound,
// when its value stands apart from its peers and from its side's tail
// (core::datasets::outlier_positions); computed as pandas' column arithmetic computes it (a
// missing value, or 0/0, gives a missing z that never counts).

/// One column: its values (one every `stride` doubles) and the mean and sample standard
/// deviation of its non-missing values.
struct ZScoreColumn {
  const double* values = nullptr;
  std::int64_t rows = 0;
  std::int64_t stride = 1;
  double mean = 0.0;
  double std = 0.0;
};

/// The positions of the outlying rows of one column, in row order.
std::vector<std::int64_t> z_score_outliers(const ZScoreColumn& column, double threshold);

/// The same for every column, columns in parallel; one position list per column.
std::vector<std::vector<std::int64_t>> z_score_outliers(std::span<const ZScoreColumn> columns, double threshold);

}  // namespace pellar::engine::implementations::pellar_tests::native
