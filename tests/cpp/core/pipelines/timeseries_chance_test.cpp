#include "core/pipelines/timeseries_chance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace pellar::core::pipelines {
namespace {

TEST(SeasonalPlacesPvalue, IsScipysKruskalWallisOverThePlaces) {
  struct Case {
    std::vector<double> values;
    std::int64_t period;
    double scipy;  // scipy.stats.kruskal(*[values[i::period] for i in range(period)]).pvalue
  };
  const std::vector<Case> cases = {
      {{1, 2, 2, 3, 5, 5, 5, 8, 1, 0, 2, 9, 4}, 3, 0.6227177131232624},  // ties, unequal places
      {{0, 5, 1, 9, 0.5, 5.5, 1.2, 9.1, 0.1, 4.9, 0.8, 8.7}, 4, 0.015564397458593152},
      {{3.1, 2.7, 4.4, 1.9, 5.0, 2.2, 3.3}, 2, 0.033894853524689295},
  };
  for (const Case& c : cases) EXPECT_NEAR(seasonal_places_pvalue(c.values, c.period), c.scipy, 1e-12);
  EXPECT_EQ(seasonal_places_pvalue(std::vector<double>(20, 4.0), 7), 1.0);  // nothing varies
  EXPECT_EQ(seasonal_places_pvalue(std::vector<double>{1, 2, 3}, 1), 1.0);  // no season
}

TEST(SeasonalPlacesPvalue, NoiseIsWithinChanceAndAWeeklyCycleIsNot) {
  std::mt19937_64 random(7);
  std::normal_distribution<double> normal;
  std::vector<double> noise(2000), weekly(2000);
  for (std::size_t i = 0; i < noise.size(); ++i) {
    noise[i] = normal(random);
    weekly[i] = noise[i] + 0.3 * std::sin(2 * M_PI * static_cast<double>(i) / 7);
  }
  EXPECT_GT(seasonal_places_pvalue(noise, 7), kTimeseriesChanceLevel);
  EXPECT_LT(seasonal_places_pvalue(weekly, 7), 1e-6);
}

TEST(ZscoreOutliersWithinChance, TheTailsOfANormalSampleAreAndAPlantedValueIsNot) {
  std::mt19937_64 random(11);
  std::normal_distribution<double> normal;
  std::vector<double> values(10000);
  for (double& value : values) value = normal(random);
  int beyond_three = 0;
  for (double value : values) beyond_three += std::fabs(value) > 3.0;
  ASSERT_GT(beyond_three, 10);  // what the plain rule would report
  EXPECT_TRUE(zscore_outliers_within_chance(values, 3.0));
  values[123] = 9.0;
  EXPECT_FALSE(zscore_outliers_within_chance(values, 3.0));
  values[123] = 0.0;
  EXPECT_FALSE(zscore_outliers_within_chance(values, 2.5));  // a share of the values, as asked
}

}  // namespace
}  // namespace pellar::core::pipelines
