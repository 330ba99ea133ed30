#include "core/algorithms/concept_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/algorithms/concept_classes.hpp"

namespace pellar::core::algorithms {
namespace {

TEST(ConceptTables, SharesAreTargetClassesWithinEachFeatureClass) {
  // Feature class 0: targets 0, 0, 1; class 1: target 1; class 2: no row.
  const std::vector<std::int64_t> targets{0, 0, 1, 1};
  const std::vector<std::int64_t> features{0, 0, 0, 1};
  const ConceptTable table = concept_table(targets, features, 2, 3);
  ASSERT_EQ(table.shares.size(), 6u);
  EXPECT_DOUBLE_EQ(table.shares[0], 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(table.shares[3], 1.0 / 3.0);
  EXPECT_EQ(table.column(1), (std::vector<double>{0.0, 1.0}));
  EXPECT_TRUE(table.known(0));
  EXPECT_TRUE(table.known(1));
  EXPECT_FALSE(table.known(2));
  EXPECT_TRUE(std::isnan(table.column(2)[0]));
  // Each column of a known class sums to one.
  for (std::size_t f = 0; f < 2; ++f) {
    const std::vector<double> shares = table.column(f);
    EXPECT_DOUBLE_EQ(shares[0] + shares[1], 1.0) << f;
  }
}

TEST(ConceptTables, BinIdsNumberTheBinsThatCountAsClasses) {
  struct Case {
    const char* name;
    std::vector<double> values;
    std::vector<double> edges;
    std::int64_t bins;
    std::vector<std::int64_t> ids;
    std::size_t classes;
  };
  const Case cases[] = {
      // Bins 1..3 are classes 0..2, whether rows fall in them or not.
      {"every value in a bin", {0.0, 1.5, 9.0}, {0.0, 1.0, 2.0}, 3, {0, 1, 2}, 3},
      {"bins without rows still count", {0.5, 0.7}, {0.0, 1.0, 2.0}, 3, {0, 0}, 3},
      // A value below the first edge is bin 0, a class of its own before the others.
      {"below the first edge", {-1.0, 1.0}, {0.0, 1.0, 2.0}, 3, {0, 2}, 4},
      {"no edges", {3.0, 4.0}, {}, 2, {0, 0}, 3},
      {"no bins", {3.0}, {}, 0, {0}, 1},
  };
  for (const Case& c : cases) {
    const BinnedClasses binned = concept_bin_ids(c.values, c.edges, c.bins);
    EXPECT_EQ(binned.ids, c.ids) << c.name;
    EXPECT_EQ(binned.classes, c.classes) << c.name;
  }
}

}  // namespace
}  // namespace pellar::core::algorithms
