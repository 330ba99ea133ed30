#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pellar::engine::anomaly_detection::detectors {

// The Mahalanobis distances of the feature detector: column means (missing values
// skipped), the sample covariance (divisor n - 1, missing values propagate), its exact
// inverse by pivoted LU, and each row's distance sqrt((x - mu)' S^-1 (x - mu)).
// Matrices are column-major: `values` holds `columns` columns of `rows` values each.

/// Why the covariance was not inverted.
enum class InverseOutcome { kInverted, kTooFewRows, kTooFewColumns, kSingular };

struct CovarianceInverse {
  InverseOutcome outcome = InverseOutcome::kInverted;
  std::vector<double> inverse;  // columns x columns, column-major; NaN everywhere when the covariance holds NaN
};

/// The mean of each column over its present values.
std::vector<double> column_means(std::span<const double> values, std::int64_t rows, std::int64_t columns);

/// The inverse of the sample covariance of the columns, or why there is none.
CovarianceInverse inverse_covariance(std::span<const double> values, std::int64_t rows, std::int64_t columns);

/// One distance per row (NaN where a value, mean or inverse entry is NaN).
std::vector<double> mahalanobis_distances(std::span<const double> values, std::int64_t rows, std::int64_t columns,
                                          std::span<const double> means, std::span<const double> inverse);

}  // namespace pellar::engine::anomaly_detection::detectors
