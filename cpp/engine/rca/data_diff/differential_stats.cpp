/*
 * Computes the moments of samples, the p-values that compare two samples, and the correlation
 * structure of a set of columns. Welch's and Bartlett's tests take moments that sample_moments has
 * already produced, while cv_test derives them from the raw values itself. The z statistics of the
 * coefficient-of-variation and Fisher tests become p-values through normal_two_sided. Nothing is
 * kept between calls, and input that leaves a result undefined yields NaN through early returns or
 * plain NaN arithmetic.
 */
#include "engine/rca/data_diff/differential_stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Dense>
#include <boost/math/distributions/students_t.hpp>

#include "core/measures/correlation_kernels.hpp"

namespace pellar::engine::rca::data_diff {
namespace {

/// Whether a sample's second central moment is zero to working precision (as scipy decides).
bool no_spread(double m2, double mean) {
  // The limit grows with the mean: around a mean of 1e6 a second moment up to 1e-18 counts as
  // zero, while at a mean of 0 only exactly 0 does.
  const double resolution = 1e-15 * mean;
  return m2 <= resolution * resolution;
}

}  // namespace

SampleMoments sample_moments(std::span<const double> values) {
  SampleMoments out;
  out.n = values.size();
  if (out.n == 0) return out;
  const auto n = static_cast<double>(out.n);
  double sum = 0.0;
  for (double v : values) sum += v;
  out.mean = sum / n;
  // One value has a mean but no estimate of spread; going on would divide by n - 1 = 0.
  if (out.n < 2) return out;
  // One correction of the mean by its residual: equal values then deviate by exactly zero.
  double residual = 0.0;
  for (double v : values) residual += v - out.mean;
  out.mean += residual / n;
  double m2 = 0.0, m3 = 0.0, m4 = 0.0;
  for (double v : values) {
    const double d = v - out.mean;
    const double d2 = d * d;
    m2 += d2;
    m3 += d2 * d;
    m4 += d2 * d2;
  }
  // The sample variance needs the raw sum of squares, so it is taken before m2 is turned into the
  // central moment over n.
  out.var = m2 / (n - 1.0);
  m2 /= n;
  m3 /= n;
  m4 /= n;
  // The variance is already set here; skewness and kurtosis keep their NaN, as both would divide
  // by a power of m2.
  if (no_spread(m2, out.mean)) return out;
  const double g1 = m3 / std::pow(m2, 1.5);
  const double g2 = m4 / (m2 * m2) - 3.0;
  // The corrections divide by n - 2 and n - 3, so smaller samples keep the plain g1 or g2. For the
  // values 0, 0, 3 the mean is 1, m2 = 2 and m3 = 2, so g1 is 0.707 and the corrected skewness
  // 0.707 * sqrt(6) / 1 = 1.732.
  out.skew = out.n > 2 ? g1 * std::sqrt(n * (n - 1.0)) / (n - 2.0) : g1;
  out.kurt = out.n > 3 ? (n - 1.0) * ((n + 1.0) * g2 + 6.0) / ((n - 2.0) * (n - 3.0)) : g2;
  return out;
}

double normal_two_sided(double z) {
  if (std::isnan(z)) return kNaN;
  // erfc(x / sqrt(2)) is twice the upper normal tail, so it covers both sides at once; z = 1.96
  // gives about 0.05.
  return std::erfc(std::fabs(z) / std::sqrt(2.0));
}

double welch_p(const SampleMoments& a, const SampleMoments& b) {
  if (a.n < 2 || b.n < 2) return kNaN;
  const double va = a.var / static_cast<double>(a.n);
  const double vb = b.var / static_cast<double>(b.n);
  const double se2 = va + vb;
  // Two constant samples have se2 = 0 and no t statistic. The negated comparison also catches NaN,
  // which se2 <= 0 would let through.
  if (!(se2 > 0.0) || !std::isfinite(se2)) return kNaN;
  const double t = (a.mean - b.mean) / std::sqrt(se2);
  // The Welch-Satterthwaite degrees of freedom, usually not a whole number. With variances of 4
  // and ten values on both sides, va = vb = 0.4 and df = 0.64 / (0.32 / 9) = 18.
  const double df = se2 * se2 / (va * va / static_cast<double>(a.n - 1) + vb * vb / static_cast<double>(b.n - 1));
  if (!std::isfinite(t) || !(df > 0.0) || !std::isfinite(df)) return kNaN;
  const boost::math::students_t distribution(df);
  // The complement evaluates the upper tail directly; 1 - cdf would round very small p-values to
  // zero.
  return 2.0 * boost::math::cdf(boost::math::complement(distribution, std::fabs(t)));
}

double bartlett_p(const SampleMoments& a, const SampleMoments& b) {
  // The logarithms below need positive variances, and the negated comparisons turn NaN away as
  // well.
  if (a.n < 2 || b.n < 2 || !(a.var > 0.0) || !(b.var > 0.0)) return kNaN;
  const double na = static_cast<double>(a.n) - 1.0;
  const double nb = static_cast<double>(b.n) - 1.0;
  const double total = na + nb;
  const double pooled = (na * a.var + nb * b.var) / total;
  const double numerator = total * std::log(pooled) - na * std::log(a.var) - nb * std::log(b.var);
  const double denominator = 1.0 + (1.0 / 3.0) * (1.0 / na + 1.0 / nb - 1.0 / total);
  // Equal variances make the numerator zero up to rounding, so a slightly negative statistic is
  // raised to 0 before the square root below.
  const double statistic = numerator / denominator;
  if (!std::isfinite(statistic)) return kNaN;
  // The chi-square survival function with one degree of freedom.
  return std::erfc(std::sqrt(std::max(statistic, 0.0) / 2.0));
}

CvTest cv_test(std::span<const double> child, std::span<const double> parent, double alpha) {
  const SampleMoments c = sample_moments(child);
  const SampleMoments p = sample_moments(parent);
  CvTest out;
  out.cv_child = c.mean != 0.0 ? std::sqrt(c.var) / c.mean : kNaN;
  out.cv_parent = p.mean != 0.0 ? std::sqrt(p.var) / p.mean : kNaN;
  // A negative mean or a sample without spread has no logarithm to compare: the two coefficients
  // are still returned, with the difference, z and p left NaN and significant at 0.
  if (std::isnan(out.cv_child) || std::isnan(out.cv_parent) || out.cv_child <= 0.0 || out.cv_parent <= 0.0) return out;
  out.cv_diff = out.cv_child - out.cv_parent;
  // The logarithm of each coefficient is given the variance 1 / (2 (n - 1)); with 51 values on
  // both sides se is sqrt(0.01 + 0.01) = 0.141.
  const double se = std::sqrt(1.0 / (2.0 * static_cast<double>(c.n - 1)) + 1.0 / (2.0 * static_cast<double>(p.n - 1)));
  out.z = (std::log(out.cv_child) - std::log(out.cv_parent)) / se;
  out.p = normal_two_sided(out.z);
  out.significant = out.p < alpha ? 1 : 0;
  return out;
}

FisherTest fisher_test(double r_child, std::size_t n_child, double r_parent, std::size_t n_parent) {
  static constexpr double kLargest = 1.0 - 1e-12;
  auto fisher_z = [](double r) {
    // At r = 1 the logarithm below would divide by zero; the limit caps the transformed value at
    // about 14.2. NaN passes through the clamp and ends as a NaN p-value.
    r = std::clamp(r, -kLargest, kLargest);
    return 0.5 * std::log((1.0 + r) / (1.0 - r));
  };
  FisherTest out;
  out.z_diff = fisher_z(r_child) - fisher_z(r_parent);
  // Both counts must be above 3, or a term becomes infinite or negative. With 103 rows on both
  // sides se is sqrt(0.02) = 0.141.
  const double se = std::sqrt(1.0 / (static_cast<double>(n_child) - 3.0) + 1.0 / (static_cast<double>(n_parent) - 3.0));
  out.z = out.z_diff / se;
  out.p = normal_two_sided(out.z);
  return out;
}

PairCorrelation paired_pearson(std::span<const double> x, std::span<const double> y) {
  std::vector<double> px, py;
  px.reserve(x.size());
  py.reserve(y.size());
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    // A row missing on one side is dropped from both, which keeps equal positions of px and py on
    // the same row.
    if (std::isnan(x[i]) || std::isnan(y[i])) continue;
    px.push_back(x[i]);
    py.push_back(y[i]);
  }
  return PairCorrelation{core::measures::pearson(px, py), px.size()};
}

