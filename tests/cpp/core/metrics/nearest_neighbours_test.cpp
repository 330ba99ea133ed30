/*
 * Checks the nearest-row search against a plain comparison of all pairs of rows, then the
 * standardising of columns and the refusal of unusable input. Values are stored row by row in one
 * flat vector, and a result holds k row numbers for row 0, then k for row 1, and so on. Where
 * distances tie, the search may choose other rows than the comparison does, so those cases compare
 * distances instead of row numbers.
 */
#include "core/metrics/nearest_neighbours.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "common/errors.hpp"

namespace pellar::core::metrics {
namespace {

// Every row's k nearest rows by comparing it with all rows, equal distances by row number.
std::vector<std::int64_t> compared_with_all(const std::vector<double>& values, std::size_t rows, std::size_t columns,
                                            std::size_t k) {
  std::vector<std::int64_t> out;
  for (std::size_t r = 0; r < rows; ++r) {
    std::vector<std::pair<double, std::size_t>> all;
    // The row itself is not skipped: at distance 0 it takes one of its own k places, unless enough
    // equal rows with lower numbers come first.
    for (std::size_t o = 0; o < rows; ++o) {
      double sum = 0.0;
      for (std::size_t c = 0; c < columns; ++c) {
        const double gap = values[r * columns + c] - values[o * columns + c];
        // The root is left out, since squared distances give the same order.
        sum += gap * gap;
      }
      all.emplace_back(sum, o);
    }
    // Pairs sort by distance first and then by row number, which settles ties in favour of the
    // lower row.
    std::sort(all.begin(), all.end());
    // Needs k to be at most the number of rows, or the index would run past the end.
    for (std::size_t j = 0; j < k; ++j) out.push_back(static_cast<std::int64_t>(all[j].second));
  }
  return out;
}

struct Case {
  const char* name;
  std::size_t rows;
  std::size_t columns;
  int levels;  // 0: continuous values; else whole numbers below it (many equal distances)
};

TEST(NearestNeighbours, TheTreeFindsWhatComparingWithEveryRowFinds) {
  const Case cases[] = {{"continuous", 700, 4, 0},
                        {"one column", 300, 1, 0},
                        {"whole numbers", 600, 3, 4},
                        {"one repeated row", 50, 2, 1},
                        {"wide", 400, 12, 0},
                        {"many columns (compared in blocks)", 1500, 60, 0},
                        {"many whole-number columns (compared in blocks)", 700, 40, 3}};
  // One generator runs through all cases, so a case added or resized in the middle changes the
  // data of those after it.
  std::mt19937_64 random(7);
  for (const Case& c : cases) {
    std::vector<double> values(c.rows * c.columns);
    std::normal_distribution<double> normal(0.0, 1.0);
    // The distribution needs its upper bound to be no lower than 0, hence the clamp for levels 0.
    // With 4 levels it draws 0 to 3, with 1 level only zeros.
    std::uniform_int_distribution<int> level(0, std::max(c.levels - 1, 0));
    for (double& v : values) v = c.levels == 0 ? normal(random) : static_cast<double>(level(random));
    const std::vector<std::int64_t> found = nearest_rows(values, c.rows, c.columns, 10);
    const std::vector<std::int64_t> expected = compared_with_all(values, c.rows, c.columns, 10);
    if (c.levels == 0) {
      EXPECT_EQ(found, expected) << c.name;
      continue;
    }
    // Among equally distant rows the tree may keep others: the distances are the same.
    auto distances = [&](const std::vector<std::int64_t>& lists) {
      std::vector<double> out;
      for (std::size_t i = 0; i < lists.size(); ++i) {
        // Ten entries belong to each row: entry 23 is a neighbour of row 2.
        const std::size_t r = i / 10;
        const auto o = static_cast<std::size_t>(lists[i]);
        double sum = 0.0;
        for (std::size_t col = 0; col < c.columns; ++col) {
          const double gap = values[r * c.columns + col] - values[o * c.columns + col];
          sum += gap * gap;
        }
        out.push_back(sum);
      }
      return out;
    };
    // Sums of squared whole numbers are exact in a double, so they can be compared without a
    // tolerance.
    EXPECT_EQ(distances(found), distances(expected)) << c.name;
  }
}

TEST(NearestNeighbours, ColumnsAreStandardisedWithThePopulationDeviationAndConstantsOnlyCentred) {
  // Column 0: 1, 2, 3, 4 (mean 2.5, deviation sqrt(1.25)); column 1 constant 7.
  std::vector<double> values{1, 7, 2, 7, 3, 7, 4, 7};
  standardise_columns(values, 4, 2);
  // The squared gaps 2.25, 0.25, 0.25 and 2.25 add up to 5, divided by all 4 rows and not by 3.
  const double deviation = std::sqrt(1.25);
  const double expected[] = {-1.5 / deviation, 0, -0.5 / deviation, 0, 0.5 / deviation, 0, 1.5 / deviation, 0};
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_DOUBLE_EQ(values[i], expected[i]) << i;
}

TEST(NearestNeighbours, FewerRowsThanNeighboursOrAShapeThatDoesNotFitAreRefused) {
  std::vector<double> values(9, 1.0);
  // The shape fits here, so the refusal comes from asking for 10 neighbours among 9 rows. The next
  // two ask for few enough, but 4 x 2 and 3 x 2 do not make 9 values.
  EXPECT_THROW(nearest_rows(values, 9, 1, 10), common::InvalidArgument);
  EXPECT_THROW(nearest_rows(values, 4, 2, 2), common::InvalidArgument);
  EXPECT_THROW(standardised_nearest_rows(values, 3, 2, 2), common::InvalidArgument);
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    // 20 values fit 10 rows of 2, and there are as many rows as neighbours, which leaves the value
    // that is not finite as the reason to refuse.
    std::vector<double> gapped(20, 1.0);
    gapped[7] = bad;
    EXPECT_THROW(standardised_nearest_rows(gapped, 10, 2, 10), common::InvalidArgument);
  }
}

}  // namespace
}  // namespace pellar::core::metrics
