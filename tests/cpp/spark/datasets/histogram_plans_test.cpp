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
  EXPECT_EQ(counted.args.at(1).value.integer, kMostEncodedValues + 1);
  ASSERT_EQ(counted.args.at(0).method, plans::Method::kOrderBy);
}

TEST(HistogramPlans, OrdersTextCountsByFrequency) {
  const plans::Expr counted = counts_by_frequency_plan("t", "string");
  ASSERT_EQ(counted.method, plans::Method::kOrderBy);
  EXPECT_EQ(counted.args.at(1).method, plans::Method::kDesc);
  EXPECT_EQ(counted.args.at(1).args.at(0).name, "count");
}

}  // namespace
}  // namespace pellar::spark::datasets
