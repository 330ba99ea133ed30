/*
 * Checks the search for sets of columns whose distinct counts multiply to about the number of
 * rows. A plain enumeration of every set serves as the reference, and the faster search must
 * return the same hits in the same order. Edge cases cover empty tables, a depth of zero and the
 * similarity measure itself.
 */
#include "core/pipelines/fingerprint/table_relations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace pellar::core::pipelines::fingerprint {
namespace {

// Every set of up to `depth` positions in itertools order, tested without cutting prefixes.
std::vector<RelationHit> brute_force(const std::vector<double>& counts, double rows, double margin, std::size_t depth) {
  std::vector<RelationHit> hits;
  std::vector<std::size_t> chosen;
  for (std::size_t size = 1; size <= std::min(depth, counts.size()); ++size) {
    std::vector<std::size_t> index(size);
    for (std::size_t i = 0; i < size; ++i) index[i] = i;
    while (true) {
      double product = 1.0;
      for (std::size_t i : index) product *= counts[i];
      if (is_similar(product, rows, margin)) hits.push_back({index, product});
      // Finds the rightmost position that can still move. With 4 counts and sets of 2, {0, 3} has
      // its last index at the end, so the first moves to 1 and the tail restarts behind it: {1,
      // 2}.
      std::size_t i = size;
      while (i > 0 && index[i - 1] == counts.size() - size + i - 1) --i;
      if (i == 0) break;
      ++index[i - 1];
      for (std::size_t j = i; j < size; ++j) index[j] = index[j - 1] + 1;
    }
  }
  return hits;
}

TEST(TableRelations, CuttingPrefixesKeepsEveryHitInOrder) {
  // Repeated counts matter because hits are sets of positions: the two 3s are different columns.
  // Up to depth 4 there are 793 sets to test.
  const std::vector<double> counts = {3, 1, 4, 10, 2, 7, 1, 5, 6, 2, 9, 3};
  for (double rows : {12.0, 60.0, 1.0, 420.0}) {
    for (double margin : {0.99, 0.75, 0.0}) {
      const auto expected = brute_force(counts, rows, margin, 4);
      const auto found = table_relations(counts, rows, margin, 4);
      ASSERT_EQ(found.size(), expected.size()) << rows << " " << margin;
      for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].columns, expected[i].columns);
        EXPECT_EQ(found[i].product, expected[i].product);
      }
    }
  }
}

TEST(TableRelations, EmptyTablesMatchEverySetAndDepthZeroNothing) {
  // Three columns have 3 + 3 + 1 = 7 nonempty sets, and a depth beyond the column count adds none.
  // They match although the similarity of 0 and 0 is NaN, as checked below.
  EXPECT_EQ(table_relations(std::vector<double>{0, 0, 0}, 0.0, 0.99, 4).size(), 7u);
  EXPECT_TRUE(table_relations(std::vector<double>{3, 4}, 12.0, 0.99, 0).empty());
  EXPECT_TRUE(std::isnan(similarity(0.0, 0.0)));
  EXPECT_EQ(similarity(100.0, 110.0), 1.0 - 10.0 / 100.0);
  EXPECT_EQ(grouping_text({"b", "a", "c"}), "a, b, c");
}

}  // namespace
}  // namespace pellar::core::pipelines::fingerprint
