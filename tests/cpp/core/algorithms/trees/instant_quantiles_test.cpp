/*
 * Checks quantiles of instants held as 64-bit nanosecond counts. The work takes two steps:
 * quantile_ranks names the sorted positions the fractions need, the caller fetches the instants
 * there, and instant_quantiles interpolates between them. Both steps must get the same count and
 * fractions, and the second needs one instant per rank.
 */
#include "core/algorithms/trees/instant_quantiles.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pellar::core::algorithms::trees {
namespace {

// The instants at the ranks the quantiles read, picked from all of them ascending.
std::vector<std::int64_t> at_ranks(const std::vector<std::int64_t>& sorted, const std::vector<std::int64_t>& ranks) {
  std::vector<std::int64_t> out;
  for (std::int64_t rank : ranks) out.push_back(sorted[static_cast<std::size_t>(rank)]);
  return out;
}

TEST(InstantQuantiles, InterpolateAsPandasDoesForDateTimes) {
  // Expected values are pandas' `Series.quantile` of the same date-times (`Timestamp.value`).
  struct Case {
    std::vector<std::int64_t> sorted;
    std::vector<double> fractions;
    std::vector<std::int64_t> expected;
  };
  // In the second case, 0.1 of three instants is position 0.2, so 1 + 0.2 * 259200000000004 =
  // 51840000000001.8, expected as 51840000000001: the part below a nanosecond is dropped.
  const std::vector<Case> cases = {
      {{-172799999999993, 1577836800000000000, 1577923200000000000, 1583402400000000000, 1625097600000000000},
       {0.15, 0.3, 0.45, 0.6, 0.75, 0.9},
       {946632960000000000, 1577854080000000000, 1577905920000000000, 1580114880000000000, 1583402400000000000,
        1608419520000000000}},
      {{1, 259200000000005, 604800000000000}, {0.1, 0.5, 0.99}, {51840000000001, 259200000000005, 597888000000000}},
      {{1625097600000000000}, {0.25, 0.5}, {1625097600000000000, 1625097600000000000}},
  };
  for (const Case& c : cases) {
    const auto present = static_cast<std::int64_t>(c.sorted.size());
    const std::vector<std::int64_t> ranks = quantile_ranks(present, c.fractions);
    EXPECT_EQ(instant_quantiles(present, c.fractions, ranks, at_ranks(c.sorted, ranks)), c.expected);
  }
}

TEST(InstantQuantiles, ReadOnlyTheRanksBesideEachFraction) {
  // A position is fraction * (count - 1): here 0.6, 1.2 and 3.6, whose neighbours on both sides
  // merge into five distinct ascending ranks.
  EXPECT_EQ(quantile_ranks(5, std::vector<double>{0.15, 0.3, 0.9}), (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  // Position 50 is exact, yet the rank above it is listed too; a single instant has no rank above,
  // so 0 stands alone.
  EXPECT_EQ(quantile_ranks(101, std::vector<double>{0.5}), (std::vector<std::int64_t>{50, 51}));
  EXPECT_EQ(quantile_ranks(1, std::vector<double>{0.5}), (std::vector<std::int64_t>{0}));
  EXPECT_TRUE(quantile_ranks(0, std::vector<double>{0.5}).empty());
  // Instants that do not match the ranks give no quantiles.
  EXPECT_TRUE(
      instant_quantiles(5, std::vector<double>{0.5}, std::vector<std::int64_t>{2, 3}, std::vector<std::int64_t>{7})
          .empty());
}

}  // namespace
}  // namespace pellar::core::algorithms::trees
