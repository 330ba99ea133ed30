#include "core/pipelines/resampling.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pellar::core::pipelines {
namespace {

TEST(ResampleTargets, InterpolatesBetweenTheGroupsAndTruncates) {
  struct Case {
    double ratio;
    std::int64_t positive, negative;
  };
  // 10/30 positive and 40/20 negative rows.
  const Case cases[] = {{1.0, 30, 40}, {0.5, 20, 30}, {0.0, 10, 20}, {2.0, 50, 60}, {0.33, 16, 26}};
  for (const Case& c : cases) {
    const ResampleTargets targets = resample_targets({10, 30, 40, 20}, c.ratio);
    EXPECT_EQ(targets.positive, c.positive) << c.ratio;
    EXPECT_EQ(targets.negative, c.negative) << c.ratio;
  }
}

TEST(ResampleTargets, AnEmptyCellOrANonPositiveTargetKeepsTheOutcome) {
  EXPECT_EQ(resample_targets({10, 0, 40, 20}, 1.0).positive, 0);
  EXPECT_EQ(resample_targets({10, 0, 40, 20}, 1.0).negative, 40);
  EXPECT_EQ(resample_targets({10, 30, 40, 20}, -5.0).positive, 0);
}

TEST(CellRows, CrossesEachOutcomeWithEachGroup) {
  using Rows = std::vector<std::int64_t>;
  // Rows 0..7: positive 0 2 4 6; privileged 0 1 2 3; unprivileged 4 5 6 7, and row 3 in both groups.
  const Rows positive = {0, 2, 4, 6}, negative = {1, 3, 5, 7};
  const Rows privileged = {0, 1, 2, 3}, unprivileged = {3, 4, 5, 6, 7};
  const auto cells = cell_rows(positive, negative, privileged, unprivileged);
  EXPECT_EQ(cells[kUnprivilegedPositive], (Rows{4, 6}));
  EXPECT_EQ(cells[kPrivilegedPositive], (Rows{0, 2}));
  EXPECT_EQ(cells[kUnprivilegedNegative], (Rows{3, 5, 7}));
  EXPECT_EQ(cells[kPrivilegedNegative], (Rows{1, 3}));
  // A row with neither outcome, or in neither group, is in no cell.
  const auto none = cell_rows(Rows{}, Rows{2}, Rows{1}, Rows{0});
  for (const Rows& cell : none) EXPECT_TRUE(cell.empty());
}

}  // namespace
}  // namespace pellar::core::pipelines
