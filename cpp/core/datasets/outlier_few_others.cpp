/*
 * Judges a handful of values beside a dominating mass of zeros, by two separate rules. Two
 * predicates tell from row counts and the range whether a rule applies. Counts of events get a
 * limit from the tail of a count law fitted without their largest value, while other amounts are
 * compared on the logarithms of their distances from 0, step by step from the farthest inwards.
 * The bound of each step is a Student t quantile, found by bisecting a tail probability that is
 * computed from the incomplete beta function. Nothing is kept between calls.
 */
#include "core/datasets/outlier_few_others.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "core/datasets/column_statistics.hpp"
#include "core/datasets/count_tail.hpp"
#include "core/datasets/outlier_multiplicity.hpp"
#include "core/datasets/robust_band.hpp"

namespace pellar::core::datasets {

namespace {

// The continued fraction of the regularized incomplete beta function I_x(a, b) (modified Lentz),
// converging for x < (a + 1) / (a + b + 2).
double beta_fraction(double a, double b, double x) {
  // Stands in for a denominator that vanishes, so that the recurrence goes on instead of dividing
  // by zero.
  constexpr double kTiny = 1e-300;
  constexpr double kEpsilon = 1e-15;
  double c = 1.0;
  double d = 1.0 - (a + b) * x / (a + 1.0);
  d = 1.0 / (std::fabs(d) < kTiny ? kTiny : d);
  double fraction = d;
  for (int m = 1; m <= 500; ++m) {
    const double dm = static_cast<double>(m);
    // Each round applies the even and then the odd coefficient; convergence is tested only after
    // both.
    for (const double term : {dm * (b - dm) * x / ((a + 2.0 * dm - 1.0) * (a + 2.0 * dm)),
                              -(a + dm) * (a + b + dm) * x / ((a + 2.0 * dm) * (a + 2.0 * dm + 1.0))}) {
      d = 1.0 + term * d;
      d = 1.0 / (std::fabs(d) < kTiny ? kTiny : d);
      c = 1.0 + term / c;
      if (std::fabs(c) < kTiny) c = kTiny;
      fraction *= d * c;
    }
    if (std::fabs(d * c - 1.0) < kEpsilon) break;
  }
  return fraction;
}

double regularized_beta(double a, double b, double x) {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  const double front =
      std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x));
  // The fraction converges fast only on this side of the split; beyond it the symmetry I_x(a, b) =
  // 1 - I_(1-x)(b, a) swaps the arguments to get back there.
  if (x < (a + 1.0) / (a + b + 2.0)) return front * beta_fraction(a, b, x) / a;
  return 1.0 - front * beta_fraction(b, a, 1.0 - x) / b;
}

// P(T > t) for t >= 0.
double student_t_upper(double t, double degrees) {
  // At t = 0 the beta argument is 1 and the result 0.5; a large t makes the argument small, so the
  // tail is computed directly and not as a difference from 1.
  return 0.5 * regularized_beta(degrees / 2.0, 0.5, degrees / (degrees + t * t));
}

}  // namespace

double student_t_upper_quantile(double upper, double degrees) {
  if (!(upper > 0.0) || upper >= 0.5) return 0.0;
  // Bisection on the log of t: the tail falls as t rises.
  double low = std::log(1e-12);
  // The answer is confined to 1e-12 to 1e15, however small `upper` is.
  double high = std::log(1e15);
  for (int step = 0; step < 200; ++step) {
    const double middle = 0.5 * (low + high);
    (student_t_upper(std::exp(middle), degrees) > upper ? low : high) = middle;
  }
  return std::exp(0.5 * (low + high));
}

double prediction_deviate_bound(std::size_t reference, double level) {
  const auto m = static_cast<double>(reference);
  return student_t_upper_quantile(level / (m + 1.0), m - 1.0) * std::sqrt(1.0 + 1.0 / m);
}

bool judged_among_few_others(std::optional<double> mass, std::int64_t present, std::int64_t mass_rows, double low,
                             double high) {
  const std::int64_t others = present - mass_rows;
  return mass && *mass == 0.0 && !others_hold_shape(present, mass_rows) &&
         others >= static_cast<std::int64_t>(kFewestJudgedAmongThemselves) && one_side_of_zero_beside(low, high, mass);
}

