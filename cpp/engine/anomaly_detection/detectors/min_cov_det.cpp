#include "engine/anomaly_detection/detectors/min_cov_det.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "common/errors.hpp"
#include "common/parallel.hpp"
#include "common/pcg64.hpp"
#include "core/calculation_handlers/histogram.hpp"

namespace pellar::engine::anomaly_detection::detectors {
namespace {

using Matrix = Eigen::MatrixXd;
using Row = Eigen::RowVectorXd;
using Indices = std::vector<std::int64_t>;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr int kFullSteps = 30;  // C-steps from a candidate until it settles
constexpr int kShortSteps = 2;  // C-steps that rank the random starts
constexpr std::int64_t kSubsetRows = 300;
constexpr std::int64_t kMergedRows = 1500;
constexpr std::int64_t kSmallData = 500;
constexpr std::int64_t kStartsInAll = 500;
constexpr std::int64_t kBestPerSubset = 10;
constexpr double kReweightTail = 0.025;

/// One candidate: the location and scatter of `support`, and every row's squared distance.
struct Candidate {
  Row location;
  Matrix covariance;
  double log_det = kInfinity;
  Indices support;
  Eigen::VectorXd distances;
};

/// Where the C-steps of a candidate start: a set of rows, or (when `support` is empty) the
/// rows nearest a location under a scatter.
struct Start {
  Indices support;
  Row location;
  Matrix covariance;
};

/// log det of a symmetric matrix, -inf when it is not positive definite.
double log_det(const Matrix& covariance) {
  const Eigen::LDLT<Matrix> ldlt(covariance);
  if (ldlt.info() != Eigen::Success) return -kInfinity;
  double total = 0.0;
  for (Eigen::Index i = 0; i < ldlt.vectorD().size(); ++i) {
    const double d = ldlt.vectorD()(i);
    if (!(d > 0.0)) return -kInfinity;
    total += std::log(d);
  }
  return total;
}

/// The pseudo-inverse of a symmetric matrix: eigenvalues below p * eps of the largest are dropped.
Matrix pseudo_inverse(const Matrix& covariance) {
  const Eigen::SelfAdjointEigenSolver<Matrix> eigen(covariance);
  const Eigen::VectorXd values = eigen.eigenvalues();
  const double largest = values.cwiseAbs().maxCoeff();
  const double cutoff = static_cast<double>(values.size()) * std::numeric_limits<double>::epsilon() * largest;
  Eigen::VectorXd inverted = Eigen::VectorXd::Zero(values.size());
  for (Eigen::Index i = 0; i < values.size(); ++i) {
    if (std::abs(values(i)) > cutoff) inverted(i) = 1.0 / values(i);
  }
  return eigen.eigenvectors() * inverted.asDiagonal() * eigen.eigenvectors().transpose();
}

Eigen::VectorXd squared_distances(const Matrix& x, const Row& location, const Matrix& precision) {
  const Eigen::Index n = x.rows();
  const Eigen::Index p = x.cols();
  Eigen::VectorXd distances(n);
  std::vector<double> diff(static_cast<std::size_t>(p));
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j < p; ++j) diff[static_cast<std::size_t>(j)] = x(i, j) - location(j);
    double total = 0.0;
    for (Eigen::Index k = 0; k < p; ++k) {
      double left = 0.0;
      for (Eigen::Index j = 0; j < p; ++j) left += diff[static_cast<std::size_t>(j)] * precision(j, k);
      total += left * diff[static_cast<std::size_t>(k)];
    }
    distances(i) = total;
  }
  return distances;
}

