/*
 * Tests the p-value meant for samples that take few distinct values, where ties make the tabled
 * levels unreliable. Samples are reduced to counts per distinct value, those of the first sample
 * and those of both together, and the statistic and the split p-value can be had from these counts
 * alone. The counts come either from the samples directly or as a by-product of the two-sample
 * test, and both ways must agree. Samples the method does not cover give an empty result, not a
 * number.
 */
#include "core/metrics/anderson_darling_ties.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <map>
#include <random>
#include <vector>

#include "core/metrics/anderson_darling.hpp"

namespace pellar::core::metrics {
namespace {

// Counts of each sample at the distinct values of both, ascending.
void count(const std::vector<double>& first, const std::vector<double>& second, std::vector<std::int64_t>& own,
           std::vector<std::int64_t>& pooled) {
  // The map keeps its keys ascending and starts new pairs at zero, so a value found in one sample
  // only still gets a count for the other. NaN has no place in that order and must not be passed
  // in.
  std::map<double, std::pair<std::int64_t, std::int64_t>> counts;
  for (double value : first) ++counts[value].first;
  for (double value : second) ++counts[value].second;
  for (const auto& [value, pair] : counts) {
    // For 0, 0, 1 against 1, 1, 0, 0 this gives own 2, 1 and pooled 4, 3. The results are
    // appended, so both vectors must arrive empty.
    own.push_back(pair.first);
    pooled.push_back(pair.first + pair.second);
  }
}

std::vector<double> poisson(std::mt19937_64& engine, std::size_t n, double mean) {
  // Draws are whole numbers around the mean, so a few hundred of them hold many ties.
  std::poisson_distribution<int> draw(mean);
  std::vector<double> values(n);
  for (double& value : values) value = draw(engine);
  return values;
}

TEST(AndersonDarlingTies, TheStatisticOfCountsIsTheMidrankStatisticOfTheSamples) {
  // A fixed seed, and braced lists are evaluated from left to right, so the samples are the same
  // in each run with one standard library.
  std::mt19937_64 engine(3);
  const std::vector<std::pair<std::vector<double>, std::vector<double>>> cases{
      {{1, 2, 2, 3}, {2, 3, 3, 4, 4}}, {{0, 0, 1}, {1, 1, 0, 0}}, {poisson(engine, 300, 3), poisson(engine, 200, 3.4)}};
  for (const auto& [first, second] : cases) {
    std::vector<std::int64_t> own;
    std::vector<std::int64_t> pooled;
    count(first, second, own, pooled);
    // Two different ways of summing the same terms agree only up to rounding, hence the tolerance.
    EXPECT_NEAR(midrank_statistic_of_counts(own, pooled), anderson_darling_two_sample(first, second).midrank, 1e-9);
  }
}

TEST(AndersonDarlingTies, TwoHalvesOfOneTableOfFewValuesCrossTheLevelAtItsRateAPlantedShiftIsFound) {
  // Flags, counts and codes: the tabled levels cross 0.0125 four times as often as it says.
  const std::vector<std::vector<double>> supports{{0, 1}, {0, 5, 10, 100, 1000}};
  constexpr int kSeeds = 200;
  constexpr double kLevel = 0.0125;
  int split_found = 0;
  int tabled_found = 0;
  // 200 seeds with two supports each make the 400 tests counted below.
  for (int seed = 0; seed < kSeeds; ++seed) {
    std::mt19937_64 engine(seed);
    for (const auto& support : supports) {
      // The weights are normalised by the distribution: the flag is an even draw, while the five
      // values get 50, 20, 15, 10 and 5 percent.
      std::discrete_distribution<int> pick(support.size() == 2 ? std::initializer_list<double>{0.5, 0.5}
                                                               : std::initializer_list<double>{50, 20, 15, 10, 5});
      std::vector<double> first(1000);
      std::vector<double> second(1000);
      // Both samples come from the same distribution, so whatever is found in this loop is a false
      // alarm.
      for (double& value : first) value = support[pick(engine)];
      for (double& value : second) value = support[pick(engine)];
      const std::optional<double> split = anderson_darling_split_pvalue(first, second, kLevel, 0);
      ASSERT_TRUE(split.has_value());
      // The comparison adds 1 for a p-value under the level and 0 otherwise.
      split_found += *split < kLevel;
      tabled_found += anderson_darling_two_sample(first, second).significance < kLevel;
    }
  }
  // 400 clean tests at 0.0125: 5 expected; 12 is beyond 0.995 of that binomial.
  EXPECT_LE(split_found, 12);
  // On the same samples the tabled levels must raise more false alarms; otherwise the split would
  // bring nothing.
  EXPECT_GT(tabled_found, split_found);
  // A shift of a tenth of the rows from 0 to 1 in a flag is found.
  std::mt19937_64 engine(7);
  // A draw is true or false and is stored as 1.0 or 0.0.
  std::bernoulli_distribution base(0.5);
  std::bernoulli_distribution shifted(0.6);
  std::vector<double> first(1000);
  std::vector<double> second(1000);
  for (double& value : first) value = base(engine);
  for (double& value : second) value = shifted(engine);
  const std::optional<double> planted = anderson_darling_split_pvalue(first, second, kLevel, 0);
  ASSERT_TRUE(planted.has_value());
  EXPECT_LT(*planted, kLevel);
  // The same samples and arguments must give exactly the same p-value again.
  EXPECT_EQ(*planted, *anderson_darling_split_pvalue(first, second, kLevel, 0));
}

TEST(AndersonDarlingTies, ManyDistinctValuesANaNOrOneValueKeepTheTabledLevels) {
  // One distinct value more than the limit allows.
  std::vector<double> many(kTiedDistinctMax + 1);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<double>(i);
  const std::vector<double> some{1, 2};
  const std::vector<double> with_nan{1, std::numeric_limits<double>::quiet_NaN()};
  const std::vector<double> threes{3, 3};
  const std::vector<double> three{3};
  const std::vector<double> none;
  // The four reasons for no answer, in order: too many distinct values, a NaN, a single value
  // across both samples, and an empty side.
  EXPECT_FALSE(anderson_darling_split_pvalue(many, some, 0.05, 0));
  EXPECT_FALSE(anderson_darling_split_pvalue(some, with_nan, 0.05, 0));
  EXPECT_FALSE(anderson_darling_split_pvalue(threes, three, 0.05, 0));
  EXPECT_FALSE(anderson_darling_split_pvalue(none, some, 0.05, 0));
}

// The counts the test takes from its own sort are those counted from the samples, in the
// same order, so the split p-value of either is the same; where the samples hold many
// values, a NaN, one value or an empty side, neither gives counts.
TEST(AndersonDarlingTies, TheTestsOwnCountsAreTheSamplesCounts) {
  std::mt19937_64 engine(11);
  std::vector<double> many(kTiedDistinctMax + 1);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<double>(i);
  std::vector<double> just_enough(kTiedDistinctMax);
  for (std::size_t i = 0; i < just_enough.size(); ++i) just_enough[i] = static_cast<double>(i % 2 == 0 ? i : -i);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Large enough samples are sorted in buckets on several threads.
  const std::vector<std::pair<std::vector<double>, std::vector<double>>> cases{
      {{1, 2, 2, 3}, {2, 3, 3, 4, 4}},
      {{0.0, -0.0, 1}, {-0.0, 1, inf, -inf}},
      {poisson(engine, 300, 3), poisson(engine, 200, 3.4)},
      {poisson(engine, 200000, 250), poisson(engine, 150000, 253)},
      {just_enough, poisson(engine, 100000, 3)},
      {many, {1, 2}},
      {{1, nan}, {1, 2}},
      {{3, 3}, {3}},
      {{}, {1, 2}},
  };
  for (const auto& [first, second] : cases) {
    // Handed over by address and filled by the test as it runs; it must stay empty where the
    // samples give no counts.
    std::optional<TiedCounts> taken;
    anderson_darling_two_sample(first, second, &taken);
    const std::optional<TiedCounts> counted = tied_counts(first, second);
    ASSERT_EQ(taken.has_value(), counted.has_value()) << first.size() << " " << second.size();
    // Nothing to compare when neither way gave counts; the check above has shown that the second
    // is empty too.
    if (!taken) continue;
    EXPECT_EQ(taken->first, counted->first);
    EXPECT_EQ(taken->pooled, counted->pooled);
    // One overload takes ready counts and the other the samples; equal counts must lead to equal
    // p-values.
    EXPECT_EQ(anderson_darling_split_pvalue(*taken, 0.05, 0), anderson_darling_split_pvalue(first, second, 0.05, 0));
  }
}

}  // namespace
}  // namespace pellar::core::metrics