namespace {

/// Pearson's coefficient of two columns over the rows where both are present, in two passes
/// and without copies; NaN for fewer than two rows or a side without spread.
double masked_pearson(std::span<const double> x, std::span<const double> y) {
  std::size_t n = 0;
  double sx = 0.0, sy = 0.0;
  for (std::size_t r = 0; r < x.size(); ++r) {
    if (std::isnan(x[r]) || std::isnan(y[r])) continue;
    ++n;
    sx += x[r];
    sy += y[r];
  }
  if (n < 2) return kNaN;
  // The means cover only the shared rows, not all present values of each column. The second pass
  // must therefore skip exactly the rows the first one skipped.
  const double mx = sx / static_cast<double>(n), my = sy / static_cast<double>(n);
  double xx = 0.0, yy = 0.0, xy = 0.0;
  for (std::size_t r = 0; r < x.size(); ++r) {
    if (std::isnan(x[r]) || std::isnan(y[r])) continue;
    const double dx = x[r] - mx, dy = y[r] - my;
    xx += dx * dx;
    yy += dy * dy;
    xy += dx * dy;
  }
  // Returning here keeps a constant side from ending in zero divided by zero.
  if (no_spread(xx / static_cast<double>(n), mx) || no_spread(yy / static_cast<double>(n), my)) return kNaN;
  // Rounding can carry the ratio just past 1 in size, which the clamp undoes.
  return std::clamp(xy / std::sqrt(xx * yy), -1.0, 1.0);
}

}  // namespace

