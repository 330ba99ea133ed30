#include "core/datasets/outlier_tail_gap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/datasets/column_statistics.hpp"
#include "core/datasets/outlier_multiplicity.hpp"

namespace pellar::core::datasets {
namespace {

std::size_t outliers(const std::vector<double>& values) {
  return outlier_positions(values, mean_of(values), sample_std_of(values), 3.0).size();
}

// How many of the values beyond the normal bound stand apart from their side's tail.
std::size_t apart(const std::vector<double>& values) {
  const double mean = mean_of(values);
  const double deviation = sample_std_of(values);
  const double limit = outlier_z_limit(3.0, static_cast<std::int64_t>(values.size()));
  std::vector<std::size_t> beyond;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::fabs((values[i] - mean) / deviation) > limit) beyond.push_back(i);
  }
  std::size_t count = 0;
  for (const bool kept : apart_from_tails(values, beyond, mean, outlier_level())) count += kept ? 1 : 0;
  return count;
}

// A column whose tail is longer than normal without a skewed body: the predictions of a model
// over a count feature (a normal part and three times a Poisson count of mean 3). Its largest
// values pass the normal bound of 600 values in about one column in seven; beside the gaps of
// its own tail they are no outliers beyond chance.
std::vector<double> count_predictions(std::mt19937_64& random, std::size_t rows) {
  std::normal_distribution<double> normal(0.0, 1.0);
  std::poisson_distribution<int> counts(3.0);
  std::vector<double> values(rows);
  for (double& value : values) value = normal(random) + 3.0 * counts(random);
  return values;
}

