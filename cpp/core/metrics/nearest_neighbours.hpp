#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pellar::core::metrics {

// Exact nearest neighbours of every row among the rows of one matrix, for the neighbourhood
// metrics: the columns are first standardised as scikit-learn's StandardScaler fits them on
// these rows (mean, population standard deviation, near-constant columns left unscaled),
// then each row's `k` nearest rows by Euclidean distance are found with a ball tree built
// and searched as scikit-learn's BallTree (leaf size 30) does, the row itself among them:
// where rows lie at equal distances, the same rows are kept.

/// Standardises the row-major `values` (`rows` x `columns`) in place.
void standardise_columns(std::span<double> values, std::size_t rows, std::size_t columns);

/// The `k` nearest rows of each row (row-major, `rows` x `k`, nearest first) of the
/// row-major matrix `values`, read as it is; the rows are queried on worker threads.
/// Needs at least `k` rows.
std::vector<std::int64_t> nearest_rows(std::span<const double> values, std::size_t rows, std::size_t columns,
                                       std::size_t k);

/// `nearest_rows` of the standardised copy of `values`.
std::vector<std::int64_t> standardised_nearest_rows(std::span<const double> values, std::size_t rows,
                                                    std::size_t columns, std::size_t k);

}  // namespace pellar::core::metrics
