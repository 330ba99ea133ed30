/*
 * Checks the plan that counts the categories one column holds and another lacks: an aggregate over
 * a left anti join of two distinct selections, walked from the outermost node inwards, and then
 * the reading of its one-cell result.
 */
#include "spark/metrics/category_plans.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pellar::spark::metrics {
namespace {

using plans::Cell;
using plans::Expr;
using plans::Method;

// The distinct present values of one input frame, renamed alike.
void expect_categories_of(const Expr& distinct, std::size_t frame) {
  ASSERT_EQ(distinct.method, Method::kDistinct);
  const Expr& selected = distinct.args.at(0);
  ASSERT_EQ(selected.method, Method::kSelect);
  EXPECT_EQ(selected.args.at(1).method, Method::kAlias);
  const Expr& filtered = selected.args.at(0);
  ASSERT_EQ(filtered.method, Method::kFilter);
  ASSERT_EQ(filtered.args.at(0).kind, Expr::Kind::kFrame);
  EXPECT_EQ(filtered.args.at(0).frame, frame);
}

TEST(CategoryPlans, CountsTheComparisonsPresentValuesTheBaseLacks) {
  const Expr plan = absent_categories_plan({"city", "double"}, {"town", "double"});
  ASSERT_EQ(plan.method, Method::kAgg);
  const Expr& joined = plan.args.at(0);
  ASSERT_EQ(joined.method, Method::kJoin);
  // An anti join keeps the rows of its left side that find no match on the right, so frame 1 must
  // come first; swapped, the plan would count what frame 0 has and frame 1 lacks.
  expect_categories_of(joined.args.at(0), 1);
  expect_categories_of(joined.args.at(1), 0);
  EXPECT_EQ(joined.args.at(3).value.text, "left_anti");
}

TEST(CategoryPlans, ReadsTheCount) {
  EXPECT_EQ(absent_categories_from({Cell::whole(3)}), 3);
  EXPECT_EQ(absent_categories_from({Cell::whole(0)}), 0);
}

}  // namespace
}  // namespace pellar::spark::metrics
