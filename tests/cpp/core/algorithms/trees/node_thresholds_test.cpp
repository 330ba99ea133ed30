/*
 * Checks how a node's values become candidate thresholds, and how values are gathered for a list
 * of rows. Missing values are left out of the quantiles but still count when deciding whether the
 * node can split at all.
 */
#include "core/algorithms/trees/node_thresholds.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "tree_column_fixtures.hpp"

namespace pellar::core::algorithms::trees {
namespace {

using fixtures::kNaN;

using Values = std::vector<double>;

// Expected thresholds are NumPy's linear quantiles of the present values, made distinct.
TEST(NodeThresholds, ThresholdsAreTheDistinctQuantilesOfThePresentValues) {
  struct Case {
    Values values;
    Values fractions;
    bool splits;
    Values thresholds;
  };
  // With 1, 1, 1, 5 the fraction 0.75 is position 2.25, giving 1 + 0.25 * 4 = 2, while 0.25 and
  // 0.5 both give 1 and merge. Thresholds come out ascending even when the fractions do not.
  const Case cases[] = {
      {{4.0, 1.0, 3.0, 2.0}, {0.25, 0.5, 0.75}, true, {1.75, 2.5, 3.25}},
      {{1.0, 1.0, 1.0, 5.0}, {0.25, 0.5, 0.75}, true, {1.0, 2.0}},
      {{5.0, kNaN, 1.0}, {0.5, 0.0}, true, {1.0, 3.0}},
      // One distinct value and a missing one still split.
      {{3.0, kNaN}, {0.5}, true, {3.0}},
      {{2.0, 2.0, 2.0}, {0.5}, false, {}},
      {{kNaN, kNaN}, {0.5}, false, {}},
      {{}, {0.5}, false, {}},
  };
  for (const Case& c : cases) {
    const NodeThresholds found = node_thresholds(c.values, c.fractions);
    EXPECT_EQ(found.splits, c.splits);
    EXPECT_EQ(found.thresholds, c.thresholds);
  }
}

TEST(NodeThresholds, ValuesAtReadTheGivenRows) {
  const Values values = {10.0, 11.0, kNaN, 13.0};
  // The result follows the order of the rows asked for, not the order of the column.
  const Values picked = values_at(values, std::vector<std::int64_t>{0, 3, 1});
  EXPECT_EQ(picked, (Values{10.0, 13.0, 11.0}));
  EXPECT_TRUE(values_at(values, std::vector<std::int64_t>{}).empty());
}

}  // namespace
}  // namespace pellar::core::algorithms::trees
