#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "core/datasets/column_statistics.hpp"
#include "core/datasets/outlier_amounts_law.hpp"
#include "core/datasets/outlier_multiplicity.hpp"

namespace pellar::core::datasets {
namespace {

// The 1/8, 1/2 and 7/8 quantiles of the logarithms of a log-normal law and of a Weibull law.
std::vector<double> log_normal_octiles(double mu, double sigma) {
  const double z = 1.1503493803760079;
  return {mu - z * sigma, mu, mu + z * sigma};
}
std::vector<double> weibull_octiles(double scale, double shape) {
  std::vector<double> out;
  for (double p : {0.125, 0.5, 0.875}) out.push_back(std::log(scale) + std::log(-std::log1p(-p)) / shape);
  return out;
}

TEST(WeibullLogSkew, IsTheOctileSkewnessOfTheLogarithmsOfWeibullAmounts) {
  for (double shape : {0.7, 1.0, 2.0}) {
    const std::vector<double> cuts = weibull_octiles(10.0, shape);
    EXPECT_NEAR((cuts[2] + cuts[0] - 2.0 * cuts[1]) / (cuts[2] - cuts[0]), kWeibullLogSkew, 1e-5) << shape;
  }
}

TEST(AmountsLaw, ReadsLogNormalOrWeibullFromTheLogarithmsOctiles) {
  EXPECT_TRUE(amounts_law(log_normal_octiles(3.0, 1.5)).log_normal);
  EXPECT_FALSE(amounts_law(weibull_octiles(10.0, 0.7)).log_normal);
  EXPECT_FALSE(amounts_law(std::vector<double>{1.0, 1.0, 1.0}).read);
}

TEST(AmountsHazard, IsTheLawsCumulativeHazard) {
  // Log-normal: -ln of the normal survival of the logarithm's z-score; Weibull: (x / scale)^shape.
  const AmountsLaw log_normal = amounts_law(log_normal_octiles(3.0, 1.5));
  for (double z : {0.0, 1.0, 3.0, 6.0}) {
    const double survival = 0.5 * std::erfc(z / std::numbers::sqrt2);
    EXPECT_NEAR(amounts_hazard(log_normal, std::exp(3.0 + 1.5 * z)), -std::log(survival), 1e-9) << z;
  }
  EXPECT_GT(amounts_hazard(log_normal, std::exp(3.0 + 1.5 * 60.0)), 1700.0);
  const AmountsLaw weibull = amounts_law(weibull_octiles(10.0, 0.7));
  for (double x : {1.0, 10.0, 500.0}) EXPECT_NEAR(amounts_hazard(weibull, x), std::pow(x / 10.0, 0.7), 1e-9) << x;
}

TEST(AmountsLawReads, AmountsAboveZerosOfTheWholeBody) {
  struct Case {
    std::optional<double> mass;
    std::size_t count;
    double low;
    bool expected;
  };
  for (const Case& c : {Case{0.0, 300, 0.5, true}, Case{0.0, kFewestAmountsOfLaw, 0.5, true},
                        Case{0.0, kFewestAmountsOfLaw - 1, 0.5, false}, Case{0.0, 300, -2.0, false},
                        Case{1.0, 300, 2.0, false}, Case{std::nullopt, 300, 0.5, false}}) {
    EXPECT_EQ(amounts_law_reads(c.mass, c.count, c.low), c.expected) << c.count << " " << c.low;
  }
}

TEST(ApartUnderAmountsLaw, TheLargestStandApartByTheirHazardGap) {
  // Weibull of shape 1 and scale 1 (exponential): the hazard is the value. A largest value beyond
  // the threshold's hazard (6.6) stands apart where its gap to the next passes ln(1 / 0.01) = 4.61;
  // five equal largest beyond it where five times theirs passes ln(5 / 0.01) = 6.21.
  const AmountsLaw exponential = amounts_law(weibull_octiles(1.0, 1.0));
  std::vector<double> below;
  for (int i = 0; i < 30; ++i) below.push_back(4.0 - 0.1 * i);
  struct Case {
    std::vector<double> top;
    double expected;
  };
  const double none = std::numeric_limits<double>::infinity();
  for (const Case& c : {Case{{8.7}, 8.7}, Case{{8.5}, none}, Case{{4.05}, none}, Case{{9.0, 9.0, 9.0, 9.0, 9.0}, 9.0},
                        Case{{7.0, 7.0, 7.0, 7.0, 7.0}, 7.0}, Case{{5.0, 5.0, 5.0, 5.0, 5.0}, none}}) {
    std::vector<double> largest = c.top;
    largest.insert(largest.end(), below.begin(), below.end());
    EXPECT_EQ(apart_under_amounts_law(largest, exponential, 300, 3.0, 0.01), c.expected) << c.top.front();
  }
  EXPECT_EQ(apart_under_amounts_law(std::vector<double>{9.0}, exponential, 300, 3.0, 0.01), none);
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
  // The largest of some 300 or 90 log-normal amounts of sigma 1.5 often lies three or four times
  // the next, which the gap on their values, zeros and all, took for an outlier (15 and 14 of these
  // 100 columns). Of 90 the law's spread, read from their octiles, widens the chance to some 7%.
  for (const auto& [zeros, most] : {std::pair{0.9, 4}, std::pair{0.97, 9}}) {
    std::mt19937_64 rng(7);
    std::lognormal_distribution<double> draw(3.0, 1.5);
    int flagged = 0;
    for (int seed = 0; seed < 100; ++seed) flagged += outliers(beside_zeros(rng, zeros, draw, false)) > 0 ? 1 : 0;
    EXPECT_LE(flagged, most) << zeros;
  }
}

TEST(OutlierPositions, AValueTenTimesTheLargestAmountBesideManyZerosIsFound) {
  std::mt19937_64 rng(11);
  std::lognormal_distribution<double> log_normal(3.0, 1.0);
  std::exponential_distribution<double> exponential(1.0 / 50.0);
  std::gamma_distribution<double> gamma(0.5, 5.0);
  std::weibull_distribution<double> weibull(0.7, 10.0);
  for (double zeros : {0.9, 0.97}) {
    int found = 0;
    for (int seed = 0; seed < 25; ++seed) {
      found += outliers(beside_zeros(rng, zeros, log_normal, true)) == 1 ? 1 : 0;
      found += outliers(beside_zeros(rng, zeros, exponential, true)) == 1 ? 1 : 0;
      found += outliers(beside_zeros(rng, zeros, gamma, true)) == 1 ? 1 : 0;
      found += outliers(beside_zeros(rng, zeros, weibull, true)) == 1 ? 1 : 0;
    }
    EXPECT_GE(found, 90) << zeros;
  }
}

}  // namespace
}  // namespace pellar::core::datasets

