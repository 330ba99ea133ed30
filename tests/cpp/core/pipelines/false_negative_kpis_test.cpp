/*
 * Checks how false negatives are counted for a group and turned into a comparison of two groups.
 * Three parallel byte masks, one entry per row, reduce to a pair of counts: positives and false
 * negatives. Two such pairs, privileged first, then give the percentages, their gap and the gain.
 */
#include "core/pipelines/false_negative_kpis.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/errors.hpp"

namespace pellar::core::pipelines {
namespace {

using Mask = std::vector<std::uint8_t>;

TEST(FalseNegativeKpis, CountsOnlyTheGroupsPositiveRows) {
  const Mask member = {1, 1, 1, 0, 1, 0};
  const Mask positive = {1, 1, 0, 1, 1, 0};
  const Mask predicted_negative = {1, 0, 1, 1, 2, 1};  // any nonzero byte is true
  // Rows 0, 1 and 4 are members and positive. Of these, rows 0 and 4 are predicted negative, row 4
  // through the byte 2. Row 3 is positive too, but not a member.
  const GroupOutcomes outcomes = count_group_outcomes(member, positive, predicted_negative);
  EXPECT_EQ(outcomes.positives, 3);
  EXPECT_EQ(outcomes.false_negatives, 2);
}

TEST(FalseNegativeKpis, MasksOfDifferentLengthsAreRefused) {
  EXPECT_THROW(count_group_outcomes(Mask{1, 0}, Mask{1}, Mask{1, 0}), common::InvalidArgument);
}

struct SummaryCase {
  const char* what;
  GroupOutcomes privileged, unprivileged;
  double fn_privileged, fn_unprivileged, difference, mislabeled, gain;
  bool privileged_empty, unprivileged_empty;
};

TEST(FalseNegativeKpis, SummaryFollowsTheGapBeforeItIsClamped) {
  // 75% against 25% is a gap of -50, which becomes 0 and takes mislabeled and gain with it.
  // Without privileged positives that rate is 0, so the gap is 25: 1 * 25 / 100 = 0.25 mislabeled,
  // which is 6.25% of 4.
  const SummaryCase cases[] = {
      // 10% against 50%: a gap of 40 points, 5 * 40 / 100 = 2 mislabeled, 2 of 10 positives.
      {"unprivileged worse", {10, 1}, {10, 5}, 10.0, 50.0, 40.0, 2.0, 20.0, false, false},
      {"privileged worse", {4, 3}, {8, 2}, 75.0, 25.0, 0.0, 0.0, 0.0, false, false},
      {"no privileged positives", {0, 0}, {4, 1}, 0.0, 25.0, 25.0, 0.25, 6.25, true, false},
      {"no unprivileged positives", {5, 1}, {0, 0}, 20.0, 0.0, 0.0, 0.0, 0.0, false, true},
      {"nothing positive", {0, 0}, {0, 0}, 0.0, 0.0, 0.0, 0.0, 0.0, true, true},
  };
  for (const SummaryCase& c : cases) {
    SCOPED_TRACE(c.what);
    const FalseNegativeSummary summary = false_negative_summary(c.privileged, c.unprivileged);
    EXPECT_DOUBLE_EQ(summary.fn_privileged, c.fn_privileged);
    EXPECT_DOUBLE_EQ(summary.fn_unprivileged, c.fn_unprivileged);
    EXPECT_DOUBLE_EQ(summary.difference, c.difference);
    EXPECT_DOUBLE_EQ(summary.mislabeled, c.mislabeled);
    EXPECT_DOUBLE_EQ(summary.gain, c.gain);
    EXPECT_EQ(summary.privileged_without_positives, c.privileged_empty);
    EXPECT_EQ(summary.unprivileged_without_positives, c.unprivileged_empty);
  }
}

}  // namespace
}  // namespace pellar::core::pipelines
