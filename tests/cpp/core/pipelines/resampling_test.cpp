#include "core/pipelines/resampling.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pellar::core::pipelines
