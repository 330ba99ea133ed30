#include "core/measures/ks_distribution.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "core/measures/ks_distribution_internal.hpp"

namespace pellar::core::measures {
namespace {

using ks_detail::stirling_error;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Regions of the two-sided distribution, in n and n x^2 (scipy.stats.kstwo's boundaries).
constexpr double kSmallSample = 140.0;           // up to here the small-sample methods
constexpr double kDurbinSmallSquare = 0.754693;  // n <= 140: Durbin below, Pomeranz above
constexpr double kPomeranzSquare = 4.0;          // n <= 140: twice Smirnov above
constexpr double kSmirnovSquare = 2.2;           // n > 140: twice Smirnov from here
constexpr double kZeroSquare = 370.0;            // n > 140: the survival function is 0 from here
constexpr double kDurbinLargeSample = 100000.0;  // n > 140: Durbin up to here while n x^1.5 <= 1.4
constexpr double kDurbinLargeReach = 1.4;

// Largest sample for which the one-sided survival function is the exact sum.
constexpr std::int64_t kSmirnovExactSize = 1000000;
// Terms of the exact sum below this share of the running total no longer count.
constexpr double kNegligibleTerm = 1e-17;
// The trapezoidal rule's step, as a share of the terms' width: its error is then about
// exp(-2 pi^2 6^2), and that of twice the step, which must agree, about exp(-2 pi^2 3^2).
constexpr double kWidthsPerStep = 6.0;
constexpr double kStepAgreement = 1e-14;

// x log(x / mean) + mean - x, the deviance part of Loader's binomial probabilities, given
// the difference x - mean as computed exactly by the caller: near the mean by its series
// in v = (x - mean) / (x + mean), which keeps its relative precision.
double deviance(double x, double mean, double difference) {
  if (std::abs(difference) < 0.1 * (x + mean)) {
    double v = difference / (x + mean);
    double sum = difference * v;
    double term = 2.0 * x * v;
    v *= v;
    for (int j = 1; j < 1000; ++j) {
      term *= v;
      const double next = sum + term / (2 * j + 1);
      if (next == sum) return next;
      sum = next;
    }
    return sum;
  }
  return x * std::log(x / mean) + mean - x;
}

// The log of the j-th term of the Birnbaum-Tingey sum for P(D+_n >= x),
//   x C(n, j) (1 - x - j / n)^(n - j) (x + j / n)^(j - 1) = x / p C(n, j) p^j (1 - p)^(n - j)
// with p = x + j / n: a binomial probability at j of a mean of n x above it, written with
// Loader's saddle-point form so that it keeps its precision for millions of values.
// -inf for a term that is 0.
double log_term(std::int64_t n, double nx, std::int64_t j) {
  const auto nn = static_cast<double>(n);
  if (j == 0) return nn * std::log1p(-nx / nn);
  const auto jj = static_cast<double>(j);
  const double rest = nn - jj;
  const double rest_mean = rest - nx;  // n (1 - p)
  if (!(rest_mean > 0.0)) return -std::numeric_limits<double>::infinity();
  const double exponent = stirling_error(nn) - stirling_error(jj) - stirling_error(rest) - deviance(jj, jj + nx, -nx) -
                          deviance(rest, rest_mean, nx);
  return exponent + 0.5 * std::log(nn / (2.0 * std::numbers::pi * jj * rest)) + std::log(nx / (nx + jj));
}

// The sum of exp(log_term(j) - peak) over j = top + k step in [0, last] (k = 0, +-1, ...),
// walking out from the largest term `top` on both sides until the terms stop counting.
// `cut` is set when a side ran into the end of the range while its terms still counted.
double sampled_terms(std::int64_t n, double nx, std::int64_t top, double peak, std::int64_t last, std::int64_t step,
                     bool& cut) {
  double total = 1.0;
  cut = false;
  for (const std::int64_t direction : {step, -step}) {
    std::int64_t j = top + direction;
    for (; j >= 0 && j <= last; j += direction) {
      const double term = std::exp(log_term(n, nx, j) - peak);
      total += term;
      if (term < kNegligibleTerm * total) break;
    }
    cut = cut || j < 0 || j > last;
  }
  return total;
}

// The exact one-sided survival function, summed relative to its largest term (so that tails
// far below 1e-300 keep their digits as long as the doubles can). The terms are log-concave
// in j and, for large n, spread over a width of about sqrt(n) / (4 x) terms with a smooth
// shape: there the trapezoidal rule over every step-th term (times step) gives the whole
// sum to far below rounding, which a coarser step confirms; otherwise every term is added.
double smirnov_exact(std::int64_t n, double x) {
  const auto nn = static_cast<double>(n);
  const double nx = nn * x;
  // The last term with 1 - p > 0.
  auto last = static_cast<std::int64_t>(std::ceil(nn - nx)) - 1;
  last = std::clamp<std::int64_t>(last, 0, n - 1);
  // The largest term: the first j whose successor is smaller.
  std::int64_t top = 0;
  std::int64_t high = last;
  while (top < high) {
    const std::int64_t middle = top + (high - top) / 2;
    if (log_term(n, nx, middle + 1) > log_term(n, nx, middle)) {
      top = middle + 1;
    } else {
      high = middle;
    }
  }
  const double peak = log_term(n, nx, top);
  if (!std::isfinite(peak)) return 0.0;
  // The width of the terms from the curvature of their logarithm at the top.
  const auto reach = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::sqrt(nn)));
  std::int64_t step = 1;
  if (top - reach >= 0 && top + reach <= last) {
    const double curvature =
        (2.0 * peak - log_term(n, nx, top - reach) - log_term(n, nx, top + reach)) / static_cast<double>(reach * reach);
    if (curvature > 0.0) step = static_cast<std::int64_t>(1.0 / std::sqrt(curvature) / kWidthsPerStep);
  }
  bool cut = false;
  for (; step > 1; step /= 2) {
    const double fine = static_cast<double>(step) * sampled_terms(n, nx, top, peak, last, step, cut);
    if (cut) continue;
    const double coarse = static_cast<double>(2 * step) * sampled_terms(n, nx, top, peak, last, 2 * step, cut);
    if (!cut && std::abs(fine - coarse) <= kStepAgreement * fine) return std::exp(peak + std::log(fine));
  }
  return std::exp(peak + std::log(sampled_terms(n, nx, top, peak, last, 1, cut)));
}

// Probabilities as scipy clips them.
double clipped(double p) { return std::clamp(p, 0.0, 1.0); }

// log(n! / n^n) by Stirling's formula and its error.
double log_factorial_over_power(double n) { return stirling_error(n) + 0.5 * std::log(2.0 * std::numbers::pi * n) - n; }

// P(D_n >= x) at the ends of the support, where the distribution has closed forms (Ruben
// and Gambino): for n x <= 1 and n x >= n - 1. None elsewhere.
std::optional<double> closed_form_sf(std::int64_t n, double x) {
  const auto nn = static_cast<double>(n);
  const double t = nn * x;
  if (t <= 1.0) {
    if (t <= 0.5) return 1.0;
    double cdf = 1.0;
    if (nn <= kSmallSample) {
      for (std::int64_t i = 1; i <= n; ++i) cdf *= static_cast<double>(i) * (1.0 / nn) * (2.0 * t - 1.0);
    } else {
      cdf = std::exp(log_factorial_over_power(nn) + nn * std::log(2.0 * t - 1.0));
    }
    return clipped(1.0 - cdf);
  }
  if (t >= nn - 1.0) return clipped(2.0 * std::pow(1.0 - x, nn));
  return std::nullopt;
}

}  // namespace

