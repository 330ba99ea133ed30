#include "core/datasets/outlier_multiplicity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/datasets/column_statistics.hpp"
#include "core/datasets/quantiles.hpp"

namespace pellar::core::datasets {
namespace {

// The mean of each group's amounts, repeated on the group's rows, for groups of the given
// sizes and amounts drawn normal (50, 10).
std::vector<double> group_means(const std::vector<std::size_t>& sizes, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> amount(50.0, 10.0);
  std::vector<double> column;
  for (std::size_t size : sizes) {
    double sum = 0.0;
    for (std::size_t i = 0; i < size; ++i) sum += amount(engine);
    column.insert(column.end(), size, sum / static_cast<double>(size));
  }
  return column;
}

// Log-normal amounts (sigma 1) over accounts of Pareto sizes (index 1.5), each account's mean
// on its rows: the one-order accounts' means keep the amounts' long tail.
std::vector<double> skewed_group_means(std::size_t rows, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::lognormal_distribution<double> amount(3.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> column;
  while (column.size() < rows) {
    const auto drawn = static_cast<std::size_t>(std::pow(1.0 - uniform(engine), -1.0 / 1.5));
    const std::size_t size = std::min(drawn, rows - column.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < size; ++i) sum += amount(engine);
    column.insert(column.end(), size, sum / static_cast<double>(size));
  }
  return column;
}

// The groups' sizes of `rows` rows: Poisson sizes of mean 4 (no empty group), one-row and
// 20-row groups, or geometric sizes (many single rows, a few long runs).
std::vector<std::size_t> sizes_of(const std::string& mix, std::size_t rows, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::poisson_distribution<std::size_t> poisson(4.0);
  std::geometric_distribution<std::size_t> geometric(0.3);
  std::vector<std::size_t> sizes;
  std::size_t total = 0;
  while (total < rows) {
    std::size_t size = 1;
    if (mix == "poisson") size = std::max<std::size_t>(1, poisson(engine));
    if (mix == "geometric") size = 1 + geometric(engine);
    if (mix == "large and single") size = total < rows * 95 / 100 ? 20 : 1;
    size = std::min(size, rows - total);
    sizes.push_back(size);
    total += size;
  }
  return sizes;
}

// Whole numbers drawn normal (mean, deviation) and rounded, as ages are recorded.
std::vector<double> rounded_normal(std::size_t rows, double mean, double deviation, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::normal_distribution<double> normal(mean, deviation);
  std::vector<double> column;
  for (std::size_t row = 0; row < rows; ++row) column.push_back(std::round(normal(engine)));
  return column;
}

// Amounts of a column that is mostly zeros: each row an exponential amount (mean 50) with
// probability `share`, else 0.
std::vector<double> zero_inflated(std::size_t rows, double share, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::exponential_distribution<double> amount(1.0 / 50.0);
  std::vector<double> column;
  for (std::size_t row = 0; row < rows; ++row) column.push_back(uniform(engine) < share ? amount(engine) : 0.0);
  return column;
}

// The values whose |z| passes the chance limit of the column, and the verdict on each.
std::vector<bool> verdicts(const std::vector<double>& column) {
  const double mean = mean_of(column);
  const double deviation = population_std_of(column);
  const double limit = outlier_z_limit(3.0, column);
  std::vector<double> candidates;
  for (double value : column) {
    if (std::fabs((value - mean) / deviation) > limit) candidates.push_back(value);
  }
  return outlying_beside_peers(column, candidates, limit);
}

std::size_t kept(const std::vector<bool>& verdict) {
  return static_cast<std::size_t>(std::count(verdict.begin(), verdict.end(), true));
}

TEST(OutlyingBesidePeers, CleanGroupMeansOfEveryMixKeepNoOutlier) {
  std::size_t beyond_bound = 0;
  for (const std::string mix : {"poisson", "geometric", "large and single"}) {
    for (unsigned seed = 0; seed < 20; ++seed) {
      const std::vector<bool> verdict = verdicts(group_means(sizes_of(mix, 2400, seed), seed));
      beyond_bound += verdict.size();
      EXPECT_EQ(kept(verdict), 0U) << mix << " seed " << seed;
    }
  }
  // The normal bound alone is crossed by these columns (the fault the rule mends).
  EXPECT_GT(beyond_bound, 0U);
}

TEST(OutlyingBesidePeers, CleanGroupMeansOfSkewedAmountsKeepNoOutlier) {
  // A few very large accounts' means make the rows' body symmetric, the one-order accounts'
  // means keep the amounts' long tail.
  std::size_t beyond_bound = 0;
  for (unsigned seed = 0; seed < 20; ++seed) {
    const std::vector<double> column = skewed_group_means(2400, seed);
    const std::vector<bool> verdict = verdicts(column);
    beyond_bound += verdict.size();
    EXPECT_EQ(kept(verdict), 0U) << "seed " << seed;
  }
  // The normal bound alone is crossed on these columns.
  EXPECT_GT(beyond_bound, 0U);
}

TEST(OutlyingBesidePeers, CleanAmountsAmongZerosKeepNoOutlier) {
  // The amounts beyond the bound continue the other amounts' long tail: left out of it, they
  // would cut the tail off and leave a body that reads as normal.
  std::size_t beyond_bound = 0;
  for (unsigned seed = 0; seed < 40; ++seed) {
    const std::vector<bool> verdict = verdicts(zero_inflated(3000, 0.03, seed));
    beyond_bound += verdict.size();
    EXPECT_EQ(kept(verdict), 0U) << "seed " << seed;
  }
  EXPECT_GT(beyond_bound, 0U);
}

TEST(OutlyingBesidePeers, PlantsStayOutliers) {
  struct Case {
    std::string name;
    std::vector<double> column;
    std::size_t planted;
  };
  std::vector<Case> cases;
  {
    // Three accounts' means written as ten times their value.
    std::vector<double> column = group_means(sizes_of("poisson", 2400, 7), 7);
    for (std::size_t row : {5U, 900U, 2000U}) column[row] *= 10.0;
    cases.push_back({"group means, three rows times ten", column, 3});
  }
  {
    std::vector<double> column = group_means(sizes_of("geometric", 2400, 3), 3);
    column[100] = 5000.0;
    cases.push_back({"group means of single rows, one 5000", column, 1});
  }
  {
    // Whole ages, every one held by many rows, eight of them 10000.
    std::vector<double> column;
    for (std::size_t row = 0; row < 4000; ++row) column.push_back(row % 500 == 7 ? 10000.0 : 18.0 + row % 62);
    cases.push_back({"ages with eight 10000", column, 8});
  }
  {
    std::mt19937_64 engine(1);
    std::normal_distribution<double> normal(52.0, 12.0);
    std::vector<double> column;
    for (int row = 0; row < 3999; ++row) column.push_back(normal(engine));
    column.push_back(52000.0);
    cases.push_back({"a normal column with one 52000", column, 1});
  }
  {
    // Whole days, each held by about three rows, 30 of them a century early: the planted
    // values are held by one row each, and so are about 170 of the days, their peers.
    std::mt19937_64 engine(8);
    std::uniform_int_distribution<int> day(0, 1499);
    std::vector<double> column;
    for (int row = 0; row < 5000; ++row) column.push_back(row < 30 ? day(engine) - 36525.0 : day(engine));
    cases.push_back({"days with 30 a century early", column, 30});
  }
  for (const double deviation : {10.0, 3.0}) {
    // Rounded ages, whose values held by fewest rows are the two tails, and one of 10^6.
    std::vector<double> column = rounded_normal(3000, 50.0, deviation, 5);
    column[17] = 1.0e6;
    cases.push_back({"rounded ages and one 10^6, deviation " + std::to_string(deviation), column, 1});
  }
  {
    // Beside a body of zeros, a value planted far beyond the long tail of amounts.
    std::vector<double> column = zero_inflated(3000, 0.03, 6);
    column[40] = 1.0e6;
    cases.push_back({"amounts among zeros and one 10^6", column, 1});
  }
  {
    // Fewer distinct values than a candidate is judged beside: the normal rule alone.
    std::vector<double> column(30, 1.0);
    column.push_back(50.0);
    cases.push_back({"ones and one 50", column, 1});
  }
  for (const Case& item : cases) {
    const std::vector<bool> verdict = verdicts(item.column);
    EXPECT_EQ(verdict.size(), item.planted) << item.name;
    EXPECT_EQ(kept(verdict), item.planted) << item.name;
  }
}

// What `extremes_expected` reads of these values, measured one by one as a backend that does not
// hold them measures it.
PresentShape shape_of(const std::vector<double>& values) {
  std::map<double, std::int64_t> rows_of;
  for (double value : values) ++rows_of[value];
  PresentShape shape;
  shape.present = static_cast<std::int64_t>(values.size());
  shape.distinct = static_cast<std::int64_t>(rows_of.size());
  if (values.empty()) return shape;
  shape.zero_one = std::all_of(values.begin(), values.end(), [](double v) { return v == 0.0 || v == 1.0; });
  shape.whole_non_negative =
      std::all_of(values.begin(), values.end(), [](double v) { return v >= 0.0 && v == std::floor(v); });
  shape.mean = mean_of(values);
  shape.sample_variance = values.size() > 1 ? sample_std_of(values) * sample_std_of(values) : 0.0;
  static constexpr double kOctiles[] = {0.125, 0.5, 0.875};
  const std::vector<double> cut = quantiles_of(values, kOctiles);
  std::copy(cut.begin(), cut.end(), shape.octiles);
  for (const auto& [value, rows] : rows_of) shape.repeats_squared += static_cast<double>(rows * rows);
  return shape;
}

// The verdicts read from what a backend that counts each value's rows where the column is
// stored measures: the column's shape, its median, and, per candidate, the spread of the rows
// whose value is held by no more rows than the candidate's or ranks among the 30 values held by
// the fewest rows (ties ranked together), with the shape and the farthest of those rows other
// than the candidates' and the nearest of the candidates among them.
std::vector<bool> measured_verdicts(const std::vector<double>& column, bool& expected) {
  std::map<double, std::int64_t> rows_of;
  for (double value : column) ++rows_of[value];
  const PresentShape shape = shape_of(column);
  expected = extremes_expected(shape);
  const auto [low, high] = std::minmax_element(column.begin(), column.end());
  const PeersMeasure peers{shape.distinct, shape.octiles[1], shape.octiles[2] > shape.octiles[0], false,
                           one_side_of_zero(*low, *high)};
  const double mean = mean_of(column);
  const double deviation = population_std_of(column);
  const double limit = outlier_z_limit(3.0, column);
  const auto beyond = [&](double value) { return std::fabs((value - mean) / deviation) > limit; };
  std::vector<double> candidate_distances;
  for (const auto& [value, rows] : rows_of) {
    if (beyond(value)) candidate_distances.push_back(std::fabs(value - peers.median));
  }
  std::sort(candidate_distances.begin(), candidate_distances.end());
  std::vector<bool> out;
  for (double value : column) {
    if (!beyond(value)) continue;
    const std::int64_t held = rows_of[value];
    std::vector<double> distances;
    std::vector<double> others;
    std::vector<double> all;
    double farthest = std::numeric_limits<double>::quiet_NaN();
    double nearest = std::numeric_limits<double>::quiet_NaN();
    std::int64_t in_body = 0;
    for (const auto& [other, rows] : rows_of) {
      std::int64_t fewer = 0;
      for (const auto& [third, third_rows] : rows_of) fewer += third_rows < rows ? 1 : 0;
      if (rows <= held || fewer + 1 <= static_cast<std::int64_t>(kMultiplicityPeers)) {
        const double distance = std::fabs(other - peers.median);
        distances.insert(distances.end(), static_cast<std::size_t>(rows), distance);
        all.insert(all.end(), static_cast<std::size_t>(rows), other);
        if (beyond(other)) {
          nearest = std::isnan(nearest) ? distance : std::min(nearest, distance);
          continue;
        }
        others.insert(others.end(), static_cast<std::size_t>(rows), other);
        farthest = std::isnan(farthest) ? distance : std::max(farthest, distance);
        in_body += other >= shape.octiles[0] && other <= shape.octiles[2] ? 1 : 0;
      }
    }
    static constexpr double kShare[] = {kPeersSpreadShare};
    const double quantile = quantiles_of(distances, kShare)[0];
    const PeersSkew skew = peers_skew_read(candidates_apart(quantile, farthest, nearest, limit), in_body > 0);
    const double nearer = nearer_distance(std::fabs(value - peers.median), farthest, candidate_distances);
    out.push_back(outlying_beside_measured_peers(value, peers_spread(quantile, farthest, nearest, limit), nearer, skew,
                                                 shape_of(skew == PeersSkew::kAll ? all : others), peers, limit));
  }
  return out;
}

TEST(OutlyingBesidePeers, MeasuredPiecesGiveTheVerdictsOfTheValuesInMemory) {
  std::vector<std::vector<double>> columns;
  for (const std::string mix : {"poisson", "geometric", "large and single"}) {
    for (unsigned seed = 0; seed < 4; ++seed) columns.push_back(group_means(sizes_of(mix, 1200, seed), seed));
  }
  std::vector<double> ages;
  for (std::size_t row = 0; row < 2000; ++row) ages.push_back(row % 500 == 7 ? 999.0 : 18.0 + row % 62);
  columns.push_back(ages);
  std::mt19937_64 days_engine(8);
  std::uniform_int_distribution<int> day(0, 1499);
  std::vector<double> days;
  for (int row = 0; row < 3000; ++row) days.push_back(row < 20 ? day(days_engine) - 36525.0 : day(days_engine));
  columns.push_back(days);
  std::vector<double> planted_means = group_means(sizes_of("poisson", 1200, 9), 9);
  planted_means[17] *= 10.0;
  columns.push_back(planted_means);
  std::mt19937_64 engine(4);
  std::gamma_distribution<double> gamma(2.0, 1.0);
  std::poisson_distribution<int> counts(4.0);
  std::vector<double> skewed, events, flags;
  for (int row = 0; row < 2000; ++row) {
    skewed.push_back(gamma(engine));
    events.push_back(counts(engine));
    flags.push_back(row % 97 == 0 ? 1.0 : 0.0);
  }
  columns.insert(columns.end(), {skewed, events, flags});
  std::vector<double> ages_with_a_million = rounded_normal(2000, 50.0, 10.0, 3);
  ages_with_a_million[9] = 1.0e6;
  columns.push_back(ages_with_a_million);
  for (unsigned seed = 0; seed < 4; ++seed) columns.push_back(zero_inflated(2000, 0.03, seed));
  // Last, skewed group means, whose values beyond the normal bound their peers' skew explains.
  const std::size_t first_skewed_means = columns.size();
  for (unsigned seed = 0; seed < 4; ++seed) columns.push_back(skewed_group_means(1200, seed));
  std::size_t explained = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    bool expected = false;
    const std::vector<bool> measured = measured_verdicts(columns[i], expected);
    EXPECT_EQ(expected, extremes_expected(std::span<const double>(columns[i]))) << "column " << i;
    if (expected) continue;
    EXPECT_EQ(measured, verdicts(columns[i])) << "column " << i;
    if (i >= first_skewed_means) explained += measured.size() - kept(measured);
  }
  EXPECT_GT(explained, 0U);
}

TEST(OutlyingBesidePeers, AValueOutsideTheColumnKeepsTheNormalRule) {
  const std::vector<double> column = group_means(sizes_of("poisson", 400, 2), 2);
  const std::vector<double> candidates = {-1.0e9, 1.0e9};
  EXPECT_EQ(outlying_beside_peers(column, candidates, 4.0), std::vector<bool>({true, true}));
  EXPECT_TRUE(outlying_beside_peers(column, {}, 4.0).empty());
}

TEST(ExtremesExpected, SkewIsJudgedAtTheValuesTheRowsHoldIndependently) {
  // 4,000 distinct values pass the bound of 4,000 values (0.1); 40 values on 100 rows each
  // are as loose as a sample of 40 (bound 0.25) and are not skewed beyond chance.
  std::mt19937_64 engine(0);
  std::normal_distribution<double> normal;
  std::vector<double> quantiles;
  for (int i = 0; i < 4000; ++i) quantiles.push_back(normal(engine));
  std::sort(quantiles.begin(), quantiles.end());
  auto bend = [](double q) { return q + 0.15 * q * q; };
  std::vector<double> many;
  for (double q : quantiles) many.push_back(bend(q));
  std::vector<double> repeated;
  for (int i = 0; i < 40; ++i)
    repeated.insert(repeated.end(), 100, bend(quantiles[static_cast<std::size_t>(i * 100 + 50)]));
  EXPECT_TRUE(extremes_expected(many));
  EXPECT_FALSE(extremes_expected(repeated));
}

// `rows` values, each 0 with probability `share` and otherwise drawn by `draw`.
template <typename Draw>
std::vector<double> zeros_beside(double share, std::size_t rows, unsigned seed, Draw draw) {
  std::mt19937_64 engine(seed);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> column;
  for (std::size_t i = 0; i < rows; ++i) {
    const double amount = draw(engine);
    column.push_back(uniform(engine) < share ? 0.0 : amount);
  }
  return column;
}

std::vector<double> nonzero(const std::vector<double>& values) {
  std::vector<double> others;
  for (double value : values) {
    if (value != 0.0) others.push_back(value);
  }
  return others;
}

TEST(ExtremesExpected, TheMomentsOfValuesBesideAPointMassAreReadAlone) {
  // Beside zeros the column's skew is the zeros': only the moments of the column or of its other
  // values excuse its extremes.
  std::gamma_distribution<double> gamma8(8.0, 5.0);
  std::poisson_distribution<int> poisson4(4.0);
  std::poisson_distribution<int> poisson1(1.0);
  struct Case {
    const char* label;
    std::vector<double> column;
    bool column_read;  // `extremes_expected_by_moments` of the whole column
    bool others_read;  // of the values other than the zeros
  };
  const Case cases[] = {
      {"60% zeros beside gamma amounts", zeros_beside(0.6, 2000, 1, gamma8), false, false},
      // Counts beside zeros: the column's variance is four times its mean, the others' their own.
      {"70% zeros beside Poisson counts", zeros_beside(0.7, 2000, 3, [&](auto& e) { return 1.0 * poisson4(e); }), false,
       true},
      // Counts of mean 1 are counts as a whole, though 37% of them are zeros.
      {"Poisson counts of mean 1", zeros_beside(0.0, 2000, 4, [&](auto& e) { return 1.0 * poisson1(e); }), true, false},
      {"70% zeros beside ones", zeros_beside(0.7, 2000, 5, [](auto&) { return 1.0; }), true, true},
      {"none present", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(extremes_expected_by_moments(c.column), c.column_read);
    EXPECT_EQ(extremes_expected_by_moments(nonzero(c.column)), c.others_read);
  }
}

// The positions `outlier_positions` finds at a threshold of 3, over the values' own mean and
// population deviation.
std::vector<std::size_t> z_outliers(const std::vector<double>& values) {
  double mean = 0.0;
  for (double value : values) mean += value / static_cast<double>(values.size());
  double squares = 0.0;
  for (double value : values) squares += (value - mean) * (value - mean);
  return outlier_positions(values, mean, std::sqrt(squares / static_cast<double>(values.size())), 3.0);
}

TEST(OutlierPositions, ZerosBesideAmountsReadTheAmountsAsTheirBody) {
  // Gamma amounts beside 60% or 87% zeros, Poisson counts beside 87% zeros: no clean column has
  // an outlier, and a value ten times the largest amount is the one found. Thirty ones with a
  // planted 50 are too few others for a body of their own: the 50 stays found.
  std::gamma_distribution<double> gamma8(8.0, 5.0);
  std::poisson_distribution<int> poisson4(4.0);
  auto counts = [&](auto& e) { return 1.0 * poisson4(e); };
  for (unsigned seed = 0; seed < 5; ++seed) {
    const std::vector<double> columns[] = {zeros_beside(0.6, 2000, seed, gamma8),
                                           zeros_beside(0.87, 2000, seed, gamma8),
                                           zeros_beside(0.87, 2000, seed, counts)};
    for (const std::vector<double>& clean : columns) {
      EXPECT_TRUE(z_outliers(clean).empty()) << seed;
      std::vector<double> planted = clean;
      planted[11] = 10.0 * *std::max_element(clean.begin(), clean.end());
      EXPECT_EQ(z_outliers(planted), std::vector<std::size_t>({11})) << seed;
    }
  }
  std::vector<double> ones(30, 1.0);
  ones.push_back(50.0);
  EXPECT_EQ(z_outliers(ones), std::vector<std::size_t>({30}));
}

TEST(OutlierPositions, LongTailsOnOneSideOfZeroAreReadOnTheLogScale) {
  // Exponential and log-normal amounts have long tails: clean, nothing is found; three values
  // fifty times the largest are found. The same tail moved across 0 has no outliers.
  std::exponential_distribution<double> waiting(1.0 / 100.0);
  std::lognormal_distribution<double> prices(3.0, 1.0);
  for (unsigned seed = 0; seed < 5; ++seed) {
    std::mt19937_64 engine(seed);
    std::vector<double> exponential(3000);
    std::vector<double> lognormal(3000);
    for (double& value : exponential) value = waiting(engine);
    for (double& value : lognormal) value = prices(engine);
    for (const std::vector<double>& clean : {exponential, lognormal}) {
      EXPECT_TRUE(z_outliers(clean).empty()) << seed;
      std::vector<double> planted = clean;
      const double largest = *std::max_element(clean.begin(), clean.end());
      for (std::size_t at : {5, 700, 2100}) planted[at] = 50.0 * largest;
      EXPECT_EQ(z_outliers(planted), std::vector<std::size_t>({5, 700, 2100})) << seed;
      std::vector<double> across = planted;
      const double median = quantiles_of(clean, std::vector<double>{0.5})[0];
      for (double& value : across) value -= median;
      EXPECT_TRUE(z_outliers(across).empty()) << seed;
    }
  }
}

TEST(BeyondOnLogScale, ReadsTheFarHalfsSpreadOnEitherSideOfZero) {
  // Median 100, far octile 100 e^1.1503: one unit a factor e on the log scale.
  const double far = 100.0 * std::exp(kNormalOctile);
  const std::vector<double> above = {50.0, 100.0, far};
  const std::vector<double> below = {-far, -100.0, -50.0};
  const std::vector<double> flat = {50.0, 100.0, 100.0};
  EXPECT_TRUE(beyond_on_log_scale(100.0 * std::exp(3.01), above, 3.0));
  EXPECT_FALSE(beyond_on_log_scale(100.0 * std::exp(2.99), above, 3.0));
  EXPECT_TRUE(beyond_on_log_scale(-100.0 * std::exp(3.01), below, 3.0));
  EXPECT_FALSE(beyond_on_log_scale(5000.0, flat, 3.0));  // no spread on the far half
  const std::vector<double> high = {500.0, 900.0};
  EXPECT_TRUE(log_scale_reads(1.0, 900.0, high, 50.0));
  EXPECT_FALSE(log_scale_reads(0.0, 900.0, high, 50.0));
  EXPECT_TRUE(log_scale_reads(-900.0, -1.0, std::vector<double>{-900.0}, -50.0));
}

TEST(ExcusedByExpectedPeers, AValueFarBeyondALongTailOnOneSideOfZeroIsNoPartOfIt) {
  // Peers of median 100 and far octile 100 e^1.1503: one unit a factor e on the log scale.
  const double far = 100.0 * std::exp(kNormalOctile);
  const std::vector<double> above = {50.0, 100.0, far};
  const std::vector<double> below = {-far, -100.0, -50.0};
  EXPECT_TRUE(excused_by_expected_peers(100.0 * std::exp(4.9), above, true, 5.0));
  EXPECT_FALSE(excused_by_expected_peers(100.0 * std::exp(5.1), above, true, 5.0));
  EXPECT_FALSE(excused_by_expected_peers(-100.0 * std::exp(5.1), below, true, 5.0));
  EXPECT_TRUE(excused_by_expected_peers(1.0, above, true, 5.0));  // towards 0
  // A long tail across 0 has no outliers.
  EXPECT_TRUE(excused_by_expected_peers(100.0 * std::exp(9.0), above, false, 5.0));
  EXPECT_TRUE(one_side_of_zero(0.01, 9.0));
  EXPECT_TRUE(one_side_of_zero(-9.0, -0.01));
  EXPECT_FALSE(one_side_of_zero(0.0, 9.0));
  EXPECT_FALSE(one_side_of_zero(-1.0, 9.0));
}

TEST(OutlierPositions, AValueAHundredTimesTheLargestAmountIsFoundBesideAmountsThatRepeat) {
  // Log-normal amounts in cents over 25,000 rows: the small ones repeat, and the values held by
  // one row each, the peers of a single planted value, are mostly the long tail, whose skew
  // excused any value however far. Clean, nothing is found; a value a hundred times the largest,
  // on one row or on ten, is.
  std::lognormal_distribution<double> prices(3.0, 1.0);
  for (unsigned seed = 0; seed < 4; ++seed) {
    std::mt19937_64 engine(seed);
    std::vector<double> clean(25000);
    for (double& value : clean) value = std::round(100.0 * prices(engine)) / 100.0;
    EXPECT_TRUE(z_outliers(clean).empty()) << seed;
    const double planted_value = 100.0 * *std::max_element(clean.begin(), clean.end());
    std::vector<double> one = clean;
    one[123] = planted_value;
    EXPECT_EQ(z_outliers(one), std::vector<std::size_t>({123})) << seed;
    std::vector<double> ten = clean;
    std::vector<std::size_t> rows;
    for (std::size_t row = 7; row < 25000; row += 2500) {
      ten[row] = planted_value;
      rows.push_back(row);
    }
    EXPECT_EQ(z_outliers(ten), rows) << seed;
  }
}

}  // namespace
}  // namespace pellar::core::datasets
