#include "spark/calculation_handlers/tree_candidate_plans.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pellar::spark::calculation_handlers {
namespace {

using plans::Expr;

// The calls of the function `name` anywhere in the plan.
int calls(const Expr& plan, const std::string& name) {
  int found = plan.kind == Expr::Kind::kCall && plan.name == name ? 1 : 0;
  for (const Expr& arg : plan.args) found += calls(arg, name);
  return found;
}

TEST(TreeCandidatePlans, OneDistinctRowAsTheDatasetsDistinctRowsTellIt) {
  struct Case {
    std::int64_t rows, non_null;
    std::optional<bool> equal;
    bool identical;
  };
  const Case cases[] = {
      {0, 0, std::nullopt, false},  // no rows: no distinct row
      {5, 0, std::nullopt, true},   // all null: one row
      {5, 5, true, true},           // one value throughout (NaN equal to NaN, as Spark compares them)
      {5, 5, false, false},         // two values
      {5, 4, true, false},          // one value and a null
      {5, 5, std::nullopt, false},  // extremes unknown
  };
  for (const Case& c : cases) {
    EXPECT_EQ(one_distinct_row(c.rows, c.non_null, c.equal), c.identical) << c.rows << " " << c.non_null;
  }
}

TEST(TreeCandidatePlans, EveryNodeAndFeatureTakesItsCellsInOneAggregate) {
  const std::vector<CandidateFeature> features = {{"region", true}, {"age", false}};
  const std::vector<std::string> feature_types = {"string", "double"};
  const std::vector<CandidateNode> nodes = {{"`age` <= 40.0", {0.25, 0.5}}, {"`age` > 40.0", {}}};
  const plans::ColumnTypes types = {{"region", "string"}, {"age", "double"}};
  const Expr plan = node_candidates_plan(nodes, features, feature_types, types);
  ASSERT_EQ(plan.kind, Expr::Kind::kMethod);
  EXPECT_EQ(plan.method, plans::Method::kAgg);
  std::size_t cells = 0;
  for (const CandidateNode& node : nodes) {
    for (const CandidateFeature& feature : features) cells += candidate_cells(feature, node);
  }
  // The receiver, then one aggregate a cell: categories and missing ones, rows, non-null rows,
  // equal extremes, then the quantiles where the node asks some (the first) and otherwise its
  // median and greatest value (the second).
  EXPECT_EQ(plan.args.size(), 1 + cells);
  EXPECT_EQ(cells, 2u + 4u + 2u + 5u);
  EXPECT_EQ(calls(plan, "collect_set"), 2);
  EXPECT_EQ(calls(plan, "percentile_approx"), 2);
  EXPECT_EQ(calls(plan, "max"), 3);
}

}  // namespace
}  // namespace pellar::spark::calculation_handlers
