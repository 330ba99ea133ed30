#include "core/datasets/robust_band.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "core/datasets/column_statistics.hpp"

namespace pellar::core::datasets {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> repeated(double value, int count) {
  return std::vector<double>(static_cast<std::size_t>(count), value);
}

std::vector<double> joined(std::vector<double> head, const std::vector<double>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::vector<double> run_of(int first, int last) {
  std::vector<double> values;
  for (int v = first; v <= last; ++v) values.push_back(v);
  return values;
}

struct BandCase {
  const char* label;
  std::vector<double> present;
  RobustBand band;
};

void expect_band(const RobustBand& band, const RobustBand& expected) {
  EXPECT_DOUBLE_EQ(band.low, expected.low);
  EXPECT_DOUBLE_EQ(band.high, expected.high);
  EXPECT_DOUBLE_EQ(band.spread, expected.spread);
}

// Twenty values on each side of 60 zeros: the zeros hold the middle half of the column.
const std::vector<double> kAroundZero = joined(joined(run_of(-20, -1), repeated(0, 60)), run_of(1, 20));

TEST(RobustBand, TheQuartileBandReadsTheOtherValuesWhereMoreThanHalfAreOne) {
  const BandCase cases[] = {
      {"quartiles apart", {1, 2, 3, 4, 100}, {2, 4, 2}},
      {"one value", {4, 4, 4}, {4, 4, 0}},
      // Two others: too few for quartiles of their own; their median distance from 2 is 1, and the
      // range spreads that far on each side of 2, as a normal sample's quartiles do.
      {"few others", {2, 2, 2, 1, 3}, {1, 3, 2}},
      {"few others, one far", joined(repeated(1, 97), {2, 2, 50}), {0, 2, 2}},
      {"two others, one far", {2, 2, 2, 1, 30}, {1, 3, 2}},
      // Forty others: their own quartiles (-10.25 and 10.25) and their range.
      {"others around it", kAroundZero, {-10.25, 10.25, 20.5}},
      // Thirty others above 100 zeros (the amounts beside a zero): their quartiles 17.25 and
      // 31.75, the range reaching down to the zero.
      {"others above it", joined(repeated(0, 100), run_of(10, 39)), {0, 31.75, 14.5}},
      // The same thirty beside 70 zeros: the column's quartiles are 0 and 14.25, the first few
      // others; the others' own quartiles are read all the same.
      {"others above it, quartiles apart", joined(repeated(0, 70), run_of(10, 39)), {0, 31.75, 14.5}},
      // Half the values one value: the zeros hold the lower quartile and the median, and the two
      // others are read by their distance from 0 (the lower of 1 and 2).
      {"half one value", {0, 0, 1, 2}, {-1, 1, 2}},
      // 45 zeros in the middle of 55 others, -27 ... 28: the column's quartiles (-2.25 and 3.25)
      // lie among the others nearest the zeros; the others' own are -13.5 and 14.5.
      {"others around 45 zeros", joined(joined(run_of(-27, -1), repeated(0, 45)), run_of(1, 28)), {-13.5, 14.5, 28}},
      // A value held by exactly a quarter of the rows below the others is no point mass: the
      // column's quartiles.
      {"a quarter one value", joined(repeated(0, 10), run_of(1, 30)), {0.75, 20.25, 19.5}},
      // Among the others it is a spike: the others' quartiles (8.25 and 22.75).
      {"a quarter one value among the others", joined(repeated(7.5, 10), run_of(1, 30)), {7.5, 22.75, 14.5}},
      // 11 of 111 values in the middle of 1 ... 100: the others' own quartiles, 25.75 and 75.25.
      {"a tenth one value in the middle", joined(repeated(50.5, 11), run_of(1, 100)), {25.75, 75.25, 49.5}},
      // The others are mostly 1 (counts of a small mean): their quartiles meet too, and the
      // median distance of the others from 0, 1, is read.
      {"others mostly one value", joined(joined(repeated(0, 110), repeated(1, 30)), {2, 2, 2, 2, 2, 5}), {-1, 1, 2}},
      // Three of four others are 1: their quartiles (1 and 1.25) are apart, but only by the few
      // 2s beside the 1s, which they would all flag; the distance from 0 is read instead.
      {"others three in four one value", joined(joined(repeated(0, 60), repeated(1, 30)), repeated(2, 10)), {-1, 1, 2}},
  };
  static constexpr double kQuartiles[] = {0.25, 0.75};
  for (const BandCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<double> q = quantiles_at(c.present, kQuartiles);
    expect_band(quartile_band(c.present, q[0], q[1]), c.band);
    const QuartileFences fences = quartile_fences(c.present);
    EXPECT_DOUBLE_EQ(fences.q1, q[0]);
    EXPECT_DOUBLE_EQ(fences.q3, q[1]);
    EXPECT_DOUBLE_EQ(fences.lower, c.band.low - 1.5 * c.band.spread);
    EXPECT_DOUBLE_EQ(fences.upper, c.band.high + 1.5 * c.band.spread);
  }
  const QuartileFences none = quartile_fences(std::vector<double>{});
  EXPECT_TRUE(std::isnan(none.band.spread) && std::isnan(none.lower) && std::isnan(none.upper));
  EXPECT_TRUE(std::isnan(quartile_band(std::vector<double>{1.0}, kNaN, kNaN).spread));
}

TEST(RobustBand, TheMedianBandReadsTheOtherValuesWhereTheDeviationIsZero) {
  const BandCase cases[] = {
      {"deviation apart from 0", {1, 2, 3, 4, 100}, {3, 3, 1}},
      // Two zeros of four hold the median: the others' lower distance from 0.
      {"half one value", {0, 0, 1, 2}, {0, 0, 1}},
      // 45 zeros among 55 others: the others' median (1) and deviation (14), the centre reaching
      // over to the zeros.
      {"others around 45 zeros", joined(joined(run_of(-27, -1), repeated(0, 45)), run_of(1, 28)), {0, 1, 14}},
      {"a quarter one value", joined(repeated(0, 10), run_of(1, 30)), {10.5, 10.5, 10}},
      // 11 of 111 values in the middle of 1 ... 100: the others' median (50.5) and deviation (25).
      {"a tenth one value in the middle", joined(repeated(50.5, 11), run_of(1, 100)), {50.5, 50.5, 25}},
      {"one value", {4, 4, 4}, {4, 4, 0}},
      // Two others, 1 and 2 away: the lower of their two middle distances from the median, so
      // that of two a far one does not set the spread that judges it.
      {"few others", {1, 1, 1, 2, 3}, {1, 1, 1}},
      {"few others, one far", {1, 1, 1, 2, 30}, {1, 1, 1}},
      {"few others among many", joined(repeated(1, 97), {2, 2, 50}), {1, 1, 1}},
      // Forty others: their median (0) and their own median absolute deviation.
      {"others around it", kAroundZero, {0, 0, 10.5}},
      // Thirty others 10 ... 39 beside 70 zeros: their median 24.5 and deviation 7.5, the centre
      // running from the zero to their median.
      {"others above it", joined(repeated(0, 70), run_of(10, 39)), {0, 24.5, 7.5}},
      {"others mostly one value", joined(joined(repeated(0, 70), repeated(1, 25)), {2, 2, 2, 2, 5}), {0, 0, 1}},
  };
  for (const BandCase& c : cases) {
    SCOPED_TRACE(c.label);
    expect_band(median_band(c.present, median_of(c.present)), c.band);
  }
  EXPECT_TRUE(std::isnan(median_band(std::vector<double>{}, kNaN).spread));
}

TEST(RobustBand, APointMassIsAValueHeldByMoreThanAQuarterOfTheRowsOrASpikeAmongTheOthers) {
  struct Case {
    const char* label;
    std::vector<double> present;
    std::optional<double> mass;
  };
  const Case cases[] = {
      {"none present", {}, std::nullopt},
      {"every value distinct", run_of(1, 40), std::nullopt},
      // Held by a quarter of the rows or fewer, a value is a point mass only as a spike among the
      // others: more than twice as often as any other value, by more than 1% of the rows, strictly
      // between the others' smallest and largest values.
      {"exactly a quarter among the others", joined(repeated(7.5, 10), run_of(1, 30)), 7.5},
      {"exactly a quarter at the low end", joined(repeated(0, 10), run_of(1, 30)), std::nullopt},
      {"exactly a quarter at the high end", joined(run_of(1, 30), repeated(31, 10)), std::nullopt},
      {"a tenth among the others", joined(repeated(50.5, 11), run_of(1, 100)), 50.5},
      {"a tenth, twice as often as another", joined(joined(repeated(50.5, 10), repeated(20.5, 5)), run_of(1, 100)),
       std::nullopt},
      {"a tenth, more than twice as often as another",
       joined(joined(repeated(50.5, 11), repeated(20.5, 5)), run_of(1, 100)), 50.5},
      {"no more than a hundredth of the rows", joined(repeated(150.5, 3), run_of(1, 297)), std::nullopt},
      {"just more than a hundredth of the rows", joined(repeated(150.5, 4), run_of(1, 296)), 150.5},
      {"a pair among single values", joined(repeated(15.5, 2), run_of(1, 30)), std::nullopt},
      {"counts, each held as often",
       joined(joined(repeated(2, 20), repeated(3, 20)), joined(repeated(4, 20), repeated(5, 20))), std::nullopt},
      {"just over a quarter at the low end", joined(repeated(-5, 11), run_of(1, 30)), -5.0},
      {"just over a quarter at the high end", joined(run_of(1, 30), repeated(99, 11)), 99.0},
      {"just over a quarter beside the median", joined(joined(run_of(1, 15), repeated(15.5, 11)), run_of(16, 30)),
       15.5},
      // A run of 11 of 41 values from position 4 to 14: it holds the lower quartile's position 10.
      {"between the end and the lower quartile", joined(joined(run_of(1, 4), repeated(4.5, 11)), run_of(5, 30)), 4.5},
      {"two of a quarter and more: the one held most", joined(joined(repeated(1, 12), repeated(2, 14)), run_of(3, 20)),
       2.0},
      {"one value", repeated(3, 5), 3.0},
      {"three distinct values, none repeated", {1, 2, 3}, std::nullopt},
      {"one of three repeated", {1, 1, 3}, 1.0},
      {"a single value", {4}, std::nullopt},
      {"small", {0, 0, 1, 2}, 0.0},
      {"zero and negative zero are one value", joined(joined(repeated(0.0, 6), repeated(-0.0, 6)), run_of(1, 30)), 0.0},
  };
  // The z-score rules read the quarter alone, as a backend counting each value's rows does.
  EXPECT_FALSE(point_mass(joined(repeated(50.5, 11), run_of(1, 100))).has_value());
  EXPECT_EQ(point_mass(joined(repeated(-5, 11), run_of(1, 30))), std::optional<double>(-5.0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<double> mass = spread_point_mass(c.present);
    ASSERT_EQ(mass.has_value(), c.mass.has_value());
    if (mass) {
      EXPECT_EQ(*mass, *c.mass);
    }
  }
}

TEST(RobustBand, DistancesBeyondTheCentreAreInSpreads) {
  const RobustBand range{0.0, 24.5, 7.5};
  const RobustBand point{3.0, 3.0, 1.0};
  const RobustBand flat{4.0, 4.0, 0.0};
  struct Case {
    RobustBand band;
    double value;
    double spreads;
  };
  const Case cases[] = {
      {range, -15.0, 2.0},  {range, 39.5, 2.0}, {range, 10.0, 0.0}, {range, 0.0, 0.0},
      {point, 100.0, 97.0}, {point, 1.0, 2.0},  {point, 3.0, 0.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(spreads_beyond(c.band, c.value), c.spreads) << c.value;
  EXPECT_TRUE(std::isnan(spreads_beyond(range, kNaN)));
  EXPECT_TRUE(std::isnan(spreads_beyond(flat, 4.0)));  // 0 / 0, as the scores read it
}

}  // namespace
}  // namespace pellar::core::datasets
