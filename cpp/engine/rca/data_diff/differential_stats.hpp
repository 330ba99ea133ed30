#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace pellar::engine::rca::data_diff {

// The numbers behind the lineage data differentials: the moments of one sample, the tests
// that compare a child sample with its parent's, and correlation structure. Samples hold no
// missing values unless a function says it takes columns (NaN missing). Undefined results
// are NaN, never errors.

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// Mean, sample variance (n - 1), bias-corrected skewness (g1 for two values) and
/// bias-corrected excess kurtosis (g2 for two or three values) of a sample; skewness and
/// kurtosis are NaN without spread, everything but the mean of one value NaN below two.
struct SampleMoments {
  std::size_t n = 0;
  double mean = kNaN;
  double var = kNaN;
  double skew = kNaN;
  double kurt = kNaN;
};
SampleMoments sample_moments(std::span<const double> values);

/// 2 P(Z > |z|) of the standard normal; NaN for NaN.
double normal_two_sided(double z);
/// The two-sided p-value of Welch's t-test of two samples.
double welch_p(const SampleMoments& a, const SampleMoments& b);
/// The p-value of Bartlett's test for equal variances of two samples.
double bartlett_p(const SampleMoments& a, const SampleMoments& b);

/// The z-test of the difference of the logarithms of two coefficients of variation.
struct CvTest {
  double cv_parent = kNaN;
  double cv_child = kNaN;
  double cv_diff = kNaN;
  double z = kNaN;
  double p = kNaN;
  int significant = 0;
};
/// Both samples hold two values or more.
CvTest cv_test(std::span<const double> child, std::span<const double> parent, double alpha);

/// Fisher's z-test of the difference of two correlations; a correlation of size 1 is taken
/// as 1 - 1e-12, which keeps the test finite.
struct FisherTest {
  double z_diff = kNaN;
  double z = kNaN;
  double p = kNaN;
};
FisherTest fisher_test(double r_child, std::size_t n_child, double r_parent, std::size_t n_parent);

/// Pearson's coefficient of two columns over the rows where both are present, with the
/// count of those rows.
struct PairCorrelation {
  double r = kNaN;
  std::size_t n = 0;
};
PairCorrelation paired_pearson(std::span<const double> x, std::span<const double> y);

/// The k by k Pearson matrix (row-major) of k columns of `rows` values each (column after
/// column), each cell over the rows where both columns are present: NaN for fewer than two
/// such rows or a side without spread; 1 on the diagonal of a column with spread.
std::vector<double> correlation_matrix(std::span<const double> columns, std::size_t rows, std::size_t k);

/// The determinant of a k by k row-major matrix; NaN when a cell is NaN.
double determinant(std::span<const double> matrix, std::size_t k);

/// The mean of |a - b| over the cells off the diagonal of two k by k matrices (NaN when any
/// such cell is NaN), 0 when there is none.
double mean_off_diagonal_distance(std::span<const double> a, std::span<const double> b, std::size_t k);

}  // namespace pellar::engine::rca::data_diff
