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

TEST(WithoutSeasonalPlaces, LevelsEachPlaceToTheOverallMean) {
  // Places 0, 1, 2 of a season of 3 with means 2, 5 and 8 (overall mean 5), a last partial season.
  const std::vector<double> values{1, 4, 7, 3, 6, 9, 2};
  const std::vector<double> levelled = without_seasonal_places(values, 3);
  ASSERT_EQ(levelled.size(), values.size());
  const double mean = 32.0 / 7.0;
  const double place_means[3] = {2.0, 5.0, 8.0};
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_DOUBLE_EQ(levelled[i], values[i] - place_means[i % 3] + mean) << i;
  }
  EXPECT_EQ(without_seasonal_places(values, 1), values);
  EXPECT_TRUE(without_seasonal_places(std::vector<double>{}, 7).empty());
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

TEST(MannWhitneyGreaterPvalue, IsScipysOneSidedAsymptoticTest) {
  struct Case {
    std::vector<double> larger, smaller;
    double scipy;  // scipy.stats.mannwhitneyu(larger, smaller, alternative="greater", method="asymptotic")
  };
  const std::vector<Case> cases = {
      {{3.1, 4.5, 2.2, 6.0, 5.5, 4.4, 7.1}, {1.0, 2.5, 2.2, 3.3, 0.4}, 0.014037478442950127},
      {{0, 0, 0, 1, 2}, {0, 0, 1, 1, 1, 3}, 0.7840192649777997},  // many ties
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5}, 0.9772819816328768},
  };
  for (const Case& c : cases) EXPECT_NEAR(mann_whitney_greater_pvalue(c.larger, c.smaller), c.scipy, 1e-12);
  EXPECT_EQ(mann_whitney_greater_pvalue(std::vector<double>(5, 2.0), std::vector<double>(4, 2.0)), 1.0);
  EXPECT_EQ(mann_whitney_greater_pvalue(std::vector<double>{1, 2}, std::vector<double>{}), 1.0);
  EXPECT_NEAR(mann_whitney_greater_pvalue(std::vector<double>{3.1, NAN, 4.5, 2.2, 6.0, 5.5, 4.4, 7.1},
                                          std::vector<double>{1.0, 2.5, NAN, 2.2, 3.3, 0.4}),
              cases[0].scipy, 1e-12);
}

TEST(PercentageErrors, AverageToTheWeightedMapeAndNeedAPeriodWithSize) {
  const std::vector<double> actual = {10, -20, 30, 40};
  const std::vector<double> residuals = {1, -2, NAN, 5};
  const std::vector<double> errors = percentage_errors(actual, residuals);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_DOUBLE_EQ(errors[1], 100.0 * 2 / 25);
  EXPECT_TRUE(percentage_errors(std::vector<double>{0, 0}, std::vector<double>{1, 1}).empty());
  EXPECT_TRUE(percentage_errors(std::vector<double>{}, std::vector<double>{1}).empty());
}

TEST(TrainingErrorWithinChance, AGoodModelIsAndAMemorisingOneIsNot) {
  std::mt19937_64 random(3);
  std::normal_distribution<double> normal;
  auto noise = [&](double scale) {
    std::vector<double> out(500);
    for (double& value : out) value = scale * normal(random);
    return out;
  };
  const std::vector<double> level(500, 100.0);
  // The same noise on both periods: a model good on both has a low training error by nature.
  EXPECT_TRUE(training_error_within_chance(level, noise(5.0), level, noise(5.0)));
  // A model that memorised its training period: no training error, a test error of 5%.
  EXPECT_FALSE(training_error_within_chance(level, std::vector<double>(500, 0.0), level, noise(5.0)));
  // A test error two fifths above the training error is beyond chance at this length.
  EXPECT_FALSE(training_error_within_chance(level, noise(5.0), level, noise(7.0)));
  // A test period without size cannot be judged: the crossing is taken as given.
  EXPECT_FALSE(training_error_within_chance(level, noise(5.0), std::vector<double>(500, 0.0), noise(5.0)));
}

}  // namespace
}  // namespace pellar::core::pipelines
