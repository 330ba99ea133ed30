/*
 * Checks the recommender kernels on inputs small enough to work out by hand: ranking scores,
 * cosine similarity between rows, ratios of relevance counts, changes between time windows and
 * outliers. Much of it pins down what happens at the edges. A ratio without a denominator is NaN,
 * while a change with nothing to compare is 0. The cosine tests also tie three ways of reaching
 * the same number to each other, so a change to one of them shows up against the others.
 */
#include "core/metrics/recommender_kernels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/metrics/timeseries_kernels.hpp"

namespace pellar::core::metrics {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(RecommenderKernels, RankingOfOneUserMatchesTheWorkedValues) {
  const std::vector<std::int64_t> users{0, 0, 0};
  const std::vector<double> pred{0.9, 0.8, 0.7};
  const std::vector<double> observed{1.0, 0.0, 1.0};
  const std::vector<std::int64_t> order{0, 1, 2};
  // The relevant rows stand at places 1 and 3, where the precision is 1/1 and 2/3; their mean is
  // 5/6.
  EXPECT_NEAR(mean_average_precision(users, pred, observed, 3, 0.5), 5.0 / 6.0, 1e-15);
  // Recall at the same two places is 1/2 and 2/2, with mean 0.75.
  EXPECT_NEAR(mean_average_recall(users, pred, observed, 3, 0.5), 0.75, 1e-15);
  // The gains are 1/log2(2) + 1/log2(4) = 1.5, divided by those of the best order, with both
  // relevant rows on top.
  EXPECT_NEAR(normalised_dcg(users, observed, order, 3), 1.5 / (1.0 + 1.0 / std::log2(3.0)), 1e-15);
}

TEST(RecommenderKernels, ShortListsUseEachRowsOwnPlaceAndRowsWithoutAUserAreLeftOut) {
  const std::vector<std::int64_t> users{0, 0, -1};
  const std::vector<double> pred{0.9, 0.9, 0.9};
  const std::vector<double> observed{1.0, 1.0, 1.0};
  // User 0 has two rows although 3 are asked for. Both are relevant, so the precision is 1/1 and
  // then 2/2, and the equal predictions do not share a place.
  EXPECT_EQ(mean_average_precision(users, pred, observed, 3, 0.5), 1.0);
  // The one relevant row belongs to no user, which leaves user 0 without a relevant row and the
  // mean without a value.
  EXPECT_TRUE(std::isnan(mean_average_precision(users, pred, std::vector<double>{0.0, kNaN, 1.0}, 3, 0.5)));
}

TEST(RecommenderKernels, PairwiseCosineSumMatchesTheMatrixSum) {
  const std::vector<double> rows{1, 0, 2, 0, 1, 1, 0, 0, 0, 3, 1, 0};  // four rows of three, one zero row
  double expected = 0.0;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // Pairs count in both directions, (i, j) and (j, i), but a row is not paired with itself.
      if (i == j) continue;
      double dot = 0, ni = 0, nj = 0;
      for (int d = 0; d < 3; ++d) {
        dot += rows[i * 3 + d] * rows[j * 3 + d];
        ni += rows[i * 3 + d] * rows[i * 3 + d];
        nj += rows[j * 3 + d] * rows[j * 3 + d];
      }
      // A pair with the zero row adds nothing, where dividing would give NaN.
      if (ni > 0 && nj > 0) expected += dot / std::sqrt(ni * nj);
    }
  }
  EXPECT_NEAR(off_diagonal_cosine_sum(rows, 3), expected, 1e-12);
  // One user alone forms no pair.
  EXPECT_TRUE(std::isnan(personalisation_score(std::vector<double>{1, 2}, 1, 2)));
}

TEST(RecommenderKernels, RatiosOfRelevanceCountsAreUndefinedWithoutADenominator) {
  EXPECT_EQ(precision_of({.correct_pos = 1, .all_pred_pos = 4, .all_pos = 2}), 0.25);
  EXPECT_EQ(recall_of({.correct_pos = 1, .all_pred_pos = 4, .all_pos = 2}), 0.5);
  // 2 x 0.25 x 0.5 / (0.25 + 0.5), which is one third.
  EXPECT_DOUBLE_EQ(f1_of({.correct_pos = 1, .all_pred_pos = 4, .all_pos = 2}), 2.0 * 0.125 / 0.75);
  EXPECT_TRUE(std::isnan(precision_of({.correct_pos = 0, .all_pred_pos = 0, .all_pos = 3})));
  EXPECT_EQ(recall_of({.correct_pos = 0, .all_pred_pos = 0, .all_pos = 3}), 0.0);
  // Precision and recall are both 0 here, so their sum cannot divide.
  EXPECT_TRUE(std::isnan(f1_of({.correct_pos = 0, .all_pred_pos = 2, .all_pos = 3})));
  EXPECT_EQ(f1_of({.correct_pos = 3, .all_pred_pos = 3, .all_pos = 3}), 1.0);
}