// Clean columns whose tail is longer than normal keep the chance rate, and a value ten times
// their largest is found: normal values, count predictions, and bodies skewed short of a long
// tail (octile skewness 0.14 to 0.2), whose values beyond the bound were all excused, with any far
// value among them, and whose tail is read on the log scale.
TEST(OutlierTailGap, CleanColumnsWithLongTailsKeepTheChanceRate) {
  enum class Kind { kNormal, kCountPredictions, kLogNormal, kGamma };
  struct Case {
    const char* label;
    Kind kind;
    std::size_t rows;
  };
  const Case cases[] = {{"normal", Kind::kNormal, 600},
                        {"count predictions", Kind::kCountPredictions, 600},
                        {"log-normal of sigma 0.3", Kind::kLogNormal, 3000},
                        {"gamma of shape 8", Kind::kGamma, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::mt19937_64 random(7);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::lognormal_distribution<double> lognormal(0.0, 0.3);
    std::gamma_distribution<double> gamma(8.0, 1.0);
    int flagged = 0;
    int found = 0;
    const int columns = 300;
    for (int seed = 0; seed < columns; ++seed) {
      std::vector<double> values(c.rows);
      if (c.kind == Kind::kCountPredictions) values = count_predictions(random, c.rows);
      for (double& value : values) {
        if (c.kind == Kind::kNormal) value = normal(random);
        if (c.kind == Kind::kLogNormal) value = lognormal(random);
        if (c.kind == Kind::kGamma) value = gamma(random);
      }
      flagged += outliers(values) > 0 ? 1 : 0;
      values.push_back(10.0 * *std::max_element(values.begin(), values.end()));
      const std::vector<std::size_t> positions = outlier_positions(values, mean_of(values), sample_std_of(values), 3.0);
      found += positions.size() == 1 && positions[0] == values.size() - 1 ? 1 : 0;
    }
    // The bound allows 1% of clean columns: at most 6 of 300 by chance (a binomial's 99.5th
    // percentile is 8).
    EXPECT_LE(flagged, 8);
    EXPECT_EQ(found, columns);
  }
}

TEST(OutlierTailGap, PlantedValuesStandApartFromTheTail) {
  struct Case {
    const char* label;
    bool whole;  // ages (whole numbers of a range) instead of normal values
    std::vector<double> planted;
    std::size_t found;
  };
  const Case cases[] = {
      {"one value at 8 deviations", false, {8.0}, 1},
      {"five equal values at 8 deviations", false, {8.0, 8.0, 8.0, 8.0, 8.0}, 5},
      {"values far off on both sides", false, {-9.0, 8.0, 9.5}, 3},
      {"an age of 500", true, {500.0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
      std::mt19937_64 random(seed);
      std::normal_distribution<double> normal(0.0, 1.0);
      std::uniform_int_distribution<int> age(18, 79);
      std::vector<double> values(600);
      for (double& value : values) value = c.whole ? static_cast<double>(age(random)) : normal(random);
      values.insert(values.end(), c.planted.begin(), c.planted.end());
      EXPECT_EQ(apart(values), c.found) << seed;
    }
  }
}

TEST(OutlierTailGap, TheMostExtremeValuesThatStandApartAreCounted) {
  // Spacings of 1 (times their rank) below the candidates: a gap of 40 at the top stands apart,
  // a gap of 1 does not; a side too short to read the spread keeps its candidates.
  std::vector<double> outward;
  for (int i = 0; i < 40; ++i) outward.push_back(-std::log(static_cast<double>(i + 1)));
  std::vector<double> far = outward;
  far.insert(far.begin(), 40.0);
  EXPECT_EQ(candidates_apart_from_tail(far, 1, 0.01), 1u);
  std::vector<double> near = outward;
  near.insert(near.begin(), outward.front() + 1.0);
  EXPECT_EQ(candidates_apart_from_tail(near, 1, 0.01), 0u);
  // Two candidates: the top one continues the tail, but the pair stands apart together.
  std::vector<double> pair = outward;
  pair.insert(pair.begin(), {41.0, 40.0});
  EXPECT_EQ(candidates_apart_from_tail(pair, 2, 0.01), 2u);
  // Too few values below the candidate to read the tail's spread: the normal rule decides.
  const std::vector<double> short_side(far.begin(), far.begin() + kFewestTailSpacings);
  EXPECT_EQ(candidates_apart_from_tail(short_side, 1, 0.01), 1u);
  std::vector<double> enough(near.begin(), near.begin() + kFewestTailSpacings + 2);
  EXPECT_EQ(candidates_apart_from_tail(enough, 1, 0.01), 0u);
  EXPECT_EQ(candidates_apart_from_tail(far, 0, 0.01), 0u);
}

TEST(OutlierTailGap, ASidesMostExtremeValuesAnswerAsTheWholeSide) {
  // A backend that brings back only `tail_values_read` values of a side (or every value of a
  // shorter one) finds the same edge as the whole side gives.
  std::mt19937_64 random(5);
  std::normal_distribution<double> normal(0.0, 1.0);
  for (const std::size_t rows : {12u, 40u, 45u, 2000u}) {
    for (const std::size_t candidates : {1u, 3u, 9u}) {
      std::vector<double> outward(rows);
      for (double& value : outward) value = normal(random);
      std::sort(outward.begin(), outward.end(), std::greater<>());
      outward[0] += 8.0;
      const std::size_t read = std::min(rows, tail_values_read(candidates));
      const std::vector<double> most(outward.begin(), outward.begin() + static_cast<std::ptrdiff_t>(read));
      EXPECT_EQ(apart_edge(most, candidates, 0.01), apart_edge(outward, candidates, 0.01)) << rows << " " << candidates;
    }
  }
  EXPECT_TRUE(std::isinf(apart_edge(std::vector<double>(50, 1.0), 0, 0.01)));
}

TEST(OutlierTailGap, OnlyTheSideAwayFromZeroOfValuesBeyondZeroIsReadOnTheLogScale) {
  struct Case {
    TailScale scale;
    bool upper;
    double low;
    double high;
    bool logarithmic;
  };
  const Case cases[] = {
      {TailScale::kLogAwayFromZero, true, 0.5, 90.0, true},     // amounts: their upper side
      {TailScale::kLogAwayFromZero, false, 0.5, 90.0, false},   // their lower side points to 0
      {TailScale::kLogAwayFromZero, true, 0.0, 90.0, false},    // a 0 among them
      {TailScale::kLogAwayFromZero, false, -90.0, -0.5, true},  // negated amounts: their lower side
      {TailScale::kLogAwayFromZero, true, -90.0, -0.5, false},
      {TailScale::kLogAwayFromZero, true, -1.0, 90.0, false},  // values on both sides of 0
      {TailScale::kValues, true, 0.5, 90.0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(logarithmic_side(c.scale, c.upper, c.low, c.high), c.logarithmic) << c.low << " " << c.high;
  }
  // The outward values keep the side's order on either scale.
  EXPECT_DOUBLE_EQ(outward_value(-4.0, false, false), 4.0);
  EXPECT_DOUBLE_EQ(outward_value(std::exp(2.0), true, true), 2.0);
  EXPECT_DOUBLE_EQ(outward_value(-std::exp(3.0), false, true), 3.0);
}

TEST(OutlierTailGap, PeersThatAreTheWholeColumnAreNotReadForSkewWhereverMeasured) {
  // Peers whose octiles are skewed (0.5): beside them a candidate is excused, unless they are
  // the whole column, whose shape its own rule judges.
  PresentShape skewed;
  skewed.present = 1000;
  skewed.distinct = 1000;
  skewed.mean = 60.0;
  skewed.sample_variance = 400.0;
  skewed.octiles[0] = 40.0;
  skewed.octiles[1] = 50.0;
  skewed.octiles[2] = 80.0;
  skewed.repeats_squared = 1000.0;
  for (const bool whole : {false, true}) {
    const PeersMeasure peers{1000, 50.0, true, whole};
    EXPECT_EQ(outlying_beside_measured_peers(500.0, 10.0, 60.0, PeersSkew::kAll, skewed, peers, 5.0), whole);
    EXPECT_EQ(peers_shape_read(PeersSkew::kAll, whole), !whole);
  }
  EXPECT_FALSE(peers_shape_read(PeersSkew::kNone, false));
}

TEST(OutlierTailGap, LogarithmsOfANormalBodyAreJudgedByTheNormalBound) {
  // 1,500 amounts whose logarithms are normal, exponential (a Pareto tail) or skewed (gamma
  // amounts of shape 1), with a value ten times the largest at position 0.
  struct Case {
    const char* label;
    bool normal;
  };
  const Case cases[] = {{"log-normal of sigma 0.8", true}, {"Pareto", false}, {"exponential amounts", false}};
  for (unsigned seed = 0; seed < 30; ++seed) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      std::mt19937_64 engine(seed);
      std::normal_distribution<double> normal(3.0, 0.8);
      std::exponential_distribution<double> exponential(1.0);
      std::vector<double> amounts(1500);
      for (double& amount : amounts) {
        if (c.normal) {
          amount = std::exp(normal(engine));
        } else if (std::string(c.label) == "Pareto") {
          amount = std::exp(exponential(engine));
        } else {
          amount = exponential(engine);
        }
      }
      const std::size_t largest[] = {
          static_cast<std::size_t>(std::max_element(amounts.begin(), amounts.end()) - amounts.begin())};
      const auto natural = beyond_log_normal_bound(amounts, largest, 4.65);
      amounts[0] = 10.0 * amounts[largest[0]];
      const std::size_t planted[] = {0};
      const auto found = beyond_log_normal_bound(amounts, planted, 4.65);
      ASSERT_EQ(found.has_value(), c.normal) << seed;
      if (c.normal) {
        EXPECT_TRUE((*found)[0]) << seed;
        EXPECT_FALSE((*natural)[0]) << seed;
      }
    }
  }
  // A value at or below 0 leaves no logarithm: the gap decides.
  const std::vector<double> with_zero = {0.0, 1.0, 2.0};
  const std::size_t first[] = {0};
  EXPECT_FALSE(beyond_log_normal_bound(with_zero, first, 4.0).has_value());
}

TEST(OutlierTailGap, ALongTailsFarCandidatesAreReadBelowThemselvesToo) {
  // Sixty candidates of a tail whose spacings times their rank are 0.25, the most extreme 2.0
  // beyond the next: among sixty, such a gap is chance at 0.01; as the one candidate beyond the
  // bound, it is not, at half that level.
  std::vector<double> outward = {6.0, 4.0};
  for (std::size_t i = 2; i < 100; ++i) outward.push_back(outward.back() - 0.25 / static_cast<double>(i));
  EXPECT_TRUE(std::isinf(apart_edge(outward, 60, 0.01)));
  EXPECT_DOUBLE_EQ(long_tail_apart_edge(outward, 60, 1, 0.01), 6.0);
  // Without far candidates, the candidates are read at half the level.
  EXPECT_EQ(long_tail_apart_edge(outward, 60, 0, 0.01), apart_edge(outward, 60, 0.005));
  EXPECT_TRUE(std::isinf(long_tail_apart_edge(outward, 0, 0, 0.01)));
}

TEST(OutlierPositions, AValueTenTimesTheLargestOfManyLogNormalAmountsIsFound) {
  // 50,000 log-normal amounts of sigma 1 hold some sixty values beyond the threshold on the log
  // scale by their nature: clean, nothing is found; a value ten times the largest, 2.3 beyond it
  // on the log scale, is found on nine seeds of ten at least (it was on one).
  std::lognormal_distribution<double> prices(3.0, 1.0);
  std::size_t found = 0;
  for (unsigned seed = 0; seed < 10; ++seed) {
    std::mt19937_64 engine(seed);
    std::vector<double> amounts(50000);
    for (double& value : amounts) value = prices(engine);
    EXPECT_EQ(outliers(amounts), 0U) << seed;
    amounts[77] = 10.0 * *std::max_element(amounts.begin(), amounts.end());
    const std::size_t count = outliers(amounts);
    EXPECT_LE(count, 1U) << seed;
    found += count;
  }
  EXPECT_GE(found, 9U);
}

// Log-logistic amounts (their logarithms a logistic body, a power tail of the values) were read as a
// log-normal body at 500 rows, whose normal bound their largest value passes by chance: clean
// columns were flagged on about one seed in eight. Their logarithms now read nearer the logistic;
// the log-normal control still finds a value ten times its largest and flags no clean column.
TEST(OutlierPositions, LogLogisticAmountsAreNotFlaggedByTheLogNormalBound) {
  struct Case {
    const char* label;
    bool log_normal;
    double spread;  // of the logarithms: the logistic's scale, or the normal's deviation
    int most_flagged;
    int fewest_found;
  };
  // Of 100 columns the level allows about one by chance (a binomial's 99.5th percentile of 100 draws
  // at 1% is 4); two of the log-logistic columns of shape 4 hold a value that such a tail reaches on
  // fewer than two columns in a thousand.
  const Case cases[] = {{"log-logistic of shape 2", false, 0.5, 4, 0},
                        {"log-logistic of shape 4", false, 0.25, 4, 0},
                        {"log-normal of sigma 0.8", true, 0.8, 2, 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::mt19937_64 engine(41);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> normal(0.0, 1.0);
    int flagged = 0;
    int found = 0;
    int read_normal = 0;
    for (int column = 0; column < 100; ++column) {
      std::vector<double> amounts(500);
      for (double& amount : amounts) {
        const double u = std::clamp(uniform(engine), 1e-12, 1.0 - 1e-12);
        amount = 10.0 * std::exp(c.spread * (c.log_normal ? normal(engine) : std::log(u / (1.0 - u))));
      }
      read_normal += log_normal_body_of(amounts).normal ? 1 : 0;
      flagged += outliers(amounts) > 0 ? 1 : 0;
      amounts[7] = 10.0 * *std::max_element(amounts.begin(), amounts.end());
      const std::vector<std::size_t> positions =
          outlier_positions(amounts, mean_of(amounts), sample_std_of(amounts), 3.0);
      found += std::count(positions.begin(), positions.end(), 7u) == 1 ? 1 : 0;
    }
    EXPECT_LE(flagged, c.most_flagged);
    EXPECT_GE(found, c.fewest_found);
    // Four logistic samples in five lay within the normal percentile's bound; now about one in three.
    if (c.log_normal) {
      EXPECT_GE(read_normal, 90);
    } else {
      EXPECT_LE(read_normal, 45);
    }
  }
}

TEST(ApartInLongTail, TheBoundOnTheLogScaleJudgesBesideTheGap) {
  const LogNormalBody normal{0.0, 1.0, true};
  const LogNormalBody other{0.0, 1.0, false};
  struct Case {
    double log_value;
    const LogNormalBody* logs;
    bool by_gap;
    bool apart;
  };
  const Case cases[] = {
      {6.0, &normal, false, true},   // beyond the bound there, whatever the gap
      {4.0, &normal, false, false},  // within it, and not apart by the gap
      {4.0, &normal, true, true},    // the gap alone
      {6.0, &other, false, false},   // logarithms that are no normal body: the gap alone decides
      {6.0, &other, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(apart_in_long_tail(std::exp(c.log_value), *c.logs, c.by_gap, 5.0), c.apart) << c.log_value;
  }
}

TEST(LongTailLogBound, ReadsAQuarterOfTheLevel) {
  EXPECT_DOUBLE_EQ(long_tail_log_bound(3.0, 3000, 1), chance_z_bound(3000, 0.0025));
  EXPECT_DOUBLE_EQ(long_tail_log_bound(3.0, 3000, 4), chance_z_bound(3000, 0.0025 / 4.0));
  EXPECT_GT(long_tail_log_bound(3.0, 3000, 1), outlier_z_limit(3.0, 3000, 1));
  EXPECT_DOUBLE_EQ(long_tail_log_bound(9.0, 3000, 1), 9.0);  // a threshold beyond chance stays
}

TEST(OneSideOfZeroBeside, ZerosSetAsideLeaveAmountsOnOneSide) {
  struct Case {
    double low;
    double high;
    std::optional<double> mass;
    bool one_side;
  };
  const Case cases[] = {
      {0.0, 900.0, 0.0, true},                                      // amounts beside zeros
      {-900.0, 0.0, 0.0, true},                                     // refunds beside zeros
      {0.0, 900.0, std::nullopt, false}, {0.0, 900.0, 5.0, false},  // a point mass elsewhere leaves the zero
      {-5.0, 900.0, 0.0, false},                                    // across 0 beside the zeros too
      {1.0, 900.0, std::nullopt, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(one_side_of_zero_beside(c.low, c.high, c.mass), c.one_side) << c.low << " " << c.high;
  }
}

TEST(OutlierPositions, AValueTenTimesTheLargestOfALongTailIsFoundAloneAndBesideZeros) {
  // Exponential, Weibull and log-normal amounts in cents beside 70% zeros, and log-normal amounts
  // of sigma 1.5 alone: clean, nothing is found; a value ten times the largest is found on five
  // seeds of five (one row, or five rows of one value).
  struct Case {
    const char* name;
    std::size_t rows;
    double zeros;
    std::size_t planted;
    std::function<double(std::mt19937_64&)> draw;
  };
  std::exponential_distribution<double> waiting(1.0 / 50.0);
  std::weibull_distribution<double> weibull(0.7, 10.0);
  std::lognormal_distribution<double> prices(3.0, 1.0);
  std::lognormal_distribution<double> wide(3.0, 1.5);
  const Case cases[] = {
      {"exponential beside zeros", 50000, 0.7, 1, [&](std::mt19937_64& e) { return waiting(e); }},
      {"Weibull beside zeros", 50000, 0.7, 1, [&](std::mt19937_64& e) { return weibull(e); }},
      {"cents beside zeros", 3000, 0.7, 1, [&](std::mt19937_64& e) { return std::round(100.0 * prices(e)) / 100.0; }},
      {"cents beside zeros, five rows", 50000, 0.7, 5,
       [&](std::mt19937_64& e) { return std::round(100.0 * prices(e)) / 100.0; }},
      {"log-normal of sigma 1.5", 50000, 0.0, 1, [&](std::mt19937_64& e) { return wide(e); }},
  };
  for (const Case& c : cases) {
    for (unsigned seed = 0; seed < 5; ++seed) {
      std::mt19937_64 engine(seed);
      std::bernoulli_distribution zero(c.zeros);
      std::vector<double> amounts(c.rows);
      for (double& value : amounts) value = zero(engine) ? 0.0 : c.draw(engine);
      EXPECT_EQ(outliers(amounts), 0U) << c.name << " " << seed;
      const double planted = 10.0 * *std::max_element(amounts.begin(), amounts.end());
      for (std::size_t k = 0; k < c.planted; ++k) amounts[7 + 101 * k] = planted;
      EXPECT_EQ(outliers(amounts), c.planted) << c.name << " " << seed;
    }
  }
}

}  // namespace
}  // namespace pellar::core::datasets

namespace pellar::core::datasets {
namespace {

// A side's outward values: `top` first, then from `next` down values whose spacing times its rank
// is 1 (an exponential tail of unit spread), `count` in all.
std::vector<double> unit_tail(std::vector<double> top, double next, std::size_t count) {
  std::vector<double> outward = std::move(top);
  outward.push_back(next);
  while (outward.size() < count) outward.push_back(outward.back() - 1.0 / static_cast<double>(outward.size()));
  return outward;
}

TEST(ApartBeyondTailReach, OnlyTheCandidatesBeyondTheTailsReachAreTestedByTheGap) {
  // Five candidates, four of them continuing the tail: the largest 5.5 beyond the next is chance
  // among five at 1% (their factor 6.90) and not as the one beyond the tail's reach (ln(35 / 0.01)
  // = 8.16 above the least of the 36 read; factor 4.98).
  const std::vector<double> outward = unit_tail({5.0 + 5.5}, 5.0, 40);
  EXPECT_TRUE(std::isinf(apart_edge(outward, 5, 0.01)));
  EXPECT_DOUBLE_EQ(apart_beyond_tail_reach(outward, 5, 0.01), outward.front());
  struct Case {
    double gap;
    std::size_t candidates;
    bool apart;
  };
  for (const Case& c : {Case{5.5, 1, true}, Case{4.5, 1, false}, Case{4.5, 5, false}, Case{6.0, 5, true}}) {
    const std::vector<double> side = unit_tail({5.0 + c.gap}, 5.0, 40);
    EXPECT_EQ(std::isinf(apart_beyond_tail_reach(side, c.candidates, 0.01)), !c.apart) << c.gap << " " << c.candidates;
  }
  // Five equal values far beyond are the five beyond the reach, and stand apart together.
  EXPECT_DOUBLE_EQ(apart_beyond_tail_reach(unit_tail({14.0, 14.0, 14.0, 14.0, 14.0}, 5.0, 40), 5, 0.01), 14.0);
  EXPECT_TRUE(std::isinf(apart_beyond_tail_reach(unit_tail({}, 5.0, 40), 0, 0.01)));
  EXPECT_TRUE(std::isinf(apart_beyond_tail_reach(unit_tail({20.0}, 5.0, 8), 1, 0.01)));
}

TEST(OutlierPositions, AValueTenTimesTheLargestOfAPowerTailOfIndexThreeIsFound) {
  // 3,000 Pareto amounts of index 3: exponential on the log scale, where the gap below all the
  // candidates beyond the threshold there, tested over that many, found a value ten times the
  // largest on 11 of these 30 seeds; the gap below the few beyond the tail's reach finds 17.
  std::mt19937_64 rng(19);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int found = 0;
  int flagged = 0;
  for (int seed = 0; seed < 30; ++seed) {
    for (const bool planted : {false, true}) {
      std::vector<double> amounts(3000);
      for (double& value : amounts) value = 10.0 * std::pow(1.0 - unit(rng), -1.0 / 3.0);
      if (planted) amounts[rng() % amounts.size()] = 10.0 * *std::max_element(amounts.begin(), amounts.end());
      const std::size_t count = outliers(amounts);
      (planted ? found : flagged) += planted ? (count == 1 ? 1 : 0) : (count > 0 ? 1 : 0);
    }
  }
  EXPECT_GE(found, 15);
  EXPECT_LE(flagged, 2);
}

}  // namespace
}  // namespace pellar::core::datasets
