/*
 * Checks that a segment's test can be redone from rates alone. One path counts the row flags of a
 * segment and of the whole frame and computes a p-value from those counts. The other reduces the
 * same counts to a rate value and its number of trials, rebuilds counts from these, and must reach
 * the same p-value. Values that cannot be a share, and counts that contradict each other, give an
 * empty result instead.
 */
#include "core/algorithms/scored_rates.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace pellar::core::algorithms {
namespace {

// The rate's value and its trials over a set of rows, as a backend's handler answers them.
std::optional<RateTrials> scored(CountedRate rate, const ConfusionCounts& counts) {
  const RateTrials trials = rate_trials(rate, counts);
  // The successes are not passed on: trials_of_rate has to recover them from the rate's value and
  // the number of trials.
  return trials_of_rate(counted_rate(rate, counts), trials.trials);
}

TEST(ScoredRates, TheSegmentTestOfTheCountedFlagsFromTheRatesValues) {
  std::mt19937_64 random(7);
  for (const CountedRate rate : {CountedRate::kAccuracy, CountedRate::kTruePositiveRate, CountedRate::kTrueNegativeRate,
                                 CountedRate::kSelectionRate}) {
    for (const double wrong_in_segment : {0.1, 0.3, 0.6}) {
      std::vector<std::uint8_t> flags(5000);
      std::vector<std::int64_t> segment;
      for (std::size_t i = 0; i < flags.size(); ++i) {
        const bool in_segment = i % 7 == 0;
        // Rows outside the segment are wrong with probability 0.3, so the three cases make the
        // segment better, no different, and worse.
        const double wrong = in_segment ? wrong_in_segment : 0.3;
        const bool hit = std::uniform_real_distribution<double>(0.0, 1.0)(random) >= wrong;
        const bool positive = (random() & 1) != 0;
        // A hit predicts the label itself and a miss the opposite, so a missed negative row
        // becomes a positive prediction.
        const bool predicted_positive = hit == positive;
        flags[i] = static_cast<std::uint8_t>((hit ? row_flag::kHit : 0) |
                                             (positive ? row_flag::kPositiveLabel : row_flag::kNegativeLabel) |
                                             (predicted_positive ? row_flag::kPositivePrediction : 0));
        if (in_segment) segment.push_back(static_cast<std::int64_t>(i));
      }
      GroupedConfusion all;
      for (std::uint8_t row : flags) all.add(row);
      GroupedConfusion in_segment;
      in_segment.add_rows(segment, flags);
      // The second set of counts covers the whole frame, the segment's rows included.
      const double expected = segment_rate_pvalue(rate, false, in_segment, all);
      const auto counts = scored_segment_counts(rate, scored(rate, in_segment.all), scored(rate, all.all));
      ASSERT_TRUE(counts);
      EXPECT_DOUBLE_EQ(segment_rate_pvalue(rate, false, counts->first, counts->second), expected);
    }
  }
}

TEST(ScoredRates, ValuesThatAreNoShareAreNotTested) {
  EXPECT_FALSE(trials_of_rate(std::numeric_limits<double>::quiet_NaN(), 10));
  EXPECT_FALSE(trials_of_rate(0.5, 0));
  EXPECT_FALSE(trials_of_rate(1.5, 10));
  // 1/3 has no exact double, yet the successes must come back as the whole number 100.
  const auto third = trials_of_rate(1.0 / 3.0, 300);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->successes, 100);
  EXPECT_EQ(third->trials, 300);
  // Unknown or inconsistent counts: no evidence of a difference.
  EXPECT_FALSE(scored_segment_counts(CountedRate::kAccuracy, std::nullopt, RateTrials{50, 100}));
  // A segment with 200 trials cannot lie inside a frame with 100.
  EXPECT_FALSE(scored_segment_counts(CountedRate::kAccuracy, RateTrials{50, 200}, RateTrials{50, 100}));
  // Outside the segment this leaves 700 successes in 900 trials, about 78%, against 10% inside,
  // hence the tiny p-value.
  const auto counts = scored_segment_counts(CountedRate::kAccuracy, RateTrials{10, 100}, RateTrials{710, 1000});
  ASSERT_TRUE(counts);
  EXPECT_LT(segment_rate_pvalue(CountedRate::kAccuracy, false, counts->first, counts->second), 1e-6);
}

}  // namespace
}  // namespace pellar::core::algorithms