bool few_counts_beside_zeros(std::int64_t present, std::int64_t zero_rows, double low, double high,
                             bool whole_non_negative) {
  // Exactly half is not enough: 100 zeros of 200 rows fail, 101 pass.
  return whole_non_negative && 2 * zero_rows > present && judged_among_few_others(0.0, present, zero_rows, low, high);
}

std::optional<double> few_counts_limit(std::span<const double> counts, double level) {
  if (counts.empty()) return std::nullopt;
  const double largest = *std::max_element(counts.begin(), counts.end());
  double sum = 0.0;
  std::size_t kept = 0;
  for (double count : counts) {
    // Every row of the largest value is left out, so a count planted several times cannot raise
    // the mean that judges it.
    if (count == largest) continue;
    sum += count;
    ++kept;
  }
  if (kept < 2) return std::nullopt;
  const double n = static_cast<double>(kept);
  const double mean = sum / n;
  double squares = 0.0;
  for (double count : counts) {
    if (count != largest) squares += (count - mean) * (count - mean);
  }
  if (!(mean > 0.0) || mean >= kCountMeanBound || squares / (n - 1.0) > kCountDispersionBound * mean) {
    return std::nullopt;
  }
  // The largest of that many counts passes the limit with probability at most that many times one's.
  return count_tail_limit(mean, kCountDispersionBound * mean, level / static_cast<double>(counts.size()));
}

std::vector<bool> apart_among_few_others(std::span<const double> others, std::span<const double> candidates,
                                         double level) {
  std::vector<bool> apart(candidates.size(), false);
  std::vector<double> outward;
  outward.reserve(others.size());
  for (double value : others) outward.push_back(std::log(std::fabs(value)));
  std::sort(outward.begin(), outward.end(), std::greater<>());
  std::vector<double> judged;
  for (double value : candidates) {
    if (value != 0.0) judged.push_back(std::log(std::fabs(value)));
  }
  // Sorted for the binary search below, and free of duplicates so that the level is divided by
  // distinct values, not rows.
  std::sort(judged.begin(), judged.end());
  judged.erase(std::unique(judged.begin(), judged.end()), judged.end());
  // Each step at its share of the level: Rosner's steps, each at the whole level, flagged 2.5% of
  // clean samples of 15 log-normal amounts at 1% where most amounts were candidates.
  const double step_level = level / static_cast<double>(std::max<std::size_t>(judged.size(), 1));
  double edge = std::numeric_limits<double>::infinity();
  std::size_t from = 0;
  while (from < outward.size()) {
    // The next value outwards, all of its rows set aside, judged beside the values below it.
    std::size_t below = from;
    while (below < outward.size() && outward[below] == outward[from]) ++below;
    const std::size_t reference = outward.size() - below;
    // At most half of the values may be set aside: of 15, up to 7, which leaves 8 as reference.
    // The walk also ends at the first value that is no candidate, even if candidates lie further
    // in.
    if (below > outward.size() / 2 || reference < 3 ||
        !std::binary_search(judged.begin(), judged.end(), outward[from])) {
      break;
    }
    double sum = 0.0;
    for (std::size_t k = below; k < outward.size(); ++k) sum += outward[k];
    const double mean = sum / static_cast<double>(reference);
    double squares = 0.0;
    for (std::size_t k = below; k < outward.size(); ++k) squares += (outward[k] - mean) * (outward[k] - mean);
    const double deviation = std::sqrt(squares / static_cast<double>(reference - 1));
    // Equal reference values give no scale to measure by; an edge found further out still stands.
    if (!(deviation > 0.0)) break;
    // A step that fails does not end the walk. Of 1000 and 900 above small amounts, 1000 may pass
    // unnoticed beside 900, yet once 900 stands apart from the rest the edge moves in to it and
    // takes in both.
    if ((outward[from] - mean) / deviation > prediction_deviate_bound(reference, step_level)) edge = outward[from];
    from = below;
  }
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    // With the edge still infinite no candidate is marked, and a zero never is.
    apart[c] = candidates[c] != 0.0 && std::log(std::fabs(candidates[c])) >= edge;
  }
  return apart;
}

}  // namespace pellar::core::datasets
