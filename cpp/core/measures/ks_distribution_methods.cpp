#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "core/measures/ks_distribution_internal.hpp"

namespace pellar::core::measures::ks_detail {
namespace {

// Scale steps of the matrix powers, which outgrow and undergrow the doubles: 2^128.
constexpr int kScaleExponent = 128;
const double kScaleUp = std::ldexp(1.0, kScaleExponent);
const double kScaleDown = std::ldexp(1.0, -kScaleExponent);

// The log of the smallest normal double: a theta series whose ratio is below it is 0.
const double kLogSmallest = std::log(std::numeric_limits<double>::min());

// The Durbin matrix H of Marsaglia, Tsang and Wang for k = ceil(n d), h = k - n d:
// H[i][j] = 1 / (i - j + 1)! on and below the superdiagonal, with the first column and
// the last row corrected for the band's partial steps.
Eigen::MatrixXd durbin_matrix(int k, double h) {
  const int m = 2 * k - 1;
  std::vector<double> first(static_cast<std::size_t>(m));    // the first column, (1 - h^j) / j!
  std::vector<double> inverse(static_cast<std::size_t>(m));  // 1 / (j - 1)!
  double factorial = 1.0;
  for (int j = 1; j <= m; ++j) {
    inverse[static_cast<std::size_t>(j - 1)] = factorial;
    factorial /= j;  // may underflow for large m, harmlessly
    first[static_cast<std::size_t>(j - 1)] = (1.0 - std::pow(h, j)) * factorial;
  }
  const double corner = std::pow(std::max(2.0 * h - 1.0, 0.0), m) - 2.0 * std::pow(h, m);
  first[static_cast<std::size_t>(m - 1)] = (1.0 + corner) * factorial;
  Eigen::MatrixXd matrix = Eigen::MatrixXd::Zero(m, m);
  for (int column = 1; column < m; ++column) {
    for (int row = column - 1; row < m; ++row)
      matrix(row, column) = inverse[static_cast<std::size_t>(row - column + 1)];
  }
  for (int row = 0; row < m; ++row) matrix(row, 0) = first[static_cast<std::size_t>(row)];
  for (int column = 0; column < m; ++column) matrix(m - 1, column) = first[static_cast<std::size_t>(m - 1 - column)];
  return matrix;
}

// Sum of coefficient(i) q^(i^2) over the odd i = 2k - 1 up to 2 * most - 1, in Horner form:
// consecutive odd squares differ by 8k.
template <typename Coefficients>
std::array<double, 4> odd_theta_sums(double q, int most, Coefficients coefficients) {
  std::array<double, 4> sums{};
  for (int k = most; k > 0; --k) {
    const double odd = 2.0 * k - 1.0;
    const double power = std::pow(q, 8.0 * k);
    const std::array<double, 4> c = coefficients(odd * odd);
    for (std::size_t i = 0; i < sums.size(); ++i) sums[i] = sums[i] * power + c[i];
  }
  for (double& sum : sums) sum *= q;
  return sums;
}

}  // namespace

double durbin_matrix_cdf(std::int64_t n, double d) {
  if (d >= 1.0) return 1.0;
  const double nd = static_cast<double>(n) * d;
  if (nd <= 0.5) return 0.0;
  const int k = static_cast<int>(std::ceil(nd));
  const double h = k - nd;
  Eigen::MatrixXd base = durbin_matrix(k, h);
  // The entry (k, k) of H^n is row k of the product of the squares H^(2^j) of n's bits,
  // which commute: that row is carried through them as a row vector (a product of m^2 terms
  // a bit, not m^3), scaled like the squares. row * 2^exponent holds the product so far,
  // base * 2^base_exponent the square; the square after the highest bit is not needed.
  Eigen::RowVectorXd row = Eigen::RowVectorXd::Unit(base.cols(), k - 1);
  long exponent = 0;
  long base_exponent = 0;
  for (std::int64_t left = n; left > 0; left /= 2) {
    if (left % 2 != 0) {
      row = row * base;
      exponent += base_exponent;
      const double largest = row.cwiseAbs().maxCoeff();
      if (largest > kScaleUp) {
        row *= kScaleDown;
        exponent += kScaleExponent;
      } else if (largest > 0.0 && largest < kScaleDown) {
        row *= kScaleUp;
        exponent -= kScaleExponent;
      }
    }
    if (left == 1) break;
    base = base * base;
    base_exponent *= 2;
    if (std::abs(base(k - 1, k - 1)) > kScaleUp) {
      base *= kScaleDown;
      base_exponent += kScaleExponent;
    }
  }
  double p = row(k - 1);
  // Times n! / n^n, one factor at a time, kept away from underflow.
  const auto nn = static_cast<double>(n);
  for (std::int64_t i = 1; i <= n; ++i) {
    p = static_cast<double>(i) * p / nn;
    if (std::abs(p) < kScaleDown) {
      p *= kScaleUp;
      exponent -= kScaleExponent;
    }
  }
  return std::ldexp(p, static_cast<int>(exponent));
}

double pomeranz_cdf(std::int64_t n, double d) {
  if (d >= 1.0) return 1.0;
  const double t = static_cast<double>(n) * d;
  if (t <= 0.5) return 0.0;
  // The band's edges i - t and i - 1 + t cross whole numbers at the fractions f and 1 - f
  // of t; between consecutive crossings the allowed counts of points stay the same. A
  // crossing closer to a whole number than rounding can tell is taken as on it.
  const double fraction = t - std::floor(t);
  double a = std::min(fraction, 1.0 - fraction);
  if (a < 1e-12) a = 0.0;
  std::vector<double> points{0.0};
  for (std::int64_t k = 0; k < n; ++k) {
    points.push_back(static_cast<double>(k) + a);
    points.push_back(static_cast<double>(k) + 1.0 - a);
  }
  points.push_back(static_cast<double>(n));
  const auto size = static_cast<std::size_t>(n) + 1;
  std::vector<double> weights(size, 0.0);  // weights[c]: c points so far, band kept
  std::vector<double> next(size, 0.0);
  std::vector<double> steps(size, 0.0);  // delta^j / j!
  weights[0] = 1.0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const double delta = points[i] - points[i - 1];
    if (!(delta > 0.0)) continue;
    const double middle = 0.5 * (points[i - 1] + points[i]);
    const auto low = static_cast<std::size_t>(std::max(0.0, std::floor(middle - t) + 1.0));
    const auto high = static_cast<std::size_t>(std::min(static_cast<double>(n), std::ceil(middle + t) - 1.0));
    steps[0] = 1.0;
    for (std::size_t j = 1; j + low <= high; ++j) steps[j] = steps[j - 1] * delta / static_cast<double>(j);
    std::fill(next.begin(), next.end(), 0.0);
    for (std::size_t c = low; c <= high; ++c) {
      double total = 0.0;
      for (std::size_t from = low; from <= c; ++from) total += weights[from] * steps[c - from];
      next[c] = total;
    }
    weights.swap(next);
  }
  // The multinomial weight n! / n^n of the n unit-rate steps.
  double p = weights[static_cast<std::size_t>(n)];
  const auto nn = static_cast<double>(n);
  for (std::int64_t i = 1; i <= n; ++i) p = p * static_cast<double>(i) / nn;
  return p;
}