/// The `count` rows of smallest distance, in ascending row order (ties go to the earlier row).
Indices smallest(const Eigen::VectorXd& distances, std::int64_t count) {
  std::vector<double> sorted(distances.data(), distances.data() + distances.size());
  std::nth_element(sorted.begin(), sorted.begin() + (count - 1), sorted.end());
  const double cut = sorted[static_cast<std::size_t>(count - 1)];
  std::int64_t below = 0;
  for (Eigen::Index i = 0; i < distances.size(); ++i) below += distances(i) < cut ? 1 : 0;
  std::int64_t ties = count - below;  // rows at the cut that still fit, earliest first
  Indices rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (Eigen::Index i = 0; i < distances.size(); ++i) {
    if (distances(i) < cut || (distances(i) == cut && ties-- > 0)) rows.push_back(i);
  }
  return rows;
}

Matrix rows_of(const Matrix& x, const Indices& rows) {
  Matrix picked(static_cast<Eigen::Index>(rows.size()), x.cols());
  for (Eigen::Index j = 0; j < x.cols(); ++j) {
    for (std::size_t i = 0; i < rows.size(); ++i) picked(static_cast<Eigen::Index>(i), j) = x(rows[i], j);
  }
  return picked;
}

/// Mean and covariance (divisor n) of the rows of `x` at `rows`.
std::pair<Row, Matrix> moments(const Matrix& x, const Indices& rows) {
  const Eigen::Index p = x.cols();
  const auto count = static_cast<double>(rows.size());
  Row mean = Row::Zero(p);
  for (Eigen::Index j = 0; j < p; ++j) {
    double total = 0.0;
    for (std::int64_t r : rows) total += x(r, j);
    mean(j) = total / count;
  }
  Matrix covariance(p, p);
  for (Eigen::Index j = 0; j < p; ++j) {
    for (Eigen::Index k = 0; k <= j; ++k) {
      double total = 0.0;
      for (std::int64_t r : rows) total += (x(r, j) - mean(j)) * (x(r, k) - mean(k));
      covariance(j, k) = covariance(k, j) = total / count;
    }
  }
  return {mean, covariance};
}

bool close(double a, double b) { return std::abs(a - b) <= 1e-8 + 1e-5 * std::abs(b) || a == b; }

/// C-steps from `start` until the determinant stops falling, `steps` at most.
Candidate c_steps(const Matrix& x, std::int64_t h, const Start& start, int steps) {
  Candidate current;
  Eigen::VectorXd distances;
  if (start.support.empty()) {
    distances = squared_distances(x, start.location, pseudo_inverse(start.covariance));
    current.support = smallest(distances, h);
  } else {
    current.support = start.support;
  }
  std::tie(current.location, current.covariance) = moments(x, current.support);
  current.log_det = log_det(current.covariance);
  Matrix precision = pseudo_inverse(current.covariance);
  Candidate previous;
  int remaining = steps;
  while (current.log_det < previous.log_det && remaining > 0 && std::isfinite(current.log_det)) {
    previous = current;
    precision = pseudo_inverse(current.covariance);
    distances = squared_distances(x, current.location, precision);
    previous.distances = distances;
    current.support = smallest(distances, h);
    std::tie(current.location, current.covariance) = moments(x, current.support);
    current.log_det = log_det(current.covariance);
    --remaining;
  }
  current.distances = squared_distances(x, current.location, precision);
  // A step that raised the determinant is undone, unless the steps ran out.
  if (remaining > 0 && std::isfinite(current.log_det) && !close(current.log_det, previous.log_det) &&
      current.log_det > previous.log_det) {
    return previous;
  }
  return current;
}

/// The `keep` candidates of smallest determinant (ties in start order) reached from `starts`;
/// with `with_rows`, also their supports and distances (which only the last stage needs).
std::vector<Candidate> best_candidates(const Matrix& x, std::int64_t h, const std::vector<Start>& starts, int steps,
                                       std::size_t keep, bool with_rows = false) {
  std::vector<Candidate> reached(starts.size());
  common::parallel_blocks(starts.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      reached[i] = c_steps(x, h, starts[i], steps);
      reached[i].support = Indices();
      reached[i].distances = Eigen::VectorXd();
    }
  });
  std::vector<std::size_t> order(reached.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return reached[a].log_det < reached[b].log_det; });
  order.resize(std::min(keep, order.size()));
  std::vector<Candidate> best(order.size());
  // The steps are a function of their start alone, so the few kept are run again for their rows.
  common::parallel_blocks(order.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      best[i] = with_rows ? c_steps(x, h, starts[order[i]], steps) : std::move(reached[order[i]]);
    }
  });
  return best;
}

