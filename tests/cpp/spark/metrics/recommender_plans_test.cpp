/*
 * Checks the recommender plans from both ends: result rows, nulls and zero counts included, are
 * read into numbers, and the ranking and threshold expressions are taken apart node by node.
 */
#include "spark/metrics/recommender_plans.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace pellar::spark::metrics {
namespace {

using plans::Cell;
using plans::Expr;
using plans::Method;

TEST(RecommenderPlans, ReadsCountsCoverageAndMeans) {
  // The third cell is null and must read as a count of 0.
  const core::metrics::RelevanceCounts counts = relevance_counts_from({Cell::whole(4), Cell::whole(5), Cell::null()});
  EXPECT_EQ(counts.all_pred_pos, 4);
  EXPECT_EQ(counts.all_pos, 5);
  EXPECT_EQ(counts.correct_pos, 0);
  EXPECT_DOUBLE_EQ(coverage_from({Cell::whole(8), Cell::whole(2)}), 0.25);
  // Coverage is the second count over the first, 2 / 8 = 0.25 above, so a first count of 0 gives
  // NaN.
  EXPECT_TRUE(std::isnan(coverage_from({Cell::whole(0), Cell::whole(0)})));
  EXPECT_TRUE(std::isnan(mean_from({Cell::null()})));
  EXPECT_EQ(mean_from({Cell::real(0.5)}), 0.5);
}

TEST(RecommenderPlans, RanksEachUsersRowsAndCutsAfterK) {
  const Expr ranked = top_k(plans::input_frame(0), kScore, 3);
  // filter(withColumn(frame, kRank, row_number().over(window)), rank <= 3)
  ASSERT_EQ(ranked.method, Method::kFilter);
  const Expr& with_rank = ranked.args.at(0);
  ASSERT_EQ(with_rank.method, Method::kWithColumn);
  EXPECT_EQ(with_rank.args.at(1).value.text, kRank);
  const Expr& over = with_rank.args.at(2);
  ASSERT_EQ(over.method, Method::kOver);
  EXPECT_EQ(over.args.at(0).name, "row_number");
  const Expr& window = over.args.at(1);
  ASSERT_EQ(window.kind, Expr::Kind::kWindow);
  // The window's `values` name the partition columns and its `args` the orderings; without the
  // user as partition, the cut at 3 would apply to the whole frame.
  ASSERT_EQ(window.values.size(), 1u);
  EXPECT_EQ(window.values[0].text, kUser);
  // Nulls go last so that a row without a score takes no rank ahead of a scored one.
  EXPECT_EQ(window.args.at(0).method, Method::kDescNullsLast);
  EXPECT_EQ(ranked.args.at(1).args.at(1).value.integer, 3);
}

TEST(RecommenderPlans, KeepsAMissingThresholdANullDouble) {
  const Expr none = threshold_value(std::nullopt);
  ASSERT_EQ(none.method, Method::kCast);
  EXPECT_EQ(none.args.at(0).value.kind, plans::Scalar::Kind::kNull);
  EXPECT_EQ(threshold_value(0.5).value.number, 0.5);
}

}  // namespace
}  // namespace pellar::spark::metrics
