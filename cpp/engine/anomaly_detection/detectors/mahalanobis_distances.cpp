/*
 * Measures how far each row lies from the column means, in units that account for the columns'
 * spread and correlation. A caller obtains the means and the inverse covariance first and passes
 * both to `mahalanobis_distances`, after checking that the outcome is `kInverted`. No state is
 * shared; the functions agree only on the column-major layout and on matching dimensions.
 */
#include "engine/anomaly_detection/detectors/mahalanobis_distances.hpp"

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <string>

#include "common/errors.hpp"

#include "common/parallel.hpp"
#include "core/datasets/column_statistics.hpp"

namespace pellar::engine::anomaly_detection::detectors {
namespace {

using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;
using ConstMap = Eigen::Map<const Matrix>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

std::vector<double> column_means(std::span<const double> values, std::int64_t rows, std::int64_t columns) {
  std::vector<double> means(static_cast<std::size_t>(columns));
  for (std::int64_t j = 0; j < columns; ++j) {
    // Column j starts at j * rows: with 3 rows, column 2 covers entries 6 to 8.
    const auto column = values.subspan(static_cast<std::size_t>(j * rows), static_cast<std::size_t>(rows));
    means[static_cast<std::size_t>(j)] = core::datasets::mean_of(core::datasets::present_numbers(column));
  }
  return means;
}

CovarianceInverse inverse_covariance(std::span<const double> values, std::int64_t rows, std::int64_t columns) {
  CovarianceInverse result;
  // Columns are checked first, so a single value reports too few columns. The row check keeps the
  // divisor rows - 1 above zero.
  if (columns < 2) {
    result.outcome = InverseOutcome::kTooFewColumns;
    return result;
  }
  if (rows < 2) {
    result.outcome = InverseOutcome::kTooFewRows;
    return result;
  }
  const ConstMap x(values.data(), rows, columns);
  // The covariance's own centring takes every value, so a missing one propagates.
  const Eigen::RowVectorXd mean = x.colwise().mean();
  const Matrix centred = x.rowwise() - mean;
  const Matrix covariance = (centred.transpose() * centred) / static_cast<double>(rows - 1);
  // Filled with NaN beforehand so that the early return below hands back a full-sized matrix with
  // the outcome still `kInverted`.
  result.inverse.assign(static_cast<std::size_t>(columns * columns), kNaN);
  if (covariance.hasNaN()) return result;  // inverts to NaN, as LAPACK's does: no row is flagged
  const Eigen::FullPivLU<Matrix> lu(covariance);
  // A constant column, or one that is a multiple of another, leaves the covariance without full
  // rank. The NaN filler is then cleared, so a singular result carries no matrix.
  if (!lu.isInvertible()) {
    result.outcome = InverseOutcome::kSingular;
    result.inverse.clear();
    return result;
  }
  Eigen::Map<Matrix>(result.inverse.data(), columns, columns) = lu.inverse();
  return result;
}

std::vector<double> mahalanobis_distances(std::span<const double> values, std::int64_t rows, std::int64_t columns,
                                          std::span<const double> means, std::span<const double> inverse) {
  const auto width = static_cast<std::size_t>(columns);
  // The Eigen maps below take bare pointers and trust the given dimensions, so a wrong length has
  // to be caught here or they would read past the end.
  if (values.size() != static_cast<std::size_t>(rows) * width) {
    throw common::InvalidArgument("The values do not fill " + std::to_string(rows) + " rows of " +
                                  std::to_string(columns) + " columns.");
  }
  if (means.size() != width) {
    throw common::InvalidArgument("The means hold " + std::to_string(means.size()) + " values for " +
                                  std::to_string(columns) + " columns.");
  }
  if (inverse.size() != width * width) {
    throw common::InvalidArgument("The inverse covariance holds " + std::to_string(inverse.size()) + " entries; " +
                                  std::to_string(columns) + " columns need a " + std::to_string(columns) + " by " +
                                  std::to_string(columns) + " matrix.");
  }
  std::vector<double> distances(static_cast<std::size_t>(rows));
  const ConstMap x(values.data(), rows, columns);
  const ConstMap inv(inverse.data(), columns, columns);
  const Eigen::Map<const Eigen::RowVectorXd> mu(means.data(), columns);
  // Each block writes only the slots of its own rows, so the shared vector needs no lock.
  common::parallel_blocks(static_cast<std::size_t>(rows), 4096, [&](std::size_t begin, std::size_t end) {
    const auto count = static_cast<Eigen::Index>(end - begin);
    const Matrix diff = x.middleRows(static_cast<Eigen::Index>(begin), count).rowwise() - mu;
    const Matrix left = diff * inv;
    // Summing the elementwise products by row gives just the diagonal of diff * inv * diff',
    // without building a matrix of rows by rows. With an identity inverse, a difference of (3, 4)
    // gives 9 + 16 = 25 and a distance of 5.
    const Eigen::VectorXd squares = left.cwiseProduct(diff).rowwise().sum();
    for (Eigen::Index i = 0; i < count; ++i) distances[begin + static_cast<std::size_t>(i)] = std::sqrt(squares(i));
  });
  return distances;
}

}  // namespace pellar::engine::anomaly_detection::detectors