std::vector<Start> starts_of(const std::vector<Candidate>& candidates) {
  std::vector<Start> starts;
  for (const Candidate& c : candidates) starts.push_back({{}, c.location, c.covariance});
  return starts;
}

/// `count` starts from random sets of h rows.
std::vector<Start> random_starts(const Matrix& x, std::int64_t h, std::int64_t count, common::Pcg64& random) {
  std::vector<Start> starts;
  for (std::int64_t i = 0; i < count; ++i) {
    Indices rows = random.sample_positions(x.rows(), h);
    std::sort(rows.begin(), rows.end());
    starts.push_back({std::move(rows), {}, {}});
  }
  return starts;
}

std::int64_t share_of(std::int64_t rows, std::int64_t h, std::int64_t n) {
  return static_cast<std::int64_t>(std::ceil(static_cast<double>(rows) * (static_cast<double>(h) / n)));
}

/// The raw estimate of one column: the half of the values in the shortest interval.
Candidate univariate_mcd(const Matrix& x, std::int64_t h) {
  const std::int64_t n = x.rows();
  Candidate raw;
  if (h < n) {
    std::vector<double> sorted(x.data(), x.data() + n);
    std::sort(sorted.begin(), sorted.end());
    double shortest = kInfinity;
    for (std::int64_t i = 0; i + h < n; ++i) shortest = std::min(shortest, sorted[i + h] - sorted[i]);
    double total = 0.0;
    std::int64_t count = 0;
    for (std::int64_t i = 0; i + h < n; ++i) {
      if (sorted[i + h] - sorted[i] == shortest) {
        total += sorted[i + h] + sorted[i];
        ++count;
      }
    }
    const double centre = 0.5 * (total / static_cast<double>(count));
    raw.support = smallest((x.col(0).array() - centre).abs().matrix(), h);
    raw.location = Row::Constant(1, centre);
    raw.covariance = moments(x, raw.support).second;
  } else {
    raw.support.resize(static_cast<std::size_t>(n));
    std::iota(raw.support.begin(), raw.support.end(), std::int64_t{0});
    std::tie(raw.location, raw.covariance) = moments(x, raw.support);
  }
  raw.distances = squared_distances(x, raw.location, pseudo_inverse(raw.covariance));
  return raw;
}

