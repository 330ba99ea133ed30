#include "core/datasets/outlier_few_others.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "core/datasets/count_tail.hpp"
#include "core/datasets/outlier_multiplicity.hpp"

namespace pellar::core::datasets {
namespace {

TEST(StudentTQuantile, MatchesScipy) {
  struct Case {
    double upper;
    double degrees;
    double expected;  // scipy.stats.t.isf(upper, degrees)
  };
  for (const Case& c : {Case{0.025, 10.0, 2.2281388519862753}, Case{0.01, 5.0, 3.364929998907218},
                        Case{0.005, 1.0, 63.65674116287158}, Case{0.001, 20.0, 3.5518083432033323},
                        Case{1e-5, 3.0, 47.927728375933924}, Case{0.05, 2.0, 2.9199855803537256}}) {
    EXPECT_NEAR(student_t_upper_quantile(c.upper, c.degrees), c.expected, 1e-7 * c.expected) << c.degrees;
  }
}

TEST(PredictionDeviateBound, MatchesScipy) {
  // scipy.stats.t.isf(level / (m + 1), m - 1) * sqrt(1 + 1 / m)
  EXPECT_NEAR(prediction_deviate_bound(10, 0.05), 3.4710506386, 1e-6);
  EXPECT_NEAR(prediction_deviate_bound(15, 0.01), 4.1583152197, 1e-6);
}

std::vector<double> log_normal(std::mt19937_64& engine, std::size_t count, double sigma) {
  std::normal_distribution<double> normal(3.0, sigma);
  std::vector<double> values(count);
  for (double& value : values) value = std::exp(normal(engine));
  return values;
}

TEST(ApartAmongFewOthers, HoldsItsLevelOnSmallLogNormalSamples) {
  std::mt19937_64 engine(7);
  std::size_t flagged = 0;
  constexpr std::size_t kSamples = 4000;
  for (std::size_t s = 0; s < kSamples; ++s) {
    const std::vector<double> others = log_normal(engine, 10 + s % 16, 1.5);
    // Every amount a candidate: the most the rule is asked.
    const std::vector<bool> apart = apart_among_few_others(others, others, 0.01);
    for (bool found : apart) {
      if (found) {
        ++flagged;
        break;
      }
    }
  }
  // At most 1% per sample: 40 of 4,000, 60 a 3-sigma excess.
  EXPECT_LE(flagged, 60u) << flagged;
}

TEST(ApartAmongFewOthers, FindsValuesPlantedFarBeyondTheLargest) {
  std::mt19937_64 engine(11);
  for (std::size_t planted : {1u, 5u}) {
    // On the log scale a hundred times the largest of 15 amounts of sigma 1.5 lies some three of their
    // deviations beyond it, within what so few values and their t spread reach at times.
    for (const auto& [sigma, times] : {std::pair{0.5, 100.0}, std::pair{1.0, 100.0}, std::pair{1.5, 1000.0}}) {
      std::vector<double> others = log_normal(engine, 15, sigma);
      double largest = 0.0;
      for (double value : others) largest = std::max(largest, value);
      std::vector<double> candidates(planted, times * largest);
      others.insert(others.end(), candidates.begin(), candidates.end());
      candidates.push_back(largest);  // the largest amount itself is no plant
      const std::vector<bool> apart = apart_among_few_others(others, candidates, 0.01);
      for (std::size_t k = 0; k < planted; ++k) EXPECT_TRUE(apart[k]) << planted << " " << sigma;
      EXPECT_FALSE(apart.back()) << planted << " " << sigma;
    }
  }
}

TEST(JudgedAmongFewOthers, OnlyFewAmountsOnOneSideBesideZeros) {
  struct Case {
    std::optional<double> mass;
    std::int64_t present;
    std::int64_t mass_rows;
    double low;
    double high;
    bool expected;
  };
  for (const Case& c : {Case{0.0, 500, 485, 0.0, 80.0, true}, Case{0.0, 500, 485, -3.0, 80.0, false},
                        Case{0.0, 500, 470, 0.0, 80.0, false}, Case{0.0, 500, 496, 0.0, 80.0, false},
                        Case{1.0, 500, 485, 1.0, 80.0, false}, Case{std::nullopt, 500, 0, 1.0, 80.0, false},
                        Case{0.0, 500, 490, -80.0, 0.0, true}}) {
    EXPECT_EQ(judged_among_few_others(c.mass, c.present, c.mass_rows, c.low, c.high), c.expected)
        << c.present - c.mass_rows << " " << c.low;
  }
}

// The outlier positions of a column at the threshold 3, its mean and population deviation its own.
std::vector<std::size_t> positions(const std::vector<double>& values) {
  double sum = 0.0;
  for (double value : values) sum += value;
  const double mean = sum / static_cast<double>(values.size());
  double squares = 0.0;
  for (double value : values) squares += (value - mean) * (value - mean);
  return outlier_positions(values, mean, std::sqrt(squares / static_cast<double>(values.size())), 3.0);
}

TEST(OutlierPositions, FewAmountsBesideZerosAreJudgedAmongThemselves) {
  // Seeds whose 15 amounts beside 485 zeros all lay beyond the column's bound, 5 to 7 of them
  // counted while the column was read as it is.
  for (std::uint64_t seed : {1u, 7u, 24u}) {
    std::mt19937_64 engine(seed);
    std::vector<double> column(485, 0.0);
    const std::vector<double> amounts = log_normal(engine, 15, 1.0);
    column.insert(column.end(), amounts.begin(), amounts.end());
    EXPECT_TRUE(positions(column).empty()) << seed;
    column[0] = 100.0 * *std::max_element(amounts.begin(), amounts.end());
    EXPECT_EQ(positions(column), std::vector<std::size_t>{0}) << seed;
  }
}

TEST(FewCountsBesideZeros, OnlyFewWholeNumbersBesideZerosHoldingMostRows) {
  struct Case {
    std::int64_t present;
    std::int64_t zero_rows;
    double low;
    bool whole;
    bool expected;
  };
  // Too many others (30), too few (4), values below 0, amounts that are not whole numbers.
  for (const Case& c :
       {Case{500, 485, 0.0, true, true}, Case{500, 470, 0.0, true, false}, Case{500, 496, 0.0, true, false},
        Case{500, 485, -2.0, false, false}, Case{500, 485, 0.0, false, false}, Case{40, 20, 0.0, true, false},
        Case{40, 21, 0.0, true, true}}) {
    EXPECT_EQ(few_counts_beside_zeros(c.present, c.zero_rows, c.low, 9.0, c.whole), c.expected)
        << c.present << " " << c.zero_rows << " " << c.low;
  }
}

TEST(FewCountsLimit, ReadsTheCountsLawWithoutTheirLargestValue) {
  // Without the 9: mean 4, variance 2; the largest of 10 counts at 0.01.
  const std::vector<double> counts = {2, 3, 3, 4, 4, 4, 5, 5, 6, 9};
  ASSERT_TRUE(few_counts_limit(counts, 0.01).has_value());
  EXPECT_EQ(*few_counts_limit(counts, 0.01), count_tail_limit(4.0, 8.0, 0.001));
  // Five rows planted at one value leave the law as it was.
  std::vector<double> planted = {2, 3, 3, 4, 4, 4, 5, 5, 6};
  planted.insert(planted.end(), 5, 90.0);
  EXPECT_EQ(*few_counts_limit(planted, 0.01), count_tail_limit(4.0, 8.0, 0.01 / 14.0));
  // No law of counts of events: variance beyond twice the mean, mean of 30 or more, one value left.
  EXPECT_FALSE(few_counts_limit(std::vector<double>{1, 1, 1, 12, 20, 30}, 0.01).has_value());
  EXPECT_FALSE(few_counts_limit(std::vector<double>{30, 31, 32, 33, 40}, 0.01).has_value());
  EXPECT_FALSE(few_counts_limit(std::vector<double>{3, 7, 7, 7, 7}, 0.01).has_value());
}

TEST(OutlierPositions, FewPoissonCountsBesideZerosFlagOnlyWhatTheirLawDoesNotReach) {
  // 500 rows, 97% zeros: some fifteen counts of mean 4, whose largest the law of the column, zeros
  // and all, put beyond chance on about one sample in twenty.
  std::mt19937_64 engine(3);
  std::poisson_distribution<int> poisson(4.0);
  std::bernoulli_distribution zero(0.97);
  std::size_t flagged = 0;
  std::size_t judged = 0;
  std::size_t found_one = 0;
  std::size_t found_five = 0;
  constexpr std::size_t kSamples = 300;
  for (std::size_t s = 0; s < kSamples; ++s) {
    std::vector<double> column(500);
    for (double& value : column) value = zero(engine) ? 0.0 : static_cast<double>(poisson(engine));
    const auto others = std::count_if(column.begin(), column.end(), [](double value) { return value != 0.0; });
    if (others < 5) continue;
    ++judged;
    flagged += positions(column).empty() ? 0 : 1;
    // A count ten times the largest, on one row and on five.
    const double plant = 10.0 * *std::max_element(column.begin(), column.end());
    std::vector<double> planted = column;
    std::vector<std::size_t> at;
    for (std::size_t k = 0; k < planted.size() && at.size() < 5; ++k) {
      if (planted[k] == 0.0) at.push_back(k);
    }
    planted[at[0]] = plant;
    found_one += positions(planted) == std::vector<std::size_t>{at[0]} ? 1 : 0;
    for (std::size_t k : at) planted[k] = plant;
    found_five += positions(planted) == at ? 1 : 0;
  }
  EXPECT_GT(judged, kSamples * 9 / 10);
  // At 1% a sample: 3 of 300 (none is flagged; by the column's law, zeros and all, 15 were).
  EXPECT_LE(flagged, 3u) << flagged << " of " << judged;
  // The plants are lost only where the counts without their largest do not read as counts of
  // events (four 3s and a 10): they are then judged among themselves. Found on 296 of 300; read by
  // the column's law, zeros and all, on 278.
  EXPECT_GE(found_one, judged - 8) << found_one << " of " << judged;
  EXPECT_GE(found_five, judged - 8) << found_five << " of " << judged;
}

}  // namespace
}  // namespace pellar::core::datasets