std::vector<double> correlation_matrix(std::span<const double> columns, std::size_t rows, std::size_t k) {
  std::vector<double> out(k * k, kNaN);
  if (k == 0) return out;
  // Complete columns go through one X^T X over their centred values; a pair with a column
  // that misses values is computed over the rows both hold.
  std::vector<std::size_t> complete, gapped;
  for (std::size_t i = 0; i < k; ++i) {
    // Column i starts at position i * rows, so the span must hold rows * k values.
    std::span<const double> column = columns.subspan(i * rows, rows);
    const bool whole = std::none_of(column.begin(), column.end(), [](double v) { return std::isnan(v); });
    (whole ? complete : gapped).push_back(i);
  }
  // With fewer than two rows the cells between complete columns keep their initial NaN.
  if (!complete.empty() && rows >= 2) {
    Eigen::MatrixXd data(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(complete.size()));
    for (std::size_t c = 0; c < complete.size(); ++c) {
      // A MatrixXd is stored column by column, so each column is one contiguous run that copy_n
      // can fill.
      std::copy_n(columns.data() + complete[c] * rows, rows, data.col(static_cast<Eigen::Index>(c)).data());
    }
    const Eigen::RowVectorXd means = data.colwise().mean();
    data.rowwise() -= means;
    // With the columns centred, the diagonal of gram holds each column's sum of squared deviations
    // and the other cells hold the cross sums.
    const Eigen::MatrixXd gram = data.transpose() * data;
    const std::size_t m = complete.size();
    // A column whose deviations are rounding noise of its mean has no spread.
    std::vector<bool> spread(m);
    for (std::size_t c = 0; c < m; ++c) {
      // The diagonal cell is a sum over all rows, so the squared scale is multiplied by their
      // number: a mean of 100 over 1000 rows gives a limit of 1e-21.
      const double scale = 1e-14 * std::fabs(means(static_cast<Eigen::Index>(c)));
      spread[c] =
          gram(static_cast<Eigen::Index>(c), static_cast<Eigen::Index>(c)) > static_cast<double>(rows) * scale * scale;
    }
    for (std::size_t a = 0; a < m; ++a) {
      for (std::size_t b = a; b < m; ++b) {
        double r = kNaN;
        if (spread[a] && spread[b]) {
          const double aa = gram(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(a));
          const double bb = gram(static_cast<Eigen::Index>(b), static_cast<Eigen::Index>(b));
          r = a == b ? 1.0
                     : std::clamp(gram(static_cast<Eigen::Index>(a), static_cast<Eigen::Index>(b)) / std::sqrt(aa * bb),
                                  -1.0, 1.0);
        }
        // a and b count complete columns only, and complete[] maps them back to positions among
        // all k. With k = 3 and complete columns 0 and 2, the pair (0, 1) fills cells 2 and 6.
        out[complete[a] * k + complete[b]] = out[complete[b] * k + complete[a]] = r;
      }
    }
  }
  for (std::size_t g : gapped) {
    std::span<const double> x = columns.subspan(g * rows, rows);
    for (std::size_t j = 0; j < k; ++j) {
      if (j < g && std::find(gapped.begin(), gapped.end(), j) != gapped.end()) continue;  // done from j's side
      const double r = masked_pearson(x, columns.subspan(j * rows, rows));
      // The diagonal is set to exactly 1 rather than left to rounding, but stays NaN for a column
      // without spread.
      out[g * k + j] = out[j * k + g] = j == g && !std::isnan(r) ? 1.0 : r;
    }
  }
  return out;
}

double determinant(std::span<const double> matrix, std::size_t k) {
  if (k == 0) return kNaN;
  if (std::any_of(matrix.begin(), matrix.end(), [](double v) { return std::isnan(v); })) return kNaN;
  using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  // The map views the caller's k * k cells without copying them; the factorisation then works on
  // its own matrix.
  Eigen::Map<const RowMajor> square(matrix.data(), static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(k));
  return Eigen::PartialPivLU<Eigen::MatrixXd>(square).determinant();
}

double mean_off_diagonal_distance(std::span<const double> a, std::span<const double> b, std::size_t k) {
  if (k < 2) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < k; ++j) {
      if (i != j) sum += std::fabs(a[i * k + j] - b[i * k + j]);
    }
  }
  // Both halves of the matrix are summed, so k = 3 averages six cells; the early return for k < 2
  // keeps this divisor above zero.
  return sum / static_cast<double>(k * k - k);
}

}  // namespace pellar::engine::rca::data_diff