namespace pellar::core::datasets {
namespace {

TEST(LongWeibullTail, IsAWeibullLawOfAShapeBelowTheBound) {
  EXPECT_TRUE(long_weibull_tail(amounts_law(weibull_octiles(10.0, 0.5))));
  EXPECT_TRUE(long_weibull_tail(amounts_law(weibull_octiles(10.0, 0.85))));
  EXPECT_FALSE(long_weibull_tail(amounts_law(weibull_octiles(10.0, 1.0))));
  EXPECT_FALSE(long_weibull_tail(amounts_law(weibull_octiles(10.0, 2.0))));
  EXPECT_FALSE(long_weibull_tail(amounts_law(log_normal_octiles(3.0, 1.5))));
  EXPECT_FALSE(long_weibull_tail(amounts_law(std::vector<double>{1.0, 1.0, 1.0})));
}

TEST(ApartOnLawScale, TheGapBelowTheCandidatesIsReadOnTheLawsHazard) {
  // Weibull of shape 1 and scale 1: the hazard is the value. Below the top, 31 values from 7.0
  // down whose spacing times its rank is 1 (a spread of 1): a gap of one candidate beyond the
  // threshold's hazard (6.6) stands apart where it passes 30 (100^(1/30) - 1) = 4.98 at 1%; of two
  // such candidates (7.0 too), 29 (200^(1/29) - 1) = 5.81.
  const AmountsLaw exponential = amounts_law(weibull_octiles(1.0, 1.0));
  struct Case {
    std::vector<double> top;
    std::size_t candidates;
    double expected;
  };
  const double none = std::numeric_limits<double>::infinity();
  for (const Case& c :
       {Case{{}, 1, none}, Case{{12.5}, 1, 12.5}, Case{{11.5}, 1, none}, Case{{12.5}, 3, none}, Case{{13.5}, 3, 13.5},
        Case{{9.0, 9.0, 9.0, 9.0, 9.0}, 5, 9.0}, Case{{9.0, 9.0, 9.0, 9.0, 9.0}, 1, none}}) {
    std::vector<double> largest = c.top;
    largest.push_back(7.0);
    for (std::size_t rank = largest.size(); rank < c.top.size() + 31; ++rank) {
      largest.push_back(largest.back() - 1.0 / static_cast<double>(rank));
    }
    EXPECT_EQ(apart_on_law_scale(largest, exponential, c.candidates, 3.0, 0.01), c.expected)
        << largest.front() << " " << c.candidates;
  }
  EXPECT_EQ(apart_on_law_scale(std::vector<double>{9.0}, exponential, 1, 3.0, 0.01), none);
}

// `count` amounts drawn by `draw`, with a value ten times the largest on one row where `planted`.
template <typename Draw>
std::vector<double> amounts_alone(std::mt19937_64& rng, std::size_t count, Draw draw, bool planted) {
  std::vector<double> values(count);
  for (double& value : values) value = draw(rng);
  if (planted) values[rng() % count] = 10.0 * *std::max_element(values.begin(), values.end());
  return values;
}

TEST(OutlierPositions, AValueTenTimesTheLargestOfALongWeibullTailIsFoundAndCleanOnesAreNot) {
  // On the log scale the largest of 500 Weibull amounts of shape 0.5 lie closer together than the
  // spacings below them: the gap there found a value ten times the largest on none of these seeds.
  // Shape 0.3: the same of 3,000 amounts.
  struct Case {
    double shape;
    std::size_t count;
    int found_at_least;
  };
  for (const Case& c : {Case{0.5, 500, 27}, Case{0.3, 3000, 20}}) {
    std::mt19937_64 rng(13);
    std::weibull_distribution<double> weibull(c.shape, 10.0);
    int found = 0;
    int flagged = 0;
    for (int seed = 0; seed < 30; ++seed) {
      found += outliers(amounts_alone(rng, c.count, weibull, true)) == 1 ? 1 : 0;
      flagged += outliers(amounts_alone(rng, c.count, weibull, false)) > 0 ? 1 : 0;
    }
    EXPECT_GE(found, c.found_at_least) << c.shape;
    EXPECT_LE(flagged, 2) << c.shape;
  }
}

TEST(OutlierPositions, TailsNoLongerThanExponentialKeepTheirCleanColumnsUnflagged) {
  // Exponential and gamma amounts of shape 2 read a fitted Weibull shape of 1 or more, whose hazard
  // would grow too fast at their top: they are not read on it.
  std::mt19937_64 rng(17);
  std::exponential_distribution<double> exponential(1.0 / 50.0);
  std::gamma_distribution<double> gamma(2.0, 5.0);
  int flagged = 0;
  for (int seed = 0; seed < 30; ++seed) {
    flagged += outliers(amounts_alone(rng, 500, exponential, false)) > 0 ? 1 : 0;
    flagged += outliers(amounts_alone(rng, 3000, gamma, false)) > 0 ? 1 : 0;
  }
  EXPECT_LE(flagged, 2);
}

}  // namespace
}  // namespace pellar::core::datasets
