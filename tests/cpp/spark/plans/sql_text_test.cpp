/*
 * Pins down how a single column expression is spelled as Spark SQL, and when it gets no spelling.
 * The main table runs through sql_text, while further tests cover named_sql_text, which also
 * accepts an alias at the root, and aggregate_select_texts, which turns a list of items into
 * select texts or refuses the list whole. A last test covers the nesting limit. Expected strings
 * are compared character by character, so a change in parentheses, spacing or literal suffixes
 * fails here.
 */
#include "spark/plans/sql_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace pellar::spark::plans {
namespace {

// The unnamed namespace keeps this type apart from the struct of the same name in the plan tests,
// which holds a plan instead of an expression.
struct Written {
  const char* what;
  Expr expr;
  // nullopt means the caller has to build the node through the Column API. One part without a
  // spelling is enough to lose the text of the whole expression, as with an alias inside an
  // addition.
  std::optional<std::string> text;
};

// Rows with a text come first, rows expecting nullopt after them. Operators are wrapped in
// parentheses, so nesting never relies on SQL precedence: (x + 1) * y / 2.0 - null gives ((((`x` +
// 1) * `y`) / 2D) - NULL). Literals carry their type: 0.5 becomes 0.5D, since a bare 0.5 would be
// a decimal in Spark, and 3000000000 gets an L because it exceeds 32 bits. Near misses matter as
// much: -4 has a text but the smallest int has none, and a shift by 3 has one but a shift by a
// column has none.
std::vector<Written> written_cases() {
  // Spelled as one string: the items are joined into '1,-2,3', split at the commas and cast to
  // array<bigint>. The negative item shows that the sign survives inside the text without the
  // parentheses a lone literal such as (-4) gets.
  const std::int64_t longs[] = {1, -2, 3};
  return {
      {"a column by its quoted name", col("a b`c"), "`a b``c`"},
      {"a field path", field("e.f"), "`e`.`f`"},
      {"comparisons joined", col("x").ge(lit_double(0.5)) && col("y").is_not_null(),
       "((`x` >= 0.5D) AND (`y` IS NOT NULL))"},
      {"a plain operand is a literal", col("x").eq(value(Scalar::whole(2))), "(`x` = 2)"},
      {"not, or, null", !(col("x").is_null() || col("x").ne(lit_bool(true))), "(NOT ((`x` IS NULL) OR (`x` != true)))"},
      {"arithmetic", (col("x") + lit_int(1)) * col("y") / lit_double(2.0) - null_lit(),
       "((((`x` + 1) * `y`) / 2D) - NULL)"},
      {"a when chain",
       when(col("x").lt(lit_int(3)), lit_int(1))
           .when(col("x").lt(lit_int(9)), value(Scalar::whole(2)))
           .otherwise(lit_int(0)),
       "CASE WHEN (`x` < 3) THEN 1 WHEN (`x` < 9) THEN 2 ELSE 0 END"},
      {"a when without otherwise", when(col("x").is_null(), lit_int(1)), "CASE WHEN (`x` IS NULL) THEN 1 END"},
      {"an aggregate of a condition", call("sum", {when(col("x").gt(lit_int(0)), lit_int(1)).otherwise(lit_int(0))}),
       "sum(CASE WHEN (`x` > 0) THEN 1 ELSE 0 END)"},
      {"several arguments", call("coalesce", {col("x"), lit_double(0.0)}), "coalesce(`x`, 0D)"},
      {"NaN read as missing", call("nanvl", {col("x"), null_lit().cast("double")}).gt(lit_int(1)),
       "(nanvl(`x`, CAST(NULL AS double)) > 1)"},
      {"an unknown answer", call("coalesce", {null_lit().cast("boolean"), lit_bool(false)}),
       "coalesce(CAST(NULL AS boolean), false)"},
      {"a bucket's index",
       call("least",
            {call("greatest", {call("floor", {col("x") / lit_double(0.5)}).cast("int"), lit_int(0)}), lit_int(7)}),
       "least(greatest(CAST(floor((`x` / 0.5D)) AS int), 0), 7)"},
      {"an element of a folded array", call("element_at", {long_array(longs), col("i")}),
       "element_at(CAST(split('1,-2,3', ',') AS array<bigint>), `i`)"},
      {"a cell among a node's cells",
       call("array_contains", {long_array(longs), col("c0")}) && call("array_contains", {long_array(longs), col("c1")}),
       "(array_contains(CAST(split('1,-2,3', ',') AS array<bigint>), `c0`) AND "
       "array_contains(CAST(split('1,-2,3', ',') AS array<bigint>), `c1`))"},
      {"a value's place among texts", call("array_position", {call("array", {lit_text("a"), lit_text("b")}), col("x")}),
       "array_position(array('a', 'b'), `x`)"},
      {"the set of a node's values", call("collect_set", {when(col("in"), col("x"))}),
       "collect_set(CASE WHEN `in` THEN `x` END)"},
      {"a text between quotes", lit_text("a b, c"), "'a b, c'"},
      {"a whole number beyond 32 bits is a bigint", lit_int(3000000000LL), "3000000000L"},
      {"a negative number", lit_int(-4), "(-4)"},
      {"a negative double", lit_double(-0.25), "(-0.25D)"},
      {"a small double", lit_double(1e-7), "1e-07D"},
      {"membership", col("x").is_in({Scalar::string("a"), Scalar::whole(2)}), "(`x` IN ('a', 2))"},
      {"between is two comparisons", col("x").between(1, 5), "((`x` >= 1) AND (`x` <= 5))"},
      {"a cast", col("x").cast("decimal(38,0)"), "CAST(`x` AS decimal(38,0))"},
      {"a folded array", long_array(longs), "CAST(split('1,-2,3', ',') AS array<bigint>)"},
      {"a shift by a plain number", call("shiftright", {col("b"), value(Scalar::whole(3))}), "shiftright(`b`, 3)"},
      {"a struct's fields named by their aliases",
       call("struct", {lit_int(2).alias("f"), col("k").alias("a`b"), col("v")}),
       "struct(2 AS `f`, `k` AS `a``b`, `v`)"},
      {"the rows of the present items of an array",
       call("explode", {call("array_compact", {call("array", {col("a"), col("b")})})}),
       "explode(array_compact(array(`a`, `b`)))"},
      {"a node's quantiles",
       call("percentile_approx", {when(col("in"), col("x")), values({Scalar::real(0.25), Scalar::real(0.5)}),
                                  value(Scalar::whole(1000000))}),
       "percentile_approx(CASE WHEN `in` THEN `x` END, array(0.25D, 0.5D), 1000000)"},
      {"a median at the default accuracy", call("percentile_approx", {col("x"), value(Scalar::real(0.5))}),
       "percentile_approx(`x`, 0.5D, 10000)"},
      // What keeps its node: the caller builds it through the Column API.
      {"an alias", col("x").alias("y"), std::nullopt},
      {"an alias inside a Column", col("x").alias("y") + lit_int(1), std::nullopt},
      {"a struct's field whose alias is no text", call("struct", {col("x").alias("y").cast("int")}), std::nullopt},
      {"a shift by a column", call("shiftright", {col("b"), col("n")}), std::nullopt},
      {"an empty struct", call("struct", {}), std::nullopt},
      {"a function outside the known few", call("percentile_approx", {col("x")}), std::nullopt},
      {"a text where a function takes a column name", call("count", {value(Scalar::string("*"))}), std::nullopt},
      {"a plain value a function makes a literal", call("array_contains", {col("a"), value(Scalar::whole(2))}),
       std::nullopt},
      {"a text holding a quote", lit_text("it's"), std::nullopt},
      {"a text holding a backslash", lit_text("a \\ path"), std::nullopt},
      {"NaN", lit_double(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
      {"an infinity", col("x").lt(lit_double(std::numeric_limits<double>::infinity())), std::nullopt},
      {"the smallest bigint", lit_int(std::numeric_limits<std::int64_t>::min()), std::nullopt},
      {"the smallest int", lit_int(std::numeric_limits<std::int32_t>::min()), std::nullopt},
      {"a window", call("count", {col("x")}).over(window_over({col("g")})), std::nullopt},
      {"a type that could end the cast", col("x").cast("double) AS y, (1"), std::nullopt},
      {"an empty membership", col("x").is_in({}), std::nullopt},
      {"a field path that is no plain name", field("e.f g"), std::nullopt},
      {"a frame", input_frame(0).filter(col("x").is_null()), std::nullopt},
      {"quantiles at no fraction", call("percentile_approx", {col("x"), values({}), value(Scalar::whole(100))}),
       std::nullopt},
      {"an accuracy given as a column", call("percentile_approx", {col("x"), values({Scalar::real(0.5)}), col("a")}),
       std::nullopt},
      {"a fraction with no literal",
       call("percentile_approx", {col("x"), values({Scalar::real(std::numeric_limits<double>::quiet_NaN())})}),
       std::nullopt},
  };
}

TEST(SqlText, WritesWhatSparkParsesIntoTheSameColumnAndLeavesTheRest) {
  for (const Written& one : written_cases()) {
    // Both sides are optionals, so a row expecting nullopt also fails when a text appears where
    // none should be. That guards against spelling something Spark could read differently.
    EXPECT_EQ(sql_text(one.expr), one.text) << one.what;
  }
}

// sql_text refuses an alias even at the root, so a select item needs this separate entry point to
// get its AS part.
TEST(SqlText, WritesASelectsItemWithItsAlias) {
  // The alias is quoted with backticks like a column name, which lets it hold a space.
  EXPECT_EQ(named_sql_text(col("x").cast("double").alias("v 0")), "CAST(`x` AS double) AS `v 0`");
  EXPECT_EQ(named_sql_text(call("explode", {call("array", {col("a")})}).alias("e")), "explode(array(`a`)) AS `e`");
  // Without an alias the result is the bare expression text, with no AS added.
  EXPECT_EQ(named_sql_text(col("x")), "`x`");
  // An alias is written once, at the item's root.
  EXPECT_EQ(named_sql_text(col("x").alias("y").alias("z")), std::nullopt);
  // The root here is the addition, so the alias below it is still refused.
  EXPECT_EQ(named_sql_text(col("x").alias("y") + lit_int(1)), std::nullopt);
  // A root alias does not rescue an expression that has no text: percentile_approx with one
  // argument is refused in the table above too.
  EXPECT_EQ(named_sql_text(call("percentile_approx", {col("x")}).alias("p")), std::nullopt);
}

// The result is all or nothing: one text per item in the order given, or nullopt for the whole
// list.
TEST(SqlText, WritesAWholeFramesAggregateAsTheSelectOfItsItems) {
  // Covers three shapes: an aliased aggregate, aggregates buried inside a comparison, and a plain
  // literal. The literal is accepted because other items in the list aggregate.
  const std::vector<Expr> items{call("count", {when(col("in"), lit_int(1))}).alias("n"),
                                call("min", {col("x")}).eq(call("max", {col("x")})), lit_int(1)};
  EXPECT_EQ(aggregate_select_texts(items),
            (std::vector<std::string>{"count(CASE WHEN `in` THEN 1 END) AS `n`", "(min(`x`) = max(`x`))", "1"}));
  // A select of plain values keeps a row per row; an item without its text keeps the aggregate.
  const std::vector<Expr> plain{col("x"), lit_int(1)};
  // Neither item aggregates, so a select of them would return one row per input row instead of a
  // single row.
  EXPECT_EQ(aggregate_select_texts(plain), std::nullopt);
  // The sum alone could be written; the windowed count has no text and takes the list down with
  // it.
  const std::vector<Expr> windowed{call("sum", {col("x")}), call("count", {col("x")}).over(window_over({col("g")}))};
  EXPECT_EQ(aggregate_select_texts(windowed), std::nullopt);
  // An empty list has nothing to select and gives nullopt, not an empty vector.
  EXPECT_EQ(aggregate_select_texts({}), std::nullopt);
}

// Each && puts the expression so far on the left, so the tree grows one level deeper per step.
TEST(SqlText, LeavesDeepNestingToTheCallerAndWritesItsParts) {
  Expr shallow = col("x").gt(lit_int(0));
  // Runs for i = 1 to 9, which makes ten comparisons under nine nested conjunctions, still within
  // the limit.
  for (int i = 1; i < 10; ++i) shallow = shallow && col("x").gt(lit_int(i));
  EXPECT_TRUE(sql_text(shallow).has_value());

  Expr deep = col("x").gt(lit_int(0));
  // Same shape with 99 conjunctions. The kinds of node are unchanged, so depth alone makes the
  // text disappear.
  for (int i = 1; i < 100; ++i) deep = deep && col("x").gt(lit_int(i));
  EXPECT_FALSE(sql_text(deep).has_value());
  // The caller builds the outer nodes itself and hands over the parts that fit.
  const Expr* part = &deep;
  while (!sql_text(*part)) part = &part->args.front();
  // The walk follows the left operand, the deep side. It stops no lower than the ten-comparison
  // conjunction that was shown to have a text, so it ends on an operator node and not on a bare
  // column. The pointer refers into deep, which must stay alive and unchanged meanwhile.
  EXPECT_EQ(part->kind, Expr::Kind::kMethod);
}

}  // namespace
}  // namespace pellar::spark::plans
