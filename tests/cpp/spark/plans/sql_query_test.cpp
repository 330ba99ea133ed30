/*
 * Checks the SQL text that sql_query gives for a whole plan, and the plans for which it gives
 * none. A table pairs each plan with its exact expected text or with nullopt, and one test loops
 * over it. In the texts {f0} and {f1} stand for the input frames by index, and q0, q1 name the
 * nested selects.
 */
#include "spark/plans/sql_query.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pellar::spark::plans {
namespace {

struct Written {
  // Printed when the case fails, as the only hint to which row broke.
  const char* what;
  Expr plan;
  // nullopt expects no text at all, which differs from an empty string.
  std::optional<std::string> text;
};

// Both sides come out as v, c1 in that order, so a union by name can become UNION ALL, which pairs
// columns by position. Frame 0 gets c1 = 1, frame 1 gets 0.
Expr tagged(std::size_t frame) {
  // The filter reads the alias v, which a WHERE cannot see in its own SELECT, hence the subquery.
  return input_frame(frame)
      .select({col("x").cast("double").alias("v"), side_tag(frame == 0).alias("c1")})
      .filter(field("v").is_not_null());
}

std::vector<Written> written_cases() {
  return {
      {"a projection of a frame", input_frame(0).select({col("x"), (col("y") + lit_int(1)).alias("z")}),
       "SELECT `x`, (`y` + 1) AS `z` FROM {f0}"},
      {"a filter over a projection", tagged(1),
       "SELECT * FROM (SELECT CAST(`x` AS double) AS `v`, CAST(0 AS long) AS `c1` FROM {f1}) AS q0 WHERE (`v` IS NOT "
       "NULL)"},
      {"a union by name of sides naming the same columns in order", tagged(0).union_by_name(tagged(1)),
       "(SELECT * FROM (SELECT CAST(`x` AS double) AS `v`, CAST(1 AS long) AS `c1` FROM {f0}) AS q0 WHERE (`v` IS "
       "NOT NULL)) UNION ALL (SELECT * FROM (SELECT CAST(`x` AS double) AS `v`, CAST(0 AS long) AS `c1` FROM {f1}) "
       "AS q1 WHERE (`v` IS NOT NULL))"},
      {"a grouping of one partition",
       input_frame(0).coalesce(1).group_by({field("k")}).agg({call("sum", {field("c")}).alias("s")}),
       "SELECT `k`, sum(`c`) AS `s` FROM (SELECT /*+ COALESCE(1) */ * FROM {f0}) AS q0 GROUP BY `k`"},
      {"braces of names and texts are doubled", input_frame(0).select({col("a{b}").alias("}")}),
       "SELECT `a{{b}}` AS `}}` FROM {f0}"},
      // What the caller realizes step by step.
      {"a union by name of sides in another order",
       input_frame(0).select({col("a"), col("b")}).union_by_name(input_frame(1).select({col("b"), col("a")})),
       std::nullopt},
      {"a union by name of sides whose names Spark makes up",
       input_frame(0).select({col("a") + lit_int(1)}).union_by_name(input_frame(1).select({col("a") + lit_int(1)})),
       std::nullopt},
      {"a column without a spelling", input_frame(0).select({call("explode", {col("x")})}), std::nullopt},
      {"a step without a spelling", input_frame(0).distinct(), std::nullopt},
      {"a frame alone", input_frame(0), std::nullopt},
      {"a key grouped under an alias", input_frame(0).group_by({col("k").alias("j")}).agg({call("count", {col("k")})}),
       std::nullopt},
  };
}

TEST(SqlQuery, WritesEachStepOrLeavesThePlanToTheCaller) {
  for (const Written& one : written_cases()) {
    // A mismatch does not stop the loop, so one run reports each failing row.
    EXPECT_EQ(sql_query(one.plan), one.text) << one.what;
  }
}

}  // namespace
}  // namespace pellar::spark::plans
