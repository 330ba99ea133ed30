#include "core/algorithms/eda/eda_summary_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace pellar::core::algorithms::eda {
namespace {

TEST(EdaSummaryPlan, FindingsRejectAtTheLevelOfTheirChosenSplitBestFirst) {
  // Level 0.01: a segment chosen among 10 candidates needs p < 0.001.
  const std::vector<SummarySegment> segments = {{0.2, 0.0005, 10}, {0.5, 0.0005, 1}, {0.9, 0.002, 10},
                                                {0.5, 0.009, 1},   {0.7, 0.01, 1},   {0.1, 0.0, 1}};
  EXPECT_EQ(beyond_chance(segments, 0.01), (std::vector<std::size_t>{1, 3, 0, 5}));
  EXPECT_TRUE(beyond_chance({}, 0.05).empty());
}

TEST(EdaSummaryPlan, SubsetPairsFollowTheScanFromTheLargestSegment) {
  const RowMask all = RowMask::all(8);
  const RowMask low = RowMask::from_positions(8, {0, 1, 2, 3});
  const RowMask lower = RowMask::from_positions(8, {0, 1});
  const RowMask odd = RowMask::from_positions(8, {1, 3, 5, 7});
  const std::vector<const RowMask*> segments = {&lower, &odd, &all, &low};
  const SubsetPairs compared = subset_pairs(segments);
  EXPECT_EQ(compared.scan, (std::vector<std::size_t>{2, 1, 3, 0}));  // ties in order
  const std::vector<std::pair<std::size_t, std::size_t>> expected = {{2, 1}, {2, 3}, {2, 0}, {3, 0}};
  EXPECT_EQ(compared.pairs, expected);
  EXPECT_FALSE(compared.empty_segment);
  EXPECT_TRUE(is_mask_subset(all, odd));
  EXPECT_FALSE(is_mask_subset(odd, low));

  const RowMask none = RowMask::from_positions(8, {});
  const std::vector<const RowMask*> with_empty = {&low, &none};
  const SubsetPairs empty = subset_pairs(with_empty);
  EXPECT_TRUE(empty.empty_segment);  // the empty segment is inside every other
  EXPECT_EQ(empty.pairs.size(), 1U);
}

TEST(EdaSummaryPlan, MergeDropsInnerSegmentsNoDifferentFromTheirContainer) {
  SubsetPairs compared;
  compared.pairs = {{2, 1}, {2, 3}, {2, 0}, {3, 0}};
  const double nan = std::nan("");
  struct Case {
    std::vector<double> pvalues;
    std::vector<std::size_t> kept;
  };
  const Case cases[] = {
      {{0.01, 0.01, 0.01, 0.01}, {0, 1, 2, 3}}, {{0.5, 0.01, 0.01, 0.01}, {0, 2, 3}},
      {{0.01, 0.01, 0.01, 0.2}, {1, 2, 3}},      // one container finding it no different suffices
      {{0.01, 0.01, 0.2, nan}, {1, 2, 3}},       // a pair left undecided merges nothing
      {{0.05, 0.01, 0.01, 0.01}, {0, 1, 2, 3}},  // at the threshold is no merge
  };
  const std::vector<double> levels(4, 0.05);
  for (const Case& c : cases) EXPECT_EQ(kept_after_merge(4, compared, c.pvalues, levels), c.kept);
  // Each pair at its own level: the inner segment of a pair merges above that pair's level.
  const std::vector<double> own_levels = {0.001, 0.05, 0.05, 0.05};
  EXPECT_EQ(kept_after_merge(4, compared, std::vector<double>{0.01, 0.01, 0.01, 0.01}, own_levels),
            (std::vector<std::size_t>{0, 2, 3}));
}

TEST(EdaSummaryPlan, AnInnerSegmentStaysApartOnlyBeyondItsSelectionBelowTheContainer) {
  struct Case {
    std::int64_t outer_among, inner_among;
    double level;
  };
  // The level over the candidates chosen among between the two segments, at least one.
  const Case cases[] = {{1, 1, 0.05}, {1, 100, 0.0005}, {10, 1000, 0.0005}, {100, 10, 0.05}, {0, 0, 0.05}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(merge_level({0.0, 0.0, c.outer_among}, {0.0, 0.0, c.inner_among}, 0.05), c.level)
        << c.outer_among << " " << c.inner_among;
  }
}

}  // namespace
}  // namespace pellar::core::algorithms::eda
