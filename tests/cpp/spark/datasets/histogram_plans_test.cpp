#include "spark/datasets/histogram_plans.hpp"

#include <gtest/gtest.h>

namespace pellar::spark::datasets {
namespace {

using plans::Cell;

TEST(HistogramPlans, CountsEachValueOnlyOfFewWholeValues) {
  EXPECT_TRUE(whole_values({Cell::whole(0), Cell::whole(9), Cell::whole(0)}));
  EXPECT_FALSE(whole_values({Cell::real(0.5), Cell::whole(9), Cell::whole(1)}));
  EXPECT_FALSE(whole_values({Cell::null(), Cell::null(), Cell::whole(0)}));
  EXPECT_TRUE(few_distinct(100));
  EXPECT_FALSE(few_distinct(101));
  const plans::Expr counted = encoded_counts_plan("x", "long");
  ASSERT_EQ(counted.method, plans::Method::kLimit);
  EXPECT_EQ(counted.args.at(1).value.integer, kMostEncodedValues + 3);
  ASSERT_EQ(counted.args.at(0).method, plans::Method::kOrderBy);
}

TEST(HistogramPlans, MeasuresTheBoundsOfEveryColumnInOneAggregate) {
  const plans::Expr bounds = extremes_and_fractions_plan({{"x", "double"}, {"n", "long"}});
  ASSERT_EQ(bounds.method, plans::Method::kAgg);
  // The frame, then three cells a column: least, greatest, and whether any value is not whole.
  ASSERT_EQ(bounds.args.size(), 7u);
  const char* functions[] = {"min", "max", "coalesce", "min", "max", "coalesce"};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(bounds.args.at(i + 1).name, functions[i]);
  // A floating column's NaN is read as missing; a whole column is read as it is.
  EXPECT_EQ(bounds.args.at(1).args.at(0).name, "when");
  EXPECT_EQ(bounds.args.at(4).args.at(0).kind, plans::Expr::Kind::kColumn);
}

TEST(HistogramPlans, OrdersTextCountsByFrequency) {
  const plans::Expr counted = counts_by_frequency_plan("t", "string");
  ASSERT_EQ(counted.method, plans::Method::kOrderBy);
  EXPECT_EQ(counted.args.at(1).method, plans::Method::kDesc);
  EXPECT_EQ(counted.args.at(1).args.at(0).name, "count");
  // Equal counts in value order; the counts sorted in one partition, with no sampling job.
  ASSERT_EQ(counted.args.size(), 3u);
  EXPECT_EQ(counted.args.at(2).kind, plans::Expr::Kind::kColumn);
  EXPECT_EQ(counted.args.at(0).method, plans::Method::kCoalesce);
}

}  // namespace
}  // namespace pellar::spark::datasets
