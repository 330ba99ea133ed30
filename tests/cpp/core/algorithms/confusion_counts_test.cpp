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
  const std::vector<std::uint8_t> rows = {
      kHit | kPositiveLabel | kPositivePrediction, kPositiveLabel, kHit | kNegativeLabel,
      kNegativeLabel | kPositivePrediction, kHit | kPositiveLabel | kPositivePrediction};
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
  const std::vector<std::uint8_t> flags = {kPrivileged | kPositivePrediction, kPrivileged | kPositivePrediction,
                                           kPrivileged, kUnprivileged | kPositivePrediction, kUnprivileged,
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

}  // namespace
}  // namespace pellar::core::algorithms