double pelz_good_cdf(std::int64_t n, double d) {
  if (d <= 0.0) return 0.0;
  if (d >= 1.0) return 1.0;
  constexpr double kPi = std::numbers::pi;
  constexpr double kPi2 = kPi * kPi;
  constexpr double kPi4 = kPi2 * kPi2;
  constexpr double kPi6 = kPi4 * kPi2;
  const double sqrt_2pi = std::sqrt(2.0 * kPi);
  const auto nn = static_cast<double>(n);
  const double z = std::sqrt(nn) * d;
  const double z2 = z * z;
  const double z4 = z2 * z2;
  const double z6 = z4 * z2;
  const double log_q = -kPi2 / 8.0 / z2;
  if (log_q < kLogSmallest) return 0.0;
  const double q = std::exp(log_q);
  // Coefficients of the odd theta series of K0 ... K3, polynomials in i^2 (i odd).
  const double k1a = -z2;
  const double k1b = kPi2 / 4.0;
  const double k2a = 6.0 * z6 + 2.0 * z4;
  const double k2b = (2.0 * z4 - 5.0 * z2) * kPi2 / 4.0;
  const double k2c = kPi4 * (1.0 - 2.0 * z2) / 16.0;
  const double k3d = kPi6 * (5.0 - 30.0 * z2) / 64.0;
  const double k3c = kPi4 * (-60.0 * z2 + 212.0 * z4) / 16.0;
  const double k3b = kPi2 * (135.0 * z4 - 96.0 * z6) / 4.0;
  const double k3a = -30.0 * z6 - 90.0 * z4 * z4;
  const int most = static_cast<int>(std::ceil(16.0 * z / kPi));
  std::array<double, 4> k = odd_theta_sums(q, most, [&](double i2) {
    const double i4 = i2 * i2;
    return std::array<double, 4>{1.0, k1a + k1b * i2, k2a + k2b * i2 + k2c * i4,
                                 k3a + k3b * i2 + k3c * i4 + k3d * i4 * i2};
  });
  const std::array<double, 4> divisors{z, 6.0 * z4, 72.0 * z6 * z, 6480.0 * z6 * z4};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = k[i] * sqrt_2pi / divisors[i];
  // The even theta series of K2 and K3, over all k >= 1.
  const double q_even = std::exp(-kPi2 / 2.0 / z2);
  double k2_even = 0.0;
  double k3_even = 0.0;
  const double sqrt3z = std::sqrt(3.0) * z;
  for (int j = most; j > 0; --j) {
    const double j2 = static_cast<double>(j) * j;
    const double power = std::pow(q_even, j2);
    k2_even += j2 * power;
    const double jpi = kPi * j;
    k3_even += (sqrt3z + jpi) * (sqrt3z - jpi) * j2 * power;
  }
  k[2] += k2_even * kPi2 * sqrt_2pi / (-36.0 * z2 * z);
  k[3] += k3_even * kPi2 * sqrt_2pi / (216.0 * z6);
  return k[0] + k[1] / std::sqrt(nn) + k[2] / nn + k[3] / (nn * std::sqrt(nn));
}

double stirling_error(double k) {
  constexpr double kS0 = 1.0 / 12.0;
  constexpr double kS1 = 1.0 / 360.0;
  constexpr double kS2 = 1.0 / 1260.0;
  constexpr double kS3 = 1.0 / 1680.0;
  constexpr double kS4 = 1.0 / 1188.0;
  if (k <= 15.0) {
    // Small counts directly: the error here is absolute, a few units of 1e-15.
    return std::lgamma(k + 1.0) - (k + 0.5) * std::log(k) + k - 0.5 * std::log(2.0 * std::numbers::pi);
  }
  const double kk = k * k;
  if (k > 500.0) return (kS0 - kS1 / kk) / k;
  if (k > 80.0) return (kS0 - (kS1 - kS2 / kk) / kk) / k;
  if (k > 35.0) return (kS0 - (kS1 - (kS2 - kS3 / kk) / kk) / kk) / k;
  return (kS0 - (kS1 - (kS2 - (kS3 - kS4 / kk) / kk) / kk) / kk) / k;
}

}  // namespace pellar::core::measures::ks_detail
