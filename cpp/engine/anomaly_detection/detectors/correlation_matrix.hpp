#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace pellar::engine::anomaly_detection::detectors {

// Pearson's coefficient of every pair of columns at once: each column is centred and scaled
// to unit length once, and the coefficients are the dot products of those columns, taken as
// one matrix product split over row blocks on all cores. (Spearman's is the same over the
// columns' average ranks.) The rows are cut into chunks fixed by the row count alone and the
// chunks' products are added in chunk order, so the answer does not depend on how many
// threads ran or which finished first.

/// The coefficients of the pairs (0,1), (0,2), ..., (1,2), ... of `columns` (all of one
/// length). A column marked not `defined` (a missing value), with fewer than two rows or no
/// spread gives NaN for each of its pairs; coefficients are clipped to [-1, 1]. `max_threads`
/// caps the threads (0: all cores); the result is the same for every cap.
std::vector<double> pairwise_correlations(std::span<const std::span<const double>> columns,
                                          std::span<const char> defined, std::size_t max_threads = 0);

/// Pearson's coefficient, or with `spearman` Spearman's (Pearson's over each column's average
/// ranks, each column ranked once), of every pair of `columns` in the order above; a column
/// holding a NaN gives NaN for each of its pairs.
std::vector<double> column_pair_correlations(std::span<const std::span<const double>> columns, bool spearman);

}  // namespace pellar::engine::anomaly_detection::detectors