/// FastMCD: the raw estimate over a support of h rows.
Candidate raw_mcd(const Matrix& x, std::int64_t h, std::uint64_t seed) {
  const std::int64_t n = x.rows();
  if (x.cols() == 1) return univariate_mcd(x, h);
  common::Pcg64 random(seed);
  if (n <= kSmallData) {
    const std::vector<Candidate> best = best_candidates(x, h, random_starts(x, h, 30, random), kShortSteps, 10);
    return std::move(best_candidates(x, h, starts_of(best), kFullSteps, 1, true).front());
  }
  // Many rows: candidates from disjoint random subsets, refined on a larger random sample,
  // then on every row.
  const std::int64_t subsets = n / kSubsetRows;
  const std::int64_t subset_rows = n / subsets;
  const std::int64_t subset_h = share_of(subset_rows, h, n);
  const std::int64_t trials = std::max<std::int64_t>(10, kStartsInAll / subsets);
  const Indices shuffled = random.sample_positions(n, n);
  std::vector<Matrix> parts(static_cast<std::size_t>(subsets));
  std::vector<std::vector<Start>> part_starts(static_cast<std::size_t>(subsets));
  for (std::int64_t i = 0; i < subsets; ++i) {
    const auto first = shuffled.begin() + i * subset_rows;
    parts[static_cast<std::size_t>(i)] = rows_of(x, Indices(first, first + subset_rows));
    part_starts[static_cast<std::size_t>(i)] =
        random_starts(parts[static_cast<std::size_t>(i)], subset_h, trials, random);
  }
  std::vector<std::vector<Candidate>> part_best(static_cast<std::size_t>(subsets));
  common::parallel_blocks(static_cast<std::size_t>(subsets), 1, [&](std::size_t begin, std::size_t end) {
    const common::ThreadShare inline_only(1);
    for (std::size_t i = begin; i < end; ++i) {
      part_best[i] = best_candidates(parts[i], subset_h, part_starts[i], kShortSteps, kBestPerSubset);
    }
  });
  std::vector<Start> pooled;
  for (const auto& best : part_best) {
    for (const Start& s : starts_of(best)) pooled.push_back(s);
  }
  const std::int64_t merged_rows = std::min(kMergedRows, n);
  const std::int64_t merged_h = share_of(merged_rows, h, n);
  const Indices selection = random.sample_positions(n, merged_rows);
  const Matrix merged = rows_of(x, selection);
  std::vector<Candidate> best =
      best_candidates(merged, merged_h, pooled, kFullSteps, n > kMergedRows ? 10 : 1, n < kMergedRows);
  if (n >= kMergedRows) return std::move(best_candidates(x, h, starts_of(best), kFullSteps, 1, true).front());
  // Fewer rows than the merged sample: `selection` holds every row, in random order.
  Candidate raw = std::move(best.front());
  Eigen::VectorXd distances = Eigen::VectorXd::Zero(n);
  Indices support;
  for (std::int64_t i = 0; i < merged_rows; ++i) distances(selection[static_cast<std::size_t>(i)]) = raw.distances(i);
  for (std::int64_t k : raw.support) support.push_back(selection[static_cast<std::size_t>(k)]);
  std::sort(support.begin(), support.end());
  raw.distances = distances;
  raw.support = support;
  return raw;
}

/// The factor that makes the scatter of the share `alpha` of normal data nearest its centre
/// consistent for the whole distribution.
double consistency_factor(std::int64_t columns, double alpha) {
  if (alpha >= 1.0) return 1.0;  // every row in the support: nothing was cut off
  const boost::math::chi_squared chi(static_cast<double>(columns));
  const boost::math::chi_squared wider(static_cast<double>(columns + 2));
  return alpha / boost::math::cdf(wider, boost::math::quantile(chi, alpha));
}

void check_fittable(std::span<const double> values, std::int64_t rows, std::int64_t columns) {
  if (std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); })) {
    throw common::InvalidArgument("The matrix holds a missing value (NaN); the estimate needs every value.");
  }
  if (std::any_of(values.begin(), values.end(), [](double v) { return std::isinf(v); })) {
    throw common::InvalidArgument("The matrix holds an infinite value; the estimate needs finite values.");
  }
  if (rows < 2) {
    throw common::InvalidArgument("The estimate needs at least two rows, not " + std::to_string(rows) + ".");
  }
  if (columns < 1) throw common::InvalidArgument("The estimate needs at least one column.");
}

/// Whether X'X has full rank (singular values above 1e-8), judged on the scaled columns so that
/// the unit of a column does not decide it. X'X is square, where the SVD's QR preconditioner
/// does nothing: without it the SVD computes the same values and compiles in a fraction of
/// the time.
bool scatter_has_full_rank(const Matrix& x) {
  const Matrix scatter = x.transpose() * x;
  const Eigen::VectorXd singular = Eigen::JacobiSVD<Matrix, Eigen::NoQRPreconditioner>(scatter).singularValues();
  return (singular.array() > 1e-8).count() == x.cols();
}

std::vector<double> flat(const Eigen::MatrixXd& m) { return std::vector<double>(m.data(), m.data() + m.size()); }

}  // namespace

