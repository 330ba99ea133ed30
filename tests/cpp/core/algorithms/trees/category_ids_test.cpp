#include "core/algorithms/trees/category_ids.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/algorithms/drift_bins.hpp"

#include "tree_column_fixtures.hpp"

namespace pellar::core::algorithms::trees {
namespace {

using fixtures::coded_column;
using fixtures::kNaN;
using fixtures::values_column;

using Ids = std::vector<std::int32_t>;

TEST(CategoryIds, KeysByFirstRowListPresentKeysOnceInRowOrder) {
  EXPECT_EQ(keys_by_first_row(values_column({3.0, kNaN, 1.0, 3.0, 2.0, 1.0})), (std::vector<double>{3.0, 1.0, 2.0}));
  EXPECT_EQ(keys_by_first_row(coded_column({2, -1, 0, 2}, 3)), (std::vector<double>{2.0, 0.0}));
  EXPECT_TRUE(keys_by_first_row(values_column({kNaN})).empty());
}

TEST(CategoryIds, FirstAppearanceCodesNumberMissingValuesAsOneMore) {
  // As pandas.factorize(values, use_na_sentinel=False): codes [0, 0, 1, 2, 1] for
  // [0.0, -0.0, nan, 1.0, nan], and 3 codes.
  struct Case {
    TreeColumn column;
    std::vector<std::int64_t> codes;
    std::int64_t count;
  };
  const Case cases[] = {
      {values_column({0.0, -0.0, kNaN, 1.0, kNaN}), {0, 0, 1, 2, 1}, 3},
      {coded_column({2, -1, 0, 2, -1}, 3), {0, 1, 2, 0, 1}, 3},
      {values_column({5.0, 5.0}), {0, 0}, 1},
      {values_column({}), {}, 0},
  };
  for (const Case& c : cases) {
    const FirstAppearanceCodes got = first_appearance_codes(c.column);
    EXPECT_EQ(got.codes, c.codes);
    EXPECT_EQ(got.count, c.count);
  }
}

TEST(CategoryIds, SharedIdsFollowTheBaseThenTheComparisonsOwnValues) {
  // The base holds codes 0..2; the comparison's codes 0, 1, 2 read as the base's 2, none
  // and 0: its second value is one the base does not hold.
  const TreeColumn x = coded_column({1, 1, -1, 2, 0}, 3);
  const TreeColumn y = coded_column({0, 1, -1, 2, 1, 0}, 3);
  const std::vector<double> y_keys = keys_by_first_row(y);
  ASSERT_EQ(y_keys, (std::vector<double>{0.0, 1.0, 2.0}));
  const std::vector<double> y_as_x = {2.0, kNaN, 0.0};
  const SharedCategoryIds ids = shared_category_ids(x, y, y_keys, y_as_x);
  EXPECT_EQ(ids.x_ids, (Ids{0, 0, -1, 1, 2}));
  EXPECT_EQ(ids.y_ids, (Ids{1, 3, -1, 2, 3, 1}));
  EXPECT_EQ(ids.categories, 4U);
}

TEST(CategoryIds, SharedIdsOfNumericColumnsMatchEqualValues) {
  const TreeColumn x = values_column({5.0, 7.0, kNaN});
  const TreeColumn y = values_column({7.0, 9.0, 5.0, 9.0});
  const std::vector<double> y_keys = keys_by_first_row(y);
  const SharedCategoryIds ids = shared_category_ids(x, y, y_keys, std::vector<double>{7.0, kNaN, 5.0});
  EXPECT_EQ(ids.x_ids, (Ids{0, 1, -1}));
  EXPECT_EQ(ids.y_ids, (Ids{1, 2, 0, 2}));
  EXPECT_EQ(ids.categories, 3U);
}

// A comparison value the base cannot hold is a category of its own, even where the base
// holds negative numbers.
TEST(CategoryIds, SharedIdsKeepValuesTheBaseCannotHoldApartFromNegativeKeys) {
  const TreeColumn x = values_column({-1.0, 2.0, -2.0});
  const TreeColumn y = coded_column({0, 1, 0, 2}, 3);
  const std::vector<double> y_keys = keys_by_first_row(y);
  ASSERT_EQ(y_keys, (std::vector<double>{0.0, 1.0, 2.0}));
  const SharedCategoryIds ids = shared_category_ids(x, y, y_keys, std::vector<double>{kNaN, -1.0, kNaN});
  EXPECT_EQ(ids.x_ids, (Ids{0, 1, 2}));
  EXPECT_EQ(ids.y_ids, (Ids{3, 0, 3, 4}));
  EXPECT_EQ(ids.categories, 5U);
}

TEST(CategoryIds, BucketIdsAreTheBucketsOfEachValue) {
  const std::vector<double> edges = {0.0, 1.0, 2.0, 4.0};
  const std::vector<double> values = {-1.0, 0.0, 0.5, 1.0, 3.9, 4.0, 4.5, kNaN};
  const Ids ids = bucket_ids(values, edges);
  ASSERT_EQ(ids.size(), values.size());
  for (std::size_t r = 0; r < values.size(); ++r) EXPECT_EQ(ids[r], bucket_of(values[r], edges)) << values[r];
  EXPECT_EQ(ids, (Ids{-1, 0, 0, 1, 2, 2, -1, -1}));
}

TEST(CategoryIds, UsableEdgesAreTwoOrMoreAscendingNumbers) {
  struct Case {
    std::vector<double> edges;
    bool usable;
  };
  const Case cases[] = {
      {{0.0, 1.0}, true}, {{0.0, 0.0, 2.0}, true}, {{1.0}, false},
      {{}, false},        {{2.0, 1.0}, false},     {{0.0, kNaN, 2.0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(usable_edges(c.edges), c.usable);
}

// Two samples of ids whose shares differ are told apart; equal shares are not. The
// p-values are scipy.stats.chi2_contingency's (no continuity correction) on the counts.
TEST(CategoryIds, SharedCategoriesPvalueTestsTheCountsOfTheGivenRows) {
  // x: 18 rows of id 0, 12 of id 1 and a missing one; y: 6 and 24.
  Ids x_ids(18, 0);
  x_ids.insert(x_ids.end(), 12, 1);
  x_ids.push_back(-1);
  Ids y_ids(6, 0);
  y_ids.insert(y_ids.end(), 24, 1);
  std::vector<std::int64_t> x_rows(x_ids.size());
  std::vector<std::int64_t> y_rows(y_ids.size());
  for (std::size_t r = 0; r < x_rows.size(); ++r) x_rows[r] = static_cast<std::int64_t>(r);
  for (std::size_t r = 0; r < y_rows.size(); ++r) y_rows[r] = static_cast<std::int64_t>(r);
  EXPECT_NEAR(shared_categories_pvalue(x_ids, y_ids, 2, x_rows, y_rows), 0.0015654023, 1e-8);
  EXPECT_NEAR(shared_categories_pvalue(x_ids, x_ids, 2, x_rows, x_rows), 1.0, 1e-12);
}

// A segment of a text of one value per row on either side (400 values, the first 100 shared),
// numbered as the tree numbers them: the base's values first, then those only the comparison
// holds. Pooled as neighbours, the base's values filled the first pools and the comparison's
// the last, and every segment of such a column drifted; the rare values are one pool, as the
// plain drift scan pools them. Ordered buckets still pool their neighbours.
TEST(CategoryIds, RareCategoriesOfASegmentArePooledTogetherAndBucketsByNeighbours) {
  Ids x_ids(400);
  Ids y_ids(400);
  for (std::int32_t r = 0; r < 400; ++r) {
    x_ids[static_cast<std::size_t>(r)] = r;
    y_ids[static_cast<std::size_t>(r)] = r < 100 ? r : r + 300;
  }
  std::vector<std::int64_t> rows(400);
  for (std::size_t r = 0; r < rows.size(); ++r) rows[r] = static_cast<std::int64_t>(r);
  EXPECT_EQ(shared_categories_pvalue(x_ids, y_ids, 700, rows, rows), 1.0);
  EXPECT_LT(shared_buckets_pvalue(x_ids, y_ids, 700, rows, rows), 1e-6);
  // Two common values beside the rare ones: the one that moved is found, an unmoved pair is not.
  Ids moved_x = x_ids;
  Ids moved_y = y_ids;
  Ids still_y = y_ids;
  moved_x.insert(moved_x.end(), 300, 700);
  moved_x.insert(moved_x.end(), 300, 701);
  moved_y.insert(moved_y.end(), 200, 700);
  moved_y.insert(moved_y.end(), 400, 701);
  still_y.insert(still_y.end(), 300, 700);
  still_y.insert(still_y.end(), 300, 701);
  std::vector<std::int64_t> more(1000);
  for (std::size_t r = 0; r < more.size(); ++r) more[r] = static_cast<std::int64_t>(r);
  EXPECT_LT(shared_categories_pvalue(moved_x, moved_y, 702, more, more), 1e-6);
  EXPECT_GT(shared_categories_pvalue(moved_x, still_y, 702, more, more), 0.05);
}

TEST(CategoryIds, CategoryCountsCountTheGivenRowsPerIdLeavingMissingOut) {
  const Ids ids = {0, 2, -1, 2, 1, 2};
  EXPECT_EQ(category_counts(std::vector<std::int64_t>{0, 1, 2, 3, 5}, ids, 3), (std::vector<std::int64_t>{1, 0, 3}));
  EXPECT_EQ(category_counts(std::vector<std::int64_t>{}, ids, 2), (std::vector<std::int64_t>{0, 0}));
}

}  // namespace
}  // namespace pellar::core::algorithms::trees