double smirnov_sf(std::int64_t n, double x) {
  if (n < 1 || std::isnan(x)) return kNaN;
  if (x >= 1.0) return 0.0;
  if (x <= 0.0) return 1.0;
  const auto nn = static_cast<double>(n);
  if (n > kSmirnovExactSize) {
    const double log_p = -std::pow(6.0 * nn * x + 1.0, 2) / 18.0 / nn;
    return log_p < -std::numbers::ln2 ? std::exp(log_p) : 1.0 + std::expm1(log_p);
  }
  return clipped(smirnov_exact(n, x));
}

double kstwo_sf(double x, std::int64_t n) {
  if (n < 1 || std::isnan(x)) return kNaN;
  const auto nn = static_cast<double>(n);
  if (x <= 0.5 / nn) return 1.0;
  if (x >= 1.0) return 0.0;
  if (std::optional<double> closed = closed_form_sf(n, x)) return *closed;
  // Beyond one half the two one-sided events are disjoint.
  if (x >= 0.5) return clipped(2.0 * smirnov_sf(n, x));
  const double squared = nn * x * x;
  if (nn <= kSmallSample) {
    if (squared <= kDurbinSmallSquare) return clipped(1.0 - ks_detail::durbin_matrix_cdf(n, x));
    if (squared <= kPomeranzSquare) return clipped(1.0 - ks_detail::pomeranz_cdf(n, x));
    return clipped(2.0 * smirnov_sf(n, x));
  }
  if (squared >= kZeroSquare) return 0.0;
  if (squared >= kSmirnovSquare) return clipped(2.0 * smirnov_sf(n, x));
  const double cdf = nn <= kDurbinLargeSample && nn * std::pow(x, 1.5) <= kDurbinLargeReach
                         ? ks_detail::durbin_matrix_cdf(n, x)
                         : ks_detail::pelz_good_cdf(n, x);
  return clipped(1.0 - cdf);
}

double ks_effective_size(std::int64_t n1, std::int64_t n2) {
  const auto m = static_cast<double>(std::max(n1, n2));
  const auto n = static_cast<double>(std::min(n1, n2));
  return std::nearbyint(m * n / (m + n));
}

double ks_asymptotic_pvalue(double statistic, std::int64_t n1, std::int64_t n2) {
  return clipped(kstwo_sf(statistic, static_cast<std::int64_t>(ks_effective_size(n1, n2))));
}

}  // namespace pellar::core::measures
