#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pellar::engine::anomaly_detection::detectors {

// The Minimum Covariance Determinant estimate of location and scatter (FastMCD: C-steps
// from many random sets of h rows, the best few refined further, on nested random subsets
// first when there are many rows), with the
// consistency correction at the normal distribution and one reweighting step. The support
// holds ceil((n + p + 1) / 2) rows. The random starts come from a seeded generator, so the
// same matrix always gives the same estimate.
// Matrices are column-major: `values` holds `columns` columns of `rows` values each.

/// The seed of the random starts when the caller gives none.
inline constexpr std::uint64_t kMinCovDetSeed = 0x6d63645f73656564ULL;

struct RobustCovariance {
  std::vector<double> location;           // one value per column
  std::vector<double> covariance;         // columns x columns, column-major
  std::vector<double> precision;          // the pseudo-inverse of `covariance`
  std::vector<std::uint8_t> support;      // 1 for the rows the reweighted estimate is computed from
  std::vector<double> squared_distances;  // per row: (x - location)' precision (x - location)
  bool full_rank = true;                  // whether the data's scatter matrix X'X has full rank
};

/// The robust estimate of the rows of `values`. Throws InvalidArgument, with the reason, for
/// a matrix it cannot fit: a missing or infinite value, fewer than two rows, no column, or a
/// support whose rows are all the same.
RobustCovariance min_cov_det(std::span<const double> values, std::int64_t rows, std::int64_t columns,
                             std::uint64_t seed = kMinCovDetSeed);

/// The positions, ascending, of the values strictly above their `percent` percentile (linear
/// interpolation between the two nearest ranks); none for no value.
std::vector<std::int64_t> positions_above_percentile(std::span<const double> values, double percent);

}  // namespace pellar::engine::anomaly_detection::detectors
