#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "spark/calculation_handlers/drift_side_plans.hpp"

namespace pellar::spark::calculation_handlers {
namespace {

using plans::Expr;

// The aggregates of a query that unions them, first to last.
void collect_branches(const Expr& query, std::vector<const Expr*>& out) {
  if (query.kind == Expr::Kind::kMethod && query.method == plans::Method::kUnion) {
    collect_branches(query.args[0], out);
    out.push_back(&query.args[1]);
    return;
  }
  out.push_back(&query);
}

TEST(SideCountPlans, CountsOfBothFramesAreOneQueryOfOneArrayRowEach) {
  const plans::ColumnTypes types = {{"age", "double"}, {"y", "bigint"}, {"p", "bigint"}};
  const std::vector<Expr> aggregates = {
      condition_counts_plan({"`age` <= 40.0", "`age` > 40.0"}, types, 0),
      condition_hits_plan({"`age` <= 40.0"}, "p", "y", types, {}, 1),
      condition_counts_plan({"`age` <= 30.0"}, types, 0),
  };
  const Expr query = counts_in_one_query(aggregates);
  std::vector<const Expr*> branches;
  collect_branches(query, branches);
  ASSERT_EQ(branches.size(), aggregates.size());
  const std::size_t frames[] = {0, 1, 0};
  const std::size_t counts[] = {2, 2, 1};
  for (std::size_t b = 0; b < branches.size(); ++b) {
    const Expr& branch = *branches[b];
    ASSERT_EQ(branch.kind, Expr::Kind::kMethod);
    EXPECT_EQ(branch.method, plans::Method::kAgg);
    // The receiver (the aggregate's own frame), then one array of all its counts.
    ASSERT_EQ(branch.args.size(), 2u);
    EXPECT_EQ(branch.args[0].kind, Expr::Kind::kFrame);
    EXPECT_EQ(branch.args[0].frame, frames[b]);
    const Expr& array = branch.args[1].args.at(0);
    EXPECT_EQ(array.name, "array");
    EXPECT_EQ(array.args.size(), counts[b]);
  }
  // Each row's counts come back in order.
  const std::vector<plans::Row> rows = {{plans::Scalar::listed({plans::Scalar::whole(7), plans::Scalar::whole(3)})},
                                        {plans::Scalar::listed({plans::Scalar::whole(5)})}};
  const std::vector<plans::Row> read = counts_of_rows(rows);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(condition_counts_from(read[0], 2), (std::vector<std::int64_t>{7, 3}));
  EXPECT_EQ(condition_counts_from(read[1], 1), (std::vector<std::int64_t>{5}));
}

TEST(SideCountPlans, AggregatesSplitIntoAFewQueriesKeepTheirOrder) {
  const plans::ColumnTypes types = {{"age", "double"}};
  std::vector<Expr> aggregates;
  // Aggregate i counts i + 1 conditions, over frame i % 2.
  std::vector<std::string> conditions;
  for (std::size_t i = 0; i < 7; ++i) {
    conditions.push_back("`age` <= " + std::to_string(i) + ".0");
    aggregates.push_back(condition_counts_plan(conditions, types, i % 2));
  }
  // (aggregates a query may hold, aggregates of each query made)
  const std::vector<std::pair<std::size_t, std::vector<std::size_t>>> cases = {
      {7, {7}}, {20, {7}}, {3, {3, 2, 2}}, {2, {2, 2, 2, 1}}, {1, {1, 1, 1, 1, 1, 1, 1}}, {0, {1, 1, 1, 1, 1, 1, 1}}};
  for (const auto& [per_query, sizes] : cases) {
    const std::vector<Expr> made = counts_in_queries(aggregates, per_query);
    std::vector<std::size_t> made_sizes;
    std::vector<const Expr*> branches;
    for (const Expr& query : made) {
      const std::size_t before = branches.size();
      collect_branches(query, branches);
      made_sizes.push_back(branches.size() - before);
    }
    EXPECT_EQ(made_sizes, sizes) << per_query;
    // Every aggregate once, in order, on its own frame.
    ASSERT_EQ(branches.size(), aggregates.size());
    for (std::size_t b = 0; b < branches.size(); ++b) {
      EXPECT_EQ(branches[b]->args[0].frame, b % 2);
      EXPECT_EQ(branches[b]->args[1].args.at(0).args.size(), b + 1);
    }
  }
  EXPECT_THROW(counts_in_queries({}, 4), std::invalid_argument);
}

TEST(SideCountPlans, OnlyAggregatesAreAskedInOneQuery) {
  EXPECT_THROW(counts_in_one_query({}), std::invalid_argument);
  EXPECT_THROW(counts_in_one_query({plans::input_frame(0).select({plans::col("age")})}), std::invalid_argument);
}

TEST(DriftSidePlans, ReadsNumbersDatesAndTimeStampsAsDoubles) {
  // Numbers, time stamps (cast to their seconds) and dates (their midnights' nanoseconds); a
  // time stamp without its zone does not cast, a text is counted by its categories, and a
  // decimal is left to the handlers.
  const struct {
    const char* type;
    bool read;
  } cases[] = {{"double", true},    {"long", true},           {"integer", true}, {"decimal(10,2)", false},
               {"timestamp", true}, {"timestamp_ntz", false}, {"date", true},    {"string", false},
               {"boolean", false},  {"array<double>", false}};
  for (const auto& one : cases) EXPECT_EQ(binned_score_type(one.type), one.read) << one.type;
}

}  // namespace
}  // namespace pellar::spark::calculation_handlers
