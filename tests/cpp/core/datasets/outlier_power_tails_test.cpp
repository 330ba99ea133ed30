#include "core/datasets/outlier_power_tails.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <vector>

#include "core/datasets/column_statistics.hpp"
#include "core/datasets/outlier_multiplicity.hpp"
#include "core/datasets/outlier_tail_gap.hpp"
#include "core/datasets/quantiles.hpp"

namespace pellar::core::datasets {
namespace {

std::vector<std::size_t> outliers(const std::vector<double>& values) {
  return outlier_positions(values, mean_of(values), sample_std_of(values), 3.0);
}

enum class Law { kStudent3, kStudent5, kNormal, kLogistic, kStudent8 };

std::vector<double> draw(Law law, std::size_t rows, std::mt19937_64& random) {
  std::student_t_distribution<double> t3(3.0);
  std::student_t_distribution<double> t5(5.0);
  std::student_t_distribution<double> t8(8.0);
  std::normal_distribution<double> normal(50.0, 10.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> values(rows);
  for (double& value : values) {
    switch (law) {
      case Law::kStudent3:
        value = 10.0 * t3(random);
        break;
      case Law::kStudent5:
        value = 10.0 * t5(random);
        break;
      case Law::kStudent8:
        value = t8(random);
        break;
      case Law::kNormal:
        value = normal(random);
        break;
      case Law::kLogistic: {
        const double u = std::clamp(uniform(random), 1e-12, 1.0 - 1e-12);
        value = std::log(u / (1.0 - u));
        break;
      }
    }
  }
  return values;
}

// Clean Student's t columns keep the chance rate, which the gap on their values passed on a third
// to a half of them, and a value ten times their largest is still found; the normal, logistic and
// Student-8 controls are counted as they were.
TEST(OutlierPowerTails, CleanStudentColumnsKeepTheChanceRateAndAFarValueIsFound) {
  struct Case {
    const char* label;
    Law law;
    std::size_t rows;
    int most_flagged;
    int fewest_found;
  };
  // Of 40 columns: the level allows about one clean column by chance (a binomial's 99.5th
  // percentile of 40 draws at 2% is 4). A value ten times the largest of a tail of index 3 is found
  // on about four columns in five (its spread read from 60 spacings of a short tail at 500 rows).
  const Case cases[] = {{"Student's t of 3 degrees, 500 rows", Law::kStudent3, 500, 4, 22},
                        {"Student's t of 3 degrees, 3,000 rows", Law::kStudent3, 3000, 4, 30},
                        {"Student's t of 5 degrees, 500 rows", Law::kStudent5, 500, 4, 38},
                        {"Student's t of 5 degrees, 3,000 rows", Law::kStudent5, 3000, 4, 38},
                        {"normal, 3,000 rows", Law::kNormal, 3000, 4, 40},
                        {"logistic, 3,000 rows", Law::kLogistic, 3000, 4, 40},
                        {"Student's t of 8 degrees, 3,000 rows", Law::kStudent8, 3000, 4, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::mt19937_64 random(11);
    int flagged = 0;
    int found = 0;
    for (int column = 0; column < 40; ++column) {
      std::vector<double> values = draw(c.law, c.rows, random);
      flagged += outliers(values).empty() ? 0 : 1;
      values.push_back(10.0 * *std::max_element(values.begin(), values.end()));
      const std::vector<std::size_t> positions = outliers(values);
      found += std::count(positions.begin(), positions.end(), values.size() - 1) == 1 ? 1 : 0;
    }
    EXPECT_LE(flagged, c.most_flagged);
    EXPECT_GE(found, c.fewest_found);
  }
}

TEST(OutlierPowerTails, FiveRowsOfAFarValueAreFoundTogether) {
  std::mt19937_64 random(5);
  for (int column = 0; column < 10; ++column) {
    std::vector<double> values = draw(Law::kStudent3, 3000, random);
    const double far = 10.0 * *std::max_element(values.begin(), values.end());
    values.insert(values.end(), 5, far);
    EXPECT_EQ(outliers(values).size(), 5u) << column;
  }
}

TEST(OutlierPowerTails, TheReadingIsChosenBySymmetricLongTails) {
  std::mt19937_64 random(3);
  std::gamma_distribution<double> gamma(2.0, 1.0);
  std::vector<double> skewed(3000);
  for (double& value : skewed) value = gamma(random);
  const auto chosen = [](const std::vector<double>& values) {
    return symmetric_power_tails(quantiles_of(values, kPowerTailCuts), values.size(), 0.01);
  };
  EXPECT_TRUE(chosen(draw(Law::kStudent3, 3000, random)));
  EXPECT_FALSE(chosen(skewed));
  // One tail long, the other short: the values of a Student's t folded at its median.
  std::vector<double> folded = draw(Law::kStudent3, 3000, random);
  for (double& value : folded) value = std::max(value, -std::fabs(value) / 20.0);
  EXPECT_FALSE(chosen(folded));
  EXPECT_FALSE(chosen(std::vector<double>(40, 1.0)));
}

// A normal body's percentiles pass the law's value on both sides in about a fifth of samples; read
// as a power tail there, the wide spacings of its log distances below the percentile hid a value
// nine deviations out. Two such values, one on each side, are found in the normal columns.
TEST(OutlierPowerTails, ANormalBodyIsNotReadAsAPowerTailByChance) {
  std::mt19937_64 random(17);
  int chosen = 0;
  int found = 0;
  for (int column = 0; column < 40; ++column) {
    std::vector<double> values = draw(Law::kNormal, 1000, random);
    chosen += symmetric_power_tails(quantiles_of(values, kPowerTailCuts), values.size(), 0.01) ? 1 : 0;
    values[200] += 90.0;
    values[500] -= 80.0;
    const std::vector<std::size_t> positions = outliers(values);
    found += std::count(positions.begin(), positions.end(), 200) + std::count(positions.begin(), positions.end(), 500);
  }
  // About one normal sample in a hundred still reads as a power tail, and may lose a plant there.
  EXPECT_LE(chosen, 1);
  EXPECT_GE(found, 78);
}

// A column of a run of many takes the reading unless its skew lies beyond chance at its share of the
// run's level: one of twenty clean Student's t columns that missed it at 1% each was judged by the
// gap on its values alone, and the runs flagged a clean column far more often than the level.
TEST(OutlierPowerTails, ColumnsOfARunReadTheirSkewAtTheirShareOfTheLevel) {
  std::mt19937_64 random(29);
  constexpr std::size_t kColumns = 20;
  constexpr std::size_t kRows = 500;
  int flagged_runs = 0;
  int skewed_at_one_percent = 0;
  int skewed_at_share = 0;
  for (int run = 0; run < 100; ++run) {
    bool flagged = false;
    for (std::size_t column = 0; column < kColumns; ++column) {
      const std::vector<double> values = draw(Law::kStudent3, kRows, random);
      const std::vector<double> cuts = quantiles_of(values, kPowerTailCuts);
      skewed_at_one_percent += symmetric_power_tails(cuts, kRows, 0.01) ? 0 : 1;
      skewed_at_share += symmetric_power_tails(cuts, kRows, outlier_level(kColumns)) ? 0 : 1;
      flagged = flagged || !outlier_positions(values, mean_of(values), sample_std_of(values), 3.0, kColumns).empty();
    }
    flagged_runs += flagged ? 1 : 0;
  }
  EXPECT_GT(skewed_at_one_percent, 10);
  EXPECT_LT(skewed_at_share, skewed_at_one_percent / 4);
  EXPECT_LE(flagged_runs, 3);
}

TEST(OutlierPowerTails, EdgesReadTheGapAgainstThePooledSpacings) {
  // Each side's log distances with rank-weighted spacings of 1/3 (a tail of index 3) below the top.
  const auto side = [](double top_gap) {
    std::vector<double> outward;
    for (int i = 0; i < 40; ++i) outward.push_back(-std::log(static_cast<double>(i + 1)) / 3.0);
    outward.insert(outward.begin(), outward.front() + top_gap);
    return outward;
  };
  constexpr double kNone = std::numeric_limits<double>::infinity();
  // ln 10 above the tail stands apart; ln 2 does not; a side without candidates is not judged.
  std::array<double, 2> edges = power_tail_edges({side(std::log(10.0)), side(0.0)}, {1, 0}, 0.01);
  EXPECT_DOUBLE_EQ(edges[0], side(std::log(10.0)).front());
  EXPECT_EQ(edges[1], kNone);
  edges = power_tail_edges({side(std::log(2.0)), side(0.0)}, {1, 0}, 0.01);
  EXPECT_EQ(edges[0], kNone);
  // Too few values below the candidates to read a spread: left to the other readings.
  const std::vector<double> full = side(std::log(10.0));
  const std::vector<double> short_side(full.begin(), full.begin() + kFewestTailSpacings);
  edges = power_tail_edges({full, short_side}, {1, 0}, 0.01);
  EXPECT_EQ(edges[0], -kNone);
  EXPECT_EQ(log_distance(1.0, 1.0, true), -kNone);
  EXPECT_DOUBLE_EQ(log_distance(-2.0, 1.0, false), std::log(3.0));
}

// Normal columns of 500 values, each with one value nine deviations out at row 250 (above the mean
// for an even seed, below it for an odd one), that a run of twenty columns missed: the gap below
// the value passed at a column's own level, not at the twentieth of it that the run left each.
// Alone or among twenty, the value is found, and nothing else.
TEST(OutlierPowerTails, AValueFarOutOfANormalBodyIsFoundAmongTwentyColumnsAsAlone) {
  for (const unsigned seed : {13U, 31U, 96U, 118U}) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> values(500);
    for (double& value : values) value = normal(random);
    values[250] = seed % 2 == 0 ? 9.0 : -9.0;
    const NormalBody body = normal_body(quantiles_of(values, kPowerTailCuts), values.size());
    EXPECT_TRUE(body.normal) << seed;
    for (const std::size_t columns : {std::size_t{1}, std::size_t{20}}) {
      EXPECT_EQ(outlier_positions(values, mean_of(values), sample_std_of(values), 3.0, columns),
                std::vector<std::size_t>{250})
          << seed << " among " << columns;
    }
  }
}

// The percentiles of a body with power tails lie beyond a normal body's chance; a normal sample's
// do not, and a few far values move neither.
TEST(OutlierPowerTails, ANormalBodyIsReadFromItsOctilesAndPercentiles) {
  std::mt19937_64 random(43);
  int normal = 0;
  int student = 0;
  for (int column = 0; column < 100; ++column) {
    std::vector<double> values = draw(Law::kNormal, 1000, random);
    values[10] = 1000.0;
    normal += normal_body(quantiles_of(values, kPowerTailCuts), values.size()).normal ? 1 : 0;
    const std::vector<double> heavy = draw(Law::kStudent3, 1000, random);
    student += normal_body(quantiles_of(heavy, kPowerTailCuts), heavy.size()).normal ? 1 : 0;
  }
  EXPECT_GE(normal, 85);
  EXPECT_EQ(student, 0);
  const NormalBody body = normal_body(std::vector<double>{-2.326, -1.150, 0.0, 1.150, 2.326}, 500);
  EXPECT_TRUE(body.normal);
  EXPECT_NEAR(body.spread, 1.0, 1e-3);
  EXPECT_FALSE(normal_body(std::vector<double>{-2.326, -1.150, 0.0, 1.150, 2.326}, 40).normal);
}

TEST(OutlierPowerTails, AFarValueOfANormalBodyNeedsItsGapAtTheLevelOfAColumnAloneAndNoOtherFarValue) {
  // The normal bound of 500 values at 1%: 4.26.
  const NormalBody normal{0.0, 1.0, true};
  const NormalBody other{0.0, 1.0, false};
  struct Case {
    double value;
    double farthest_other;
    const NormalBody& body;
    bool by_gap;
    bool by_gap_alone;
    bool apart;
  };
  const Case cases[] = {
      {9.0, 3.0, normal, false, true, true},   {-8.5, 4.2, normal, false, true, true},
      {8.4, 3.0, normal, false, true, false},  {9.0, 4.3, normal, false, true, false},
      {9.0, 3.0, normal, false, false, false}, {9.0, 3.0, other, false, true, false},
      {5.0, 4.3, other, true, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apart_beside_normal_body(c.value, c.farthest_other, 500, c.body, c.by_gap, c.by_gap_alone), c.apart)
        << c.value << " beside " << c.farthest_other;
  }
}

}  // namespace
}  // namespace pellar::core::datasets
