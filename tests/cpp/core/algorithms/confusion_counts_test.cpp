#include "core/algorithms/confusion_counts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace pellar::core::algorithms {
namespace {

using namespace row_flag;

TEST(ConfusionCounts, RatesAreTheCountRatiosAndNaNWithoutADenominator) {
  // Labels 1 1 0 0 1, predictions 1 0 0 1 1 (positive outcome 1, negative 0).
  const std::vector<std::uint8_t> rows = {kHit | kPositiveLabel | kPositivePrediction, kPositiveLabel,
                                          kHit | kNegativeLabel, kNegativeLabel | kPositivePrediction,
                                          kHit | kPositiveLabel | kPositivePrediction};
  ConfusionCounts counts;
  for (std::uint8_t flags : rows) counts.add(flags);
  EXPECT_DOUBLE_EQ(counted_rate(CountedRate::kAccuracy, counts), 3.0 / 5.0);
  EXPECT_DOUBLE_EQ(counted_rate(CountedRate::kTruePositiveRate, counts), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(counted_rate(CountedRate::kTrueNegativeRate, counts), 1.0 / 2.0);
  EXPECT_DOUBLE_EQ(counted_rate(CountedRate::kSelectionRate, counts), 3.0 / 5.0);

  ConfusionCounts negatives_only;
  negatives_only.add(kHit | kNegativeLabel);
  EXPECT_TRUE(std::isnan(counted_rate(CountedRate::kTruePositiveRate, negatives_only)));
  EXPECT_DOUBLE_EQ(counted_rate(CountedRate::kTrueNegativeRate, negatives_only), 1.0);
  const ConfusionCounts none;
  for (CountedRate rate : {CountedRate::kAccuracy, CountedRate::kTruePositiveRate, CountedRate::kTrueNegativeRate,
                           CountedRate::kSelectionRate}) {
    EXPECT_TRUE(std::isnan(counted_rate(rate, none)));
  }
}

TEST(ConfusionCounts, GroupDifferencesAndRemaindersFollowTheRows) {
  // Rows 0-1 privileged and selected, row 2 privileged and not, rows 3-4 unprivileged, one selected;
  // row 5 in neither group.
  const std::vector<std::uint8_t> flags = {kPrivileged | kPositivePrediction,
                                           kPrivileged | kPositivePrediction,
                                           kPrivileged,
                                           kUnprivileged | kPositivePrediction,
                                           kUnprivileged,
                                           kPositivePrediction};
  GroupedConfusion all;
  const std::vector<std::int64_t> every = {0, 1, 2, 3, 4, 5};
  all.add_rows(every, flags);
  EXPECT_DOUBLE_EQ(grouped_rate(CountedRate::kSelectionRate, false, all), 4.0 / 6.0);
  EXPECT_DOUBLE_EQ(grouped_rate(CountedRate::kSelectionRate, true, all), 2.0 / 3.0 - 1.0 / 2.0);

  GroupedConfusion left;
  const std::vector<std::int64_t> first = {0, 3, 5};
  left.add_rows(first, flags);
  const GroupedConfusion right = all - left;
  EXPECT_EQ(right.all.rows, 3);
  EXPECT_DOUBLE_EQ(grouped_rate(CountedRate::kSelectionRate, true, right), 1.0 / 2.0 - 0.0);
  // A side without unprivileged rows has no difference.
  GroupedConfusion privileged_only;
  const std::vector<std::int64_t> some = {0, 2};
  privileged_only.add_rows(some, flags);
  EXPECT_TRUE(std::isnan(grouped_rate(CountedRate::kSelectionRate, true, privileged_only)));
}

// Rows of the given flags, `count` times each.
void add_times(GroupedConfusion& counts, std::uint8_t flags, int count) {
  for (int i = 0; i < count; ++i) counts.add(flags);
}

TEST(ConfusionCounts, ASegmentsRateIsTestedAgainstTheOtherGroupOrTheRowsOutside) {
  // True positive rates: privileged 30 of 50 positives, unprivileged 15 of 50 (scipy's
  // chi2_contingency([[30, 20], [15, 35]], correction=False) gives 0.0025688315270227164).
  GroupedConfusion segment;
  add_times(segment, kPrivileged | kPositiveLabel | kHit | kPositivePrediction, 30);
  add_times(segment, kPrivileged | kPositiveLabel, 20);
  add_times(segment, kUnprivileged | kPositiveLabel | kHit | kPositivePrediction, 15);
  add_times(segment, kUnprivileged | kPositiveLabel, 35);
  // Negative labels do not enter a true positive rate.
  add_times(segment, kUnprivileged | kNegativeLabel, 40);
  EXPECT_NEAR(segment_rate_pvalue(CountedRate::kTruePositiveRate, true, segment, segment), 0.0025688315270227164,
              1e-12);

  // Accuracy: the segment's 60 hits of 100 rows against 300 of 900 outside it
  // (chi2_contingency([[60, 40], [300, 600]], correction=False): 1.3608022911357298e-07).
  GroupedConfusion inside;
  add_times(inside, kHit, 60);
  add_times(inside, 0, 40);
  GroupedConfusion all = inside;
  add_times(all, kHit, 300);
  add_times(all, 0, 600);
  EXPECT_NEAR(segment_rate_pvalue(CountedRate::kAccuracy, false, inside, all), 1.3608022911357298e-07, 1e-15);

  // No evidence: a segment without unprivileged rows, a segment that is all the rows, and
  // groups too small to tell apart.
  GroupedConfusion one_group;
  add_times(one_group, kPrivileged | kPositiveLabel | kHit | kPositivePrediction, 80);
  add_times(one_group, kPrivileged | kPositiveLabel, 20);
  EXPECT_EQ(segment_rate_pvalue(CountedRate::kTruePositiveRate, true, one_group, one_group), 1.0);
  EXPECT_EQ(segment_rate_pvalue(CountedRate::kAccuracy, false, all, all), 1.0);
  GroupedConfusion few;
  add_times(few, kPrivileged | kPositivePrediction, 3);
  add_times(few, kUnprivileged, 3);
  EXPECT_EQ(segment_rate_pvalue(CountedRate::kSelectionRate, true, few, few), 1.0);
}

}  // namespace
}  // namespace pellar::core::algorithms
