#include "spark/datasets/statistic_plans.hpp"

#include <gtest/gtest.h>

namespace pellar::spark::datasets {
namespace {

using plans::Expr;

TEST(StatisticPlans, AggregatesThePresentValues) {
  struct Case {
    Statistic statistic;
    const char* function;
  };
  const Case cases[] = {{Statistic::kMin, "min"},
                        {Statistic::kMax, "max"},
                        {Statistic::kDeviation, "stddev"},
                        {Statistic::kMean, "mean"},
                        {Statistic::kMedian, "percentile_approx"}};
  for (const Case& one : cases) {
    const Expr plan = statistic_plan(one.statistic, "x", "double");
    ASSERT_EQ(plan.method, plans::Method::kAgg);
    const Expr& aggregate = plan.args.at(1);
    EXPECT_EQ(aggregate.name, one.function);
    // A floating column's NaN is read as missing.
    EXPECT_EQ(aggregate.args.at(0).name, "when");
  }
  EXPECT_EQ(statistic_plan(Statistic::kMin, "n", "long").args.at(1).args.at(0).kind, Expr::Kind::kColumn);
  // Both extremes come from one aggregate, in the order smallest, largest, of the present values,
  // and a whole or floating column's mean after them.
  const Expr extremes = extremes_plan("x", "double");
  ASSERT_EQ(extremes.method, plans::Method::kAgg);
  ASSERT_EQ(extremes.args.size(), 4u);
  EXPECT_EQ(extremes.args.at(1).name, "min");
  EXPECT_EQ(extremes.args.at(2).name, "max");
  EXPECT_EQ(extremes.args.at(3).name, "mean");
  EXPECT_EQ(extremes.args.at(1).args.at(0).name, "when");
  EXPECT_EQ(extremes.args.at(3).args.at(0).name, "when");
  EXPECT_EQ(extremes_plan("n", "long").args.at(2).args.at(0).kind, Expr::Kind::kColumn);
  EXPECT_EQ(extremes_plan("n", "integer").args.size(), 4u);
  // A decimal's sum may overflow where its extremes do not: its mean beside them is the average
  // that gives null on overflow, which fails no job.
  const Expr decimal = extremes_plan("n", "decimal");
  ASSERT_EQ(decimal.args.size(), 4u);
  EXPECT_EQ(decimal.args.at(3).name, "try_avg");
  EXPECT_TRUE(mean_may_overflow("decimal"));
  for (const char* type : {"double", "long", "integer"}) EXPECT_FALSE(mean_may_overflow(type)) << type;
  // Dates and texts have no mean: their extremes alone.
  for (const char* type : {"timestamp", "date", "string", "boolean"}) {
    EXPECT_FALSE(mean_with_extremes(type)) << type;
    const Expr bounds = extremes_plan("d", type);
    ASSERT_EQ(bounds.args.size(), 3u) << type;
    EXPECT_EQ(bounds.args.at(2).name, "max") << type;
  }
  const Expr quantiles = quantiles_plan("x", "long");
  EXPECT_EQ(quantiles.args.at(1).args.at(1).kind, Expr::Kind::kFrame);
  EXPECT_EQ(quantiles.args.at(1).args.at(1).frame, 1u);
}

}  // namespace
}  // namespace pellar::spark::datasets
