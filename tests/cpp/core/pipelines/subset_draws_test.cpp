#include "core/pipelines/subset_draws.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace pellar::core::pipelines {
namespace {

TEST(SubsetDraws, DrawsSubsetsAsLongAsTheShorterSample) {
  struct Case {
    std::int64_t parent, other, samples;
    std::int64_t entries, shorter, longer;
    bool refused;
  };
  const Case cases[] = {
      {10, 4, 1000, 1000, 4, 10, false},  // the usual case: a longer parent
      {5, 5, 3, 3, 5, 5, false},          // equal lengths draw the whole parent
      {4, 10, 1000, 1000, 4, 10, true},   // the other sample is the longer one
      {4, 10, 0, 0, 4, 10, false},        // nothing to draw: nothing refused
      {4, 10, -3, 0, 4, 10, false},       // a negative count draws none
      {0, 0, 2, 2, 0, 0, false},
  };
  for (const Case& c : cases) {
    const SubsetDrawPlan plan = plan_subset_draws(c.parent, c.other, c.samples);
    EXPECT_EQ(plan.entries, c.entries) << c.parent << " " << c.other << " " << c.samples;
    EXPECT_EQ(plan.shorter, c.shorter);
    EXPECT_EQ(plan.longer, c.longer);
    EXPECT_EQ(plan.refusal.has_value(), c.refused) << c.parent << " " << c.other << " " << c.samples;
  }
}

TEST(SubsetDraws, TheRefusalReadsAsNumPysIndexError) {
  EXPECT_EQ(*plan_subset_draws(4, 10, 1).refusal,
            "boolean index did not match indexed array along dimension 0; dimension is 4 but corresponding boolean "
            "dimension is 10");
}

}  // namespace
}  // namespace pellar::core::pipelines