TEST(RecommenderKernels, MeanPairCosineFromSumsIsTheMeanOverPairs) {
  const std::vector<double> rows{1, 0, 2, 0, 1, 1, 0, 0, 0, 3, 1, 0};  // four rows of three, one zero row
  const CosineSums sums = cosine_sums(rows, 3);
  EXPECT_EQ(sums.count, 4u);
  EXPECT_NEAR(sums.squares, 3.0, 1e-15);  // the zero row adds nothing
  // Four rows make 4 x 3 = 12 ordered pairs, and those with the zero row are counted too. For rows
  // scaled to length 1, the squared length of their sum less the sum of their squared lengths is
  // the sum over these pairs, so no pair has to be visited.
  EXPECT_NEAR(mean_pair_cosine(sums), off_diagonal_cosine_sum(rows, 3) / 12.0, 1e-15);
  EXPECT_NEAR(1.0 - mean_pair_cosine(sums), personalisation_score(rows, 4, 3), 1e-15);
  EXPECT_TRUE(std::isnan(mean_pair_cosine(cosine_sums(std::vector<double>{1, 2}, 2))));
  // Two zero vectors do form a pair, so the result is 0 and not NaN.
  EXPECT_EQ(mean_pair_cosine({.total = {0.0, 0.0}, .squares = 0.0, .count = 2}), 0.0);  // two zero vectors
}

TEST(RecommenderKernels, ChangesBetweenTimeWindows) {
  EXPECT_NEAR(mean_absolute_change(std::vector<double>{0.5, 0.8}), 0.3, 1e-15);
  EXPECT_EQ(mean_absolute_change(std::vector<double>{1.0, 2.0, 1.0}), 1.0);
  // The change is taken from 1 to 2 across the gap. In the next check one value is left, and with
  // nothing to compare the result is 0.
  EXPECT_EQ(mean_absolute_change(std::vector<double>{1.0, kNaN, 2.0, kNaN}), 1.0);  // windows without a value skipped
  EXPECT_EQ(mean_absolute_change(std::vector<double>{kNaN, 4.0}), 0.0);
  EXPECT_EQ(mean_absolute_change(std::vector<double>{}), 0.0);
  // The first list moves by 1 from 2, a share of 0.5, and the second does not move; the result is
  // half of that share.
  EXPECT_EQ(mean_relative_change(std::vector<double>{2.0, 3.0}, std::vector<double>{1.0, 1.0}), 0.25);
  EXPECT_EQ(mean_relative_change(std::vector<double>{2.0}, std::vector<double>{1.0}), 0.0);
  // The previous mean's magnitude divides: a negative mean scales by its own size.
  EXPECT_NEAR(mean_relative_change(std::vector<double>{-2.0, -3.0}, std::vector<double>{1.0, 1.0}), 0.25, 1e-15);
  // A previous mean of zero gives a huge but finite result, so the tolerance of 1 is tight
  // relative to it.
  EXPECT_NEAR(mean_relative_change(std::vector<double>{0.0, 1.0}, std::vector<double>{0.0, 0.0}), 0.5e10, 1.0);
}

TEST(RecommenderKernels, OutlierFencesAreStrict) {
  const std::vector<double> values{1, 2, 3, 4, 100};
  // The result holds positions, not values: 4 is where 100 stands.
  EXPECT_EQ(iqr_outliers(values), std::vector<std::size_t>{4});
  EXPECT_TRUE(zscore_outliers(std::vector<double>{2, 2}, 3.0).zero_spread);
  // Parentheses make ten copies of 1.0; braces would make a list of two values.
  EXPECT_TRUE(zscore_outliers(std::vector<double>(10, 1.0), 3.0).zero_spread);
  // The first list adds up to zero, and the result is infinite, not NaN, despite the missing value
  // in the second.
  EXPECT_TRUE(std::isinf(weighted_mape(std::vector<double>{0, 0}, std::vector<double>{1, kNaN})));
}

}  // namespace
}  // namespace pellar::core::metrics
