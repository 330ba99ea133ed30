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
// where rows lie at equal distances, the same rows are kept. The search itself runs on a
// k-d tree, which tells far rows apart over many columns; it asks the ball tree only for the
// rows whose nearest distances tie, where the ball tree's order of search decides.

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

/// Refuses `values` as scikit-learn refuses them: an infinite value (when scaling) first,
/// then a gap (when searching).
void check_searchable(std::span<const double> values);

/// The neighbourhood consistency of `predictions` (one per row of `values`, checked by
/// `check_searchable`): 1 minus the mean gap between each row's prediction and the mean of
/// its `k` nearest rows' after standardising. Where every prediction is one whole number,
/// every neighbourhood agrees exactly and no search is made.
double standardised_consistency(std::span<const double> values, std::size_t rows, std::size_t columns,
                                std::span<const double> predictions, std::size_t k);

}  // namespace pellar::core::metrics