RobustCovariance min_cov_det(std::span<const double> values, std::int64_t rows, std::int64_t columns,
                             std::uint64_t seed) {
  if (values.size() != static_cast<std::size_t>(rows * columns)) {
    throw common::InvalidArgument("The values do not fill " + std::to_string(rows) + " rows of " +
                                  std::to_string(columns) + " columns.");
  }
  check_fittable(values, rows, columns);
  const Eigen::Map<const Matrix> original(values.data(), rows, columns);
  RobustCovariance result;
  // Each column is scaled by a power of two near its largest magnitude: exact, and it keeps
  // the scatter of very large values finite. The estimate is scaled back at the end.
  Eigen::VectorXi exponents = Eigen::VectorXi::Zero(columns);
  Matrix x = original;
  for (Eigen::Index j = 0; j < columns; ++j) {
    const double largest = x.col(j).cwiseAbs().maxCoeff();
    if (largest > 0.0) exponents(j) = std::ilogb(largest);
    for (Eigen::Index i = 0; i < rows; ++i) x(i, j) = std::ldexp(x(i, j), -exponents(j));
  }
  result.full_rank = scatter_has_full_rank(x);
  const std::int64_t h =
      std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(0.5 * static_cast<double>(rows + columns + 1))), rows);
  Candidate raw = raw_mcd(x, h, seed);
  const auto support_size = static_cast<std::int64_t>(raw.support.size());
  if (support_size < rows) {
    const Eigen::RowVectorXd first = x.row(raw.support.front());
    const bool all_same =
        std::all_of(raw.support.begin(), raw.support.end(), [&](std::int64_t r) { return x.row(r) == first; });
    if (all_same) {
      throw common::InvalidArgument("The rows nearest the centre are all the same, so their covariance is 0.");
    }
  }
  // Consistency at the normal distribution, then one reweighting: the rows inside the
  // 97.5% tolerance ellipsoid of the raw estimate.
  const double raw_factor = consistency_factor(columns, static_cast<double>(support_size) / static_cast<double>(rows));
  const double cut = boost::math::quantile(boost::math::chi_squared(static_cast<double>(columns)), 1.0 - kReweightTail);
  Indices kept;
  for (std::int64_t i = 0; i < rows; ++i) {
    if (raw.distances(i) / raw_factor < cut) kept.push_back(i);
  }
  if (kept.empty()) throw common::InvalidArgument("No row lies inside the tolerance ellipsoid of the raw estimate.");
  auto [location, covariance] = moments(x, kept);
  covariance *= consistency_factor(columns, 1.0 - kReweightTail);
  const Matrix precision = pseudo_inverse(covariance);
  const Eigen::VectorXd distances = squared_distances(x, location, precision);
  result.squared_distances.assign(distances.data(), distances.data() + distances.size());
  result.support.assign(static_cast<std::size_t>(rows), 0);
  for (std::int64_t i : kept) result.support[static_cast<std::size_t>(i)] = 1;
  Matrix scaled_covariance = covariance;
  Matrix scaled_precision = precision;
  for (Eigen::Index j = 0; j < columns; ++j) {
    location(j) = std::ldexp(location(j), exponents(j));
    for (Eigen::Index i = 0; i < columns; ++i) {
      scaled_covariance(i, j) = std::ldexp(covariance(i, j), exponents(i) + exponents(j));
      scaled_precision(i, j) = std::ldexp(precision(i, j), -(exponents(i) + exponents(j)));
    }
  }
  result.location = flat(location);
  result.covariance = flat(scaled_covariance);
  result.precision = flat(scaled_precision);
  return result;
}

std::vector<std::int64_t> positions_above_percentile(std::span<const double> values, double percent) {
  std::vector<std::int64_t> positions;
  if (values.empty()) return positions;
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  const double cut = core::calculation_handlers::percentile_of_sorted(sorted, percent);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] > cut) positions.push_back(static_cast<std::int64_t>(i));
  }
  return positions;
}

}  // namespace pellar::engine::anomaly_detection::detectors
