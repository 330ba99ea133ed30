/*
 * Checks the range expression that serves many groups with one tree, without a Spark session.
 * `grouped_range_of` plays both projections of the plan over one row: the first fills in the
 * group's offset and the array of bounds, the second reads them by name. `evaluate` interprets the
 * nodes, and the results are compared with a plain count of the bounds. The size of the tree is
 * checked on its SQL text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "spark/plans/bucket_exprs.hpp"
#include "spark/plans/sql_text.hpp"

namespace pellar::spark::plans {
namespace {

// A row's fields: numbers, or arrays of them.
struct Fields {
  std::map<std::string, double> numbers;
  std::map<std::string, std::vector<double>> arrays;
};

std::vector<double> folded(const Expr& array) {
  // split(lit(text), ",") cast to an array type.
  std::vector<double> items;
  // The outer node is the cast, its first argument the split, and the split's first argument the
  // literal that holds the text.
  std::stringstream in(array.args.at(0).args.at(0).value.text);
  for (std::string item; std::getline(in, item, ',');) items.push_back(std::stod(item));
  return items;
}

// The numeric nodes the grouped range writes, over one row's fields.
double evaluate(const Expr& expr, const Fields& row) {
  // Arguments are evaluated on demand, so a branch that is not taken never reads its array item.
  auto arg = [&](std::size_t i) { return evaluate(expr.args.at(i), row); };
  switch (expr.kind) {
    case Expr::Kind::kField:
      return row.numbers.at(expr.name);
    case Expr::Kind::kLiteral:
      return static_cast<double>(expr.value.integer);
    case Expr::Kind::kCall:
      if (expr.name == "least") return std::fmin(arg(0), arg(1));
      if (expr.name == "element_at") {
        const Expr& array = expr.args.at(0);
        // The array is either a column made by the first projection or a literal folded into the
        // expression itself.
        const std::vector<double> items = array.kind == Expr::Kind::kField ? row.arrays.at(array.name) : folded(array);
        const auto index = static_cast<std::size_t>(arg(1));
        // SQL's `element_at` counts from 1. An index of 0 would wrap around in `index - 1`, and
        // `at` would throw.
        EXPECT_GE(index, 1U);
        return items.at(index - 1);
      }
      break;
    case Expr::Kind::kMethod:
      switch (expr.method) {
        case Method::kOtherwise:
          // Argument 0 is the `when` call, holding the condition and its value; argument 1 is the
          // value otherwise.
          return evaluate(expr.args.at(0).args.at(0), row) != 0.0 ? evaluate(expr.args.at(0).args.at(1), row) : arg(1);
        case Method::kCast:
        case Method::kAlias:
          return arg(0);
        case Method::kLt:
          return arg(0) < arg(1) ? 1.0 : 0.0;
        case Method::kAdd:
          return arg(0) + arg(1);
        case Method::kMul:
          return arg(0) * arg(1);
        default:
          break;
      }
      break;
    default:
      break;
  }
  // Reached by nodes the switch does not know: the test fails, but the evaluation goes on with
  // 0.0.
  ADD_FAILURE() << "unexpected node";
  return 0.0;
}

// One row of group `f` with value `v` through both projections: the offset and the bounds of
// the first, then the second's last item.
double grouped_range_of(const Expr& plan, double f, double v) {
  const Expr& first = plan.args.at(0);
  Fields row;
  row.numbers = {{"f", f}, {"v", v}};
  // The offset and the bounds are read by position, items 3 and 4 of the first projection, after
  // the kept columns `f` and `v`; keeping other columns would move them.
  row.numbers["grouped_offset"] = evaluate(first.args.at(3), row);
  row.arrays["grouped_bounds"] = folded(first.args.at(4).args.at(0));
  return evaluate(plan.args.back(), row);
}

TEST(GroupedRange, CountsEachGroupsOwnBoundsAtOrBelowTheValue) {
  // The groups differ in length on purpose, one of them empty: the width is that of the longest,
  // 4, and a shorter group must not count bounds of its neighbour.
  const std::vector<std::vector<double>> bounds = {{1.0, 2.0, 4.0, 8.0}, {}, {-3.0}, {0.5, 0.75, 1e300}};
  std::vector<std::span<const double>> spans(bounds.begin(), bounds.end());
  const GroupedBounds grouped = grouped_bounds(spans);
  EXPECT_EQ(grouped.width, 4U);
  const Expr plan = with_grouped_range(input_frame(0), field("f"), field("v"), grouped, {field("f"), field("v")}, "r");
  const double probes[] = {-1e308, -3.0, 0.0, 0.5, 0.6,   1.0,     1.5,
                           2.0,    7.9,  8.0, 9.0, 1e300, 1.7e308, std::numeric_limits<double>::max()};
  for (std::size_t g = 0; g < bounds.size(); ++g) {
    for (const double v : probes) {
      double want = 0.0;
      // In group 0 the value 7.9 has 1, 2 and 4 at or below it, so 3 is wanted; an equal bound
      // counts.
      for (const double bound : bounds[g]) want += bound <= v ? 1.0 : 0.0;
      EXPECT_EQ(grouped_range_of(plan, static_cast<double>(g), v), want) << "group " << g << ", value " << v;
    }
  }
}

TEST(GroupedRange, WritesOneTreeForEveryGroupAsOneText) {
  // Twelve groups of 76 bounds: one comparison per bound of one group, not of every group.
  std::vector<std::vector<double>> bounds(12);
  for (std::size_t g = 0; g < bounds.size(); ++g) {
    for (int k = 0; k < 76; ++k) bounds[g].push_back(static_cast<double>(g) + k / 100.0);
  }
  std::vector<std::span<const double>> spans(bounds.begin(), bounds.end());
  const Expr plan =
      with_grouped_range(input_frame(0), field("f"), field("v"), grouped_bounds(spans), {field("f"), field("v")}, "r");
  const std::optional<std::string> text = named_sql_text(plan.args.back());
  ASSERT_TRUE(text.has_value());
  std::size_t comparisons = 0;
  // A comparison per bound of every group would make 12 * 76 = 912 of them.
  for (std::size_t at = text->find(" < "); at != std::string::npos; at = text->find(" < ", at + 1)) ++comparisons;
  EXPECT_EQ(comparisons, 76U);
  // No group's bound is written in the tree: they are read from the one array.
  EXPECT_EQ(text->find("0.75"), std::string::npos);
}

TEST(GroupedRange, GivesNoBoundsAZeroIndex) {
  const std::vector<std::vector<double>> bounds = {{}, {}};
  std::vector<std::span<const double>> spans(bounds.begin(), bounds.end());
  const Expr plan =
      with_grouped_range(input_frame(0), field("f"), field("v"), grouped_bounds(spans), {field("f"), field("v")}, "r");
  const Expr& item = plan.args.back();
  ASSERT_EQ(item.method, Method::kAlias);
  // With a width of 0 there is no item to look up, so the column is the constant 0.
  EXPECT_EQ(named_sql_text(item), std::optional<std::string>("0 AS `r`"));
}

}  // namespace
}  // namespace pellar::spark::plans
