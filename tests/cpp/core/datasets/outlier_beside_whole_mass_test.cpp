#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "core/datasets/column_statistics.hpp"
#include "core/datasets/outlier_multiplicity.hpp"
#include "core/datasets/outlier_tail_gap.hpp"

namespace pellar::core::datasets {
namespace {

TEST(ExponentialLogSkew, IsTheOctileSkewnessOfTheLogarithmsOfExponentialAmounts) {
  // The quantiles of the logarithm of a unit exponential: ln(-ln(1 - p)).
  auto at = [](double p) { return std::log(-std::log1p(-p)); };
  const double skew = (at(0.875) + at(0.125) - 2.0 * at(0.5)) / (at(0.875) - at(0.125));
  EXPECT_NEAR(kExponentialLogSkew, skew, 1e-5);
}

TEST(LogNormalTail, LogarithmsNearerANormalBodysSkewThanExponentialAmounts) {
  struct Case {
    bool normal;
    double skew;
    bool expected;
  };
  for (const Case& c : {Case{true, 0.0, true}, Case{true, 0.12, true}, Case{true, -0.09, true},
                        Case{true, -0.11, false}, Case{true, -0.2, false}, Case{false, 0.0, false}}) {
    LogNormalBody logs;
    logs.normal = c.normal;
    logs.skew = c.skew;
    EXPECT_EQ(log_normal_tail(logs), c.expected) << c.normal << " " << c.skew;
  }
}

TEST(AmountsBesideWholeMass, SkewedAmountsOnOneSideOfZerosThatAreTheWholeBody) {
  struct Case {
    std::optional<double> mass;
    std::size_t count;
    bool whole_body;
    bool skewed;
    double low;
    double high;
    bool expected;
  };
  for (const Case& c : {Case{0.0, 300, true, true, 0.5, 900.0, true}, Case{0.0, 60, true, true, 0.5, 900.0, true},
                        Case{0.0, 59, true, true, 0.5, 900.0, false}, Case{0.0, 300, false, true, 0.5, 900.0, false},
                        Case{0.0, 300, true, false, 0.5, 900.0, false}, Case{0.0, 300, true, true, -2.0, 900.0, false},
                        Case{0.0, 300, true, true, -900.0, -0.5, true}, Case{1.0, 300, true, true, 0.5, 900.0, false},
                        Case{std::nullopt, 300, true, true, 0.5, 900.0, false}}) {
    EXPECT_EQ(amounts_beside_whole_mass(c.mass, c.count, c.whole_body, c.skewed, c.low, c.high), c.expected)
        << c.count << " " << c.whole_body << " " << c.skewed << " " << c.low;
  }
}

TEST(ApartBesideWholeMass, TheValueGapHoldsBeyondTheBoundOfALogNormalTail) {
  LogNormalBody log_normal;
  log_normal.median = std::log(20.0);
  log_normal.spread = 1.5;
  log_normal.normal = true;
  LogNormalBody exponential = log_normal;
  exponential.skew = kExponentialLogSkew;
  const double bound = 3.0;
  const double within = 20.0 * std::exp(2.9 * 1.5);
  const double beyond = 20.0 * std::exp(3.1 * 1.5);
  struct Case {
    double value;
    bool by_log_gap;
    bool by_value_gap;
    const LogNormalBody* logs;
    bool expected;
  };
  for (const Case& c :
       {Case{within, true, false, &log_normal, true}, Case{within, false, true, &log_normal, false},
        Case{beyond, false, true, &log_normal, true}, Case{beyond, false, false, &log_normal, false},
        Case{within, false, true, &exponential, true}, Case{within, false, false, &exponential, false}}) {
    EXPECT_EQ(apart_beside_whole_mass(c.value, c.by_log_gap, c.by_value_gap, *c.logs, bound), c.expected)
        << c.value << " " << c.by_log_gap << " " << c.by_value_gap;
  }
}

// A column of 3,000 rows of which `zeros` are 0, the others drawn by `draw`, with a value ten times
// the largest on one row where `planted`.
template <typename Draw>
std::vector<double> beside_zeros(std::mt19937_64& rng, double zeros, Draw draw, bool planted) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> values(3000);
  double largest = 0.0;
  for (double& value : values) {
    value = unit(rng) < zeros ? 0.0 : draw(rng);
    largest = std::max(largest, value);
  }
  if (planted) values[rng() % values.size()] = 10.0 * largest;
  return values;
}

std::size_t outliers(const std::vector<double>& values) {
  return outlier_positions(values, mean_of(values), sample_std_of(values), 3.0).size();
}

TEST(OutlierPositions, CleanLogNormalAmountsBesideManyZerosFlagNoMoreThanChance) {
  // The largest of some 300 or 90 log-normal amounts of sigma 1.5 lies far beyond the next on its
  // values by chance, and a fifth to a third of such columns were flagged. Of 90, a log-normal
  // tail's logarithms read as skewed as exponential amounts' on some seeds, and are read as values.
  for (const auto& [zeros, most] : {std::pair{0.9, 3}, std::pair{0.97, 8}}) {
    std::mt19937_64 rng(7);
    std::lognormal_distribution<double> draw(3.0, 1.5);
    int flagged = 0;
    for (int seed = 0; seed < 100; ++seed) flagged += outliers(beside_zeros(rng, zeros, draw, false)) > 0 ? 1 : 0;
    EXPECT_LE(flagged, most) << zeros;
  }
}

TEST(OutlierPositions, AValueTenTimesTheLargestAmountBesideManyZerosIsFound) {
  // Exponential and gamma amounts' logarithms pass for a normal body, skewed below their median:
  // their tail is read on the amounts' values, where the planted value lies far beyond it.
  for (const auto& [zeros, least] : {std::pair{0.9, 97}, std::pair{0.97, 85}}) {
    std::mt19937_64 rng(11);
    std::exponential_distribution<double> exponential(1.0 / 50.0);
    std::gamma_distribution<double> gamma(0.5, 5.0);
    int found = 0;
    for (int seed = 0; seed < 50; ++seed) {
      found += outliers(beside_zeros(rng, zeros, exponential, true)) == 1 ? 1 : 0;
      found += outliers(beside_zeros(rng, zeros, gamma, true)) == 1 ? 1 : 0;
    }
    EXPECT_GE(found, least) << zeros;
  }
}

}  // namespace
}  // namespace pellar::core::datasets
