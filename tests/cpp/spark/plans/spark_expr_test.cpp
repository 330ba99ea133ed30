/*
 * Checks column expressions without a Spark session, in two ways. The numeric ones (buckets,
 * slots, ranges, the Kolmogorov-Smirnov bucket) are run by `evaluate`, a small interpreter over
 * one double, and compared with plain C++ references or worked values. Those made from conditions,
 * outcomes and column types are mostly turned into text by `shape` and compared with the text
 * expected. `evaluate`, `decide` and `holds` call one another: a `when` chain goes to `decide`,
 * which tests each branch through `holds`, which evaluates the condition.
 */
#include "spark/plans/spark_expr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "core/datasets/condition.hpp"
#include "spark/calculation_handlers/ks_batch_exprs.hpp"
#include "spark/plans/bucket_exprs.hpp"
#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::plans {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Declared ahead because `holds` and `decide` call it and it calls `decide`.
std::optional<double> evaluate(const Expr& expr, double v);

// A `when` chain: whether one of its branches took the row, and that branch's value.
struct Decision {
  // True with an empty `value` means that a branch took the row and gave null, which must not fall
  // through to a later branch; false means that no branch has taken it yet.
  bool decided = false;
  std::optional<double> value;
};

// A null condition does not hold, as in SQL, where `when` takes a branch on true alone.
bool holds(const Expr& condition, double v) {
  const std::optional<double> truth = evaluate(condition, v);
  return truth && *truth != 0.0;
}

// A chain is nested backwards: the innermost node is the call `when(condition, value)`, and each
// later `when` or `otherwise` is a method whose argument 0 is the chain before it. Going down
// first lets the earliest branch that holds win.
Decision decide(const Expr& expr, double v) {
  if (expr.kind == Expr::Kind::kCall) {
    if (holds(expr.args.at(0), v)) return {true, evaluate(expr.args.at(1), v)};
    return {};
  }
  const Decision before = decide(expr.args.at(0), v);
  if (before.decided) return before;
  // `otherwise` carries its value in argument 1, while a chained `when` has its condition there
  // and its value in argument 2.
  if (expr.method == Method::kOtherwise) return {true, evaluate(expr.args.at(1), v)};
  if (holds(expr.args.at(1), v)) return {true, evaluate(expr.args.at(2), v)};
  return {};
}

// A small evaluator of numeric plan nodes over one double `v` (the field "v"), enough to
// check what the bucket and range expressions compute row by row; nullopt is SQL null.
std::optional<double> evaluate(const Expr& expr, double v) {
  // Evaluated on demand, so that `coalesce` stops at its first value and `element_at` leaves its
  // array argument to be parsed apart.
  auto arg = [&](std::size_t i) { return evaluate(expr.args.at(i), v); };
  switch (expr.kind) {
    case Expr::Kind::kField:
      // The field's name is not looked at: every field reads as the one value.
      return v;
    case Expr::Kind::kLiteral:
      if (expr.value.kind == Scalar::Kind::kNull) return std::nullopt;
      if (expr.value.kind == Scalar::Kind::kDouble) return expr.value.number;
      // A text read as a double ("Infinity", "-Infinity").
      if (expr.value.kind == Scalar::Kind::kText) return std::stod(expr.value.text);
      // Whole numbers and booleans share the `integer` member, so true reads as 1.0.
      return static_cast<double>(expr.value.integer);
    case Expr::Kind::kCall: {
      // A chain that no branch takes and that has no `otherwise` is null.
      if (expr.name == "when") return decide(expr, v).value;
      // This call and the next three dereference their operands without a test, so an expression
      // under test must keep nulls away from them, for instance behind a `when`.
      if (expr.name == "isnan") return std::isnan(*arg(0)) ? 1.0 : 0.0;
      if (expr.name == "floor") return std::floor(*arg(0));
      if (expr.name == "least") return std::fmin(*arg(0), *arg(1));
      if (expr.name == "greatest") return std::fmax(*arg(0), *arg(1));
      if (expr.name == "coalesce") {
        for (std::size_t i = 0; i < expr.args.size(); ++i) {
          if (const auto one = arg(i)) return one;
        }
        return std::nullopt;
      }
      if (expr.name == "element_at") {
        // The folded array: split(lit(text), ",") cast to array<double>; a null index reads null.
        const std::optional<double> index = arg(1);
        if (!index) return std::nullopt;
        const Expr& array = expr.args.at(0);
        const std::string& text = array.args.at(0).args.at(0).value.text;
        std::vector<double> items;
        std::stringstream in(text);
        for (std::string item; std::getline(in, item, ',');) items.push_back(std::stod(item));
        // SQL counts array items from 1. An index of 0 or one past the end makes `at` throw, so a
        // bucket expression that looks outside its edges stops the test instead of reading a stray
        // value.
        return items.at(static_cast<std::size_t>(*index) - 1);
      }
      ADD_FAILURE() << "unexpected function " << expr.name;
      return std::nullopt;
    }
    case Expr::Kind::kMethod: {
      // Chains are settled before the operands are read, because their arguments are conditions
      // and values rather than a left and a right side.
      if (expr.method == Method::kWhen || expr.method == Method::kOtherwise) return decide(expr, v).value;
      const auto left = arg(0);
      // `not` has no second argument and that of a cast is a type name, so both are handled before
      // the right operand is evaluated.
      if (expr.method == Method::kNot) return left ? std::optional<double>(*left == 0.0 ? 1.0 : 0.0) : std::nullopt;
      if (expr.method == Method::kCast) {
        if (!left) return std::nullopt;
        // A cast to int drops the fraction towards zero, so 2.9 gives 2 and -0.5 gives 0; other
        // casts leave the number as it is.
        return expr.args.at(1).value.text == "int" ? std::trunc(*left) : *left;
      }
      const auto right = arg(1);
      // A null on either side gives null, for `and` too. As a condition that takes no branch, just
      // as false does.
      if (!left || !right) return std::nullopt;
      switch (expr.method) {
        case Method::kAnd:
          return (*left != 0.0 && *right != 0.0) ? 1.0 : 0.0;
        case Method::kGe:
          return *left >= *right ? 1.0 : 0.0;
        case Method::kLe:
          return *left <= *right ? 1.0 : 0.0;
        case Method::kLt:
          return *left < *right ? 1.0 : 0.0;
        case Method::kGt:
          return *left > *right ? 1.0 : 0.0;
        case Method::kEq:
          return *left == *right ? 1.0 : 0.0;
        case Method::kAdd:
          return *left + *right;
        case Method::kSub:
          return *left - *right;
        case Method::kDiv:
          return *left / *right;
        default:
          ADD_FAILURE() << "unexpected method";
          return std::nullopt;
      }
    }
    default:
      ADD_FAILURE() << "unexpected node";
      return std::nullopt;
  }
}

// The in-memory histogram's bucket: [e_i, e_i+1), the last bucket closed, an infinity beyond
// the edges in the outer bucket on its side.
std::optional<double> reference_bucket(double v, const std::vector<double>& edges) {
  // Infinities come first because the test against the edges below would turn them away. Five
  // edges make four buckets, so +inf goes to bucket 5 - 2 = 3.
  if (std::isinf(v)) return v < 0.0 ? 0.0 : static_cast<double>(edges.size() - 2);
  if (std::isnan(v) || v < edges.front() || v > edges.back()) return std::nullopt;
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    // With edges 0 to 4, the value 4.0 has no bucket to its right and stays in bucket 3. Over the
    // repeated edge of {1, 1, 2}, the value 1.0 is not below the second edge, so it skips the
    // empty bucket 0 and lands in 1.
    if (v >= edges[i] && (v < edges[i + 1] || i + 2 == edges.size())) return static_cast<double>(i);
  }
  return std::nullopt;
}

TEST(BucketExpr, AssignsTheHistogramBucketOnEvenAndUnevenEdges) {
  struct Case {
    std::vector<double> edges;
    bool even;
  };
  const Case cases[] = {
      {{0.0, 1.0, 2.0, 3.0, 4.0}, true},
      {{-1.0, -0.5, 0.0, 0.5, 1.0, 1.5}, true},
      {{0.0, 0.1, 5.0, 5.5, 100.0}, false},
      {{1.0, 1.0, 2.0}, false},
  };
  // The probes cover values on the edges, between them, just under one (3.999), outside them on
  // both sides, and the three that are not finite.
  const double probes[] = {-2.0, -1.0,  -0.75, -0.5, 0.0, 0.05, 0.1,  0.99,  1.0,  1.5,  2.0,  2.5,
                           3.0,  3.999, 4.0,   4.5,  5.0, 5.25, 50.0, 100.0, kNaN, kInf, -kInf};
  for (const Case& one : cases) {
    EXPECT_EQ(nearly_even(one.edges), one.even);
    const Expr bucket = bucket_expr(field("v"), one.edges);
    for (const double v : probes) {
      const auto got = evaluate(bucket, v);
      const auto want = reference_bucket(v, one.edges);
      // Whether there is a bucket at all is compared first, as an assertion, since the numbers are
      // read only where one exists.
      ASSERT_EQ(got.has_value(), want.has_value()) << "value " << v;
      if (got) {
        EXPECT_EQ(*got, *want) << "value " << v;
      }
    }
    // The guess computed apart, as a projection of its own gives it, leads to the same bucket.
    const std::optional<Expr> guess = bucket_guess(field("v"), one.edges);
    // Uneven edges give no guess, and the loop moves on to the next case.
    ASSERT_EQ(guess.has_value(), one.even);
    if (!guess) continue;
    const Expr from_guess = bucket_from_guess(field("v"), one.edges, *guess);
    for (const double v : probes) {
      const auto got = evaluate(from_guess, v);
      const auto want = reference_bucket(v, one.edges);
      ASSERT_EQ(got.has_value(), want.has_value()) << "value " << v;
      if (got) {
        EXPECT_EQ(*got, *want) << "value " << v;
      }
    }
  }
}

// The slotted bucket: a value within the edges in its bucket, one beyond them in its slot after
// the buckets (-inf, +inf, finite below, finite above), NaN in none.
std::optional<double> reference_slot(double v, const std::vector<double>& edges) {
  // Slots are numbered after the buckets. Edges {0, 1, 2, 3} make buckets 0 to 2, so -inf goes to
  // 3, +inf to 4, -2.0 to 5 and 7.0 to 6.
  const auto buckets = static_cast<double>(edges.size() - 1);
  if (std::isnan(v)) return std::nullopt;
  // The edges are tested before the infinities, so an infinite edge keeps its value in a bucket:
  // with {-inf, 0, inf}, -inf is in bucket 0 and +inf in bucket 1, not in slots.
  if (v >= edges.front() && v <= edges.back()) return reference_bucket(v, edges);
  if (std::isinf(v)) return buckets + (v < 0.0 ? 0.0 : 1.0);
  return buckets + (v < edges.front() ? 2.0 : 3.0);
}

TEST(BucketExpr, PutsAValueBeyondTheEdgesInItsSlot) {
  const std::vector<std::vector<double>> edge_sets = {{0.0, 1.0, 2.0, 3.0}, {0.0, 0.1, 5.0, 5.5}, {-kInf, 0.0, kInf}};
  const double probes[] = {-2.0, 0.0, 0.5, 1.0, 2.5, 3.0, 3.5, 5.5, 7.0, kNaN, kInf, -kInf};
  for (const std::vector<double>& edges : edge_sets) {
    const Expr bucket = slotted_bucket_expr(field("v"), edges);
    const std::optional<Expr> guess = bucket_guess(field("v"), edges);
    for (const double v : probes) {
      const auto want = reference_slot(v, edges);
      // Two empty optionals compare equal, so this also checks that NaN has neither a bucket nor a
      // slot.
      EXPECT_EQ(evaluate(bucket, v), want) << "value " << v;
      if (guess) {
        EXPECT_EQ(evaluate(slotted_bucket_from_guess(field("v"), edges, *guess), v), want) << "value " << v;
      }
    }
  }
  // `reference_slot` adds 0 to 3 to the number of buckets; a further slot would need a case there
  // too.
  EXPECT_EQ(kBeyondSlots, 4);
}

TEST(BucketExpr, CountsNothingOnUnusableEdges) {
  const std::vector<double> with_nan = {0.0, kNaN, 1.0};
  const std::vector<double> one_edge = {0.0};
  for (const auto* edges : {&with_nan, &one_edge}) {
    const Expr bucket = bucket_expr(field("v"), *edges);
    // Edges that cannot be used give null, not an error, so the row is counted in no bucket.
    EXPECT_FALSE(evaluate(bucket, 0.5).has_value());
    EXPECT_FALSE(evaluate(slotted_bucket_expr(field("v"), *edges), 0.5).has_value());
  }
  // Edges of samples without a finite value still give an infinity its slot (two buckets here).
  EXPECT_EQ(evaluate(slotted_bucket_expr(field("v"), with_nan), -kInf), 2.0);
  // Three edges count as two buckets even with a NaN among them, which puts +inf at 2 + 1 = 3.
  EXPECT_EQ(evaluate(slotted_bucket_expr(field("v"), with_nan), kInf), 3.0);
  // A single edge bounds no bucket, and then an infinity has no slot either.
  EXPECT_FALSE(evaluate(slotted_bucket_expr(field("v"), one_edge), kInf).has_value());
}

TEST(RangeExpr, CountsTheBoundsAtOrBelowTheValue) {
  const std::vector<double> bounds = {1.0, 2.0, 4.0, 8.0};
  const Expr range = range_expr(field("v"), bounds);
  // A bound equal to the value counts: 1.0 gives 1, 7.9 passes 1, 2 and 4 and gives 3, and 8.0
  // gives all 4.
  const std::pair<double, double> cases[] = {{0.5, 0}, {1.0, 1}, {1.5, 1}, {2.0, 2}, {7.9, 3}, {8.0, 4}, {9.0, 4}};
  for (const auto& [v, want] : cases) EXPECT_EQ(*evaluate(range, v), want) << v;
}

TEST(SparkExpr, NamesEachMethodAsTheDataFrameApiDoes) {
  // PySpark overloads the operators through Python's special methods, so `and` and the division go
  // by those names. The others mix camel case and snake case as PySpark itself does, so a name
  // cannot be derived by one rule.
  const std::pair<Method, const char*> cases[] = {{Method::kAnd, "__and__"},
                                                  {Method::kDiv, "__truediv__"},
                                                  {Method::kIsNotNull, "isNotNull"},
                                                  {Method::kOtherwise, "otherwise"},
                                                  {Method::kDescNullsLast, "desc_nulls_last"},
                                                  {Method::kGroupBy, "groupBy"},
                                                  {Method::kUnionByName, "unionByName"},
                                                  {Method::kDropDuplicates, "dropDuplicates"},
                                                  {Method::kJoin, "join"}};
  for (const auto& [method, name] : cases) EXPECT_STREQ(method_name(method), name);
}

TEST(LongArray, FoldsTheValuesIntoOneText) {
  // The last value is 2^53 + 1, which a double cannot hold: a way through doubles would write it
  // as 9007199254740992.
  const std::vector<std::int64_t> values = {3, -1, 9007199254740993LL};
  const Expr array = long_array(values);
  ASSERT_EQ(array.kind, Expr::Kind::kMethod);
  EXPECT_EQ(array.method, Method::kCast);
  EXPECT_EQ(array.args.at(1).value.text, "array<bigint>");
  EXPECT_EQ(array.args.at(0).args.at(0).value.text, "3,-1,9007199254740993");
  // One infinity among the values changes the form: the array becomes a call with an argument per
  // value instead of one text to be split and cast.
  const std::vector<double> infinite = {1.0, std::numeric_limits<double>::infinity()};
  const Expr doubles = double_array(infinite);
  EXPECT_EQ(doubles.kind, Expr::Kind::kCall);
  EXPECT_EQ(doubles.name, "array");
  EXPECT_EQ(doubles.args.size(), 2u);
}

// The shape of a condition's Column as text, to compare against a table of cases.
std::string shape(const Expr& expr) {
  switch (expr.kind) {
    case Expr::Kind::kColumn:
      return "`" + expr.name + "`";
    case Expr::Kind::kLiteral:
      switch (expr.value.kind) {
        case Scalar::Kind::kBool:
          return expr.value.integer ? "true" : "false";
        case Scalar::Kind::kInt:
          return std::to_string(expr.value.integer);
        case Scalar::Kind::kText:
          return "'" + expr.value.text + "'";
        default:
          // Doubles and nulls both print as `lit`, so the expected texts below do not tell a NaN
          // from a null.
          return "lit";
      }
    case Expr::Kind::kValue:
      return expr.value.text;
    case Expr::Kind::kValues:
      // Of a list of values only the length is printed.
      return "[" + std::to_string(expr.values.size()) + "]";
    case Expr::Kind::kCall: {
      std::string out = expr.name + "(";
      for (std::size_t i = 0; i < expr.args.size(); ++i) out += (i ? ", " : "") + shape(expr.args[i]);
      return out + ")";
    }
    case Expr::Kind::kMethod: {
      // The names are picked by the enumerator's number, so they must stand in the order in which
      // `Method` declares its first fourteen members. Later methods all print as `method`, so two
      // different null tests look the same here.
      static const char* const kNames[] = {
          "and", "or", "not", "==", "!=", "<", "<=", ">", ">=", "+", "-", "*", "/", "cast"};
      const auto index = static_cast<std::size_t>(expr.method);
      std::string out = (index < std::size(kNames) ? kNames[index] : "method") + std::string("(");
      for (std::size_t i = 0; i < expr.args.size(); ++i) out += (i ? ", " : "") + shape(expr.args[i]);
      return out + ")";
    }
    default:
      return "?";
  }
}

TEST(ConditionExpr, LeavesAComparisonWithAMissingCellUnknownAndSelectsNoUnknownRow) {
  const ColumnTypes types = {{"a", "long"},    {"x", "double"}, {"t", "string"},
                             {"b", "boolean"}, {"d", "date"},   {"s", "timestamp"}};
  struct Case {
    const char* condition;
    const char* shape;
  };
  // A null compares as null whatever the operator, NaN is read as null, and the negation of
  // null is null: only the whole condition's null becomes false.
  const Case cases[] = {
      {"`a` == 1", "coalesce(==(`a`, 1), false)"},
      {"`a` != 1", "coalesce(!=(`a`, 1), false)"},
      {"not `a` != 1", "coalesce(not(!=(`a`, 1)), false)"},
      {"`x` > 1", "coalesce(>(nanvl(`x`, cast(lit, double)), 1), false)"},
      {"`x` != 1", "coalesce(!=(nanvl(`x`, cast(lit, double)), 1), false)"},
      {"`x` != nan", "coalesce(cast(lit, boolean), false)"},
      {"`t` == 1", "coalesce(when(method(`t`), false), false)"},
      {"`a` == 'q'", "coalesce(when(method(`a`), false), false)"},
      {"`a` != 'q'", "coalesce(when(method(`a`), true), false)"},
      {"`b` == 1", "coalesce(==(cast(`b`, double), 1), false)"},
      {"`b` != False", "coalesce(!=(`b`, false), false)"},
      // A date beside a text is its midnight beside the text's instant; a time stamp is itself.
      {"`d` < '2021-03-05 14:24:00'", "coalesce(<(cast(`d`, timestamp_ntz), '2021-03-05 14:24:00'), false)"},
      {"`d` != '2021-03-05'", "coalesce(!=(cast(`d`, timestamp_ntz), '2021-03-05'), false)"},
      {"`s` >= '2021-03-05'", "coalesce(>=(`s`, '2021-03-05'), false)"},
      {"`a` == 1 and `t` == 'q'", "coalesce(and(==(`a`, 1), ==(`t`, 'q')), false)"},
      {"", "true"},
  };
  // Each condition text is parsed and built into an expression, whose printed form must match in
  // full. The outermost `coalesce` is where an unknown row becomes false; inside it a null stays
  // null, so `not` cannot turn a missing cell into a match. The empty condition is plain true,
  // without a `coalesce`.
  for (const Case& one : cases) EXPECT_EQ(shape(condition_expr_of_text(one.condition, types)), one.shape);
}

TEST(EqualsValue, ReadsAnOutcomeAsTheConditionLanguageDoes) {
  // A label of texts holds no row of the outcome 1 (Spark would cast the texts to numbers, and
  // stop on "yes" in an ANSI session), nor a label of numbers a row of the outcome "1".
  const ColumnTypes types = {{"y", "string"}, {"n", "long"}, {"b", "boolean"}};
  using core::datasets::Literal;
  // The members are the kind, the whole number, the double and the text, of which the one the kind
  // names is filled.
  const auto whole = [](std::int64_t v) { return Literal{Literal::Kind::kInt, v, 0.0, {}}; };
  const auto text = [](std::string v) { return Literal{Literal::Kind::kText, 0, 0.0, std::move(v)}; };
  EXPECT_EQ(shape(equals_value("y", whole(1), types)), "coalesce(when(method(`y`), false), false)");
  EXPECT_EQ(shape(equals_value("y", text("yes"), types)), "coalesce(==(`y`, 'yes'), false)");
  EXPECT_EQ(shape(equals_value("n", text("1"), types)), "coalesce(when(method(`n`), false), false)");
  EXPECT_EQ(shape(equals_value("n", whole(1), types)), "coalesce(==(`n`, 1), false)");
  // A boolean column is cast to a number to be compared with 1, as in the conditions above.
  EXPECT_EQ(shape(equals_value("b", whole(1), types)), "coalesce(==(cast(`b`, double), 1), false)");
  // The name is absent from `types` and holds a dot: it stays one quoted column name and is not
  // split into a field `b` of `a`.
  EXPECT_EQ(shape(equals_value("a.b", whole(0), types)), "coalesce(==(`a.b`, 0), false)");
}

TEST(ConditionExpr, RefusesOrderingATextAgainstANumber) {
  const ColumnTypes types = {{"t", "string"}};
  // Equality between a text and a number has an answer, but order has none, so the mismatch is
  // thrown while the expression is built, before a job could run.
  EXPECT_THROW(condition_expr_of_text("`t` < 3", types), common::TypeMismatch);
}

TEST(ConditionExpr, HandsOtherTextToSparkSql) {
  const Expr expr = condition_expr_of_text("a = 1 OR b IS NULL", {});
  // The text goes unchanged into a single `expr` call, and no column types are needed for it.
  EXPECT_EQ(expr.kind, Expr::Kind::kCall);
  EXPECT_EQ(expr.name, "expr");
  EXPECT_EQ(expr.args.at(0).value.text, "a = 1 OR b IS NULL");
}

TEST(SparkColumns, MissingCellsIncludeNanOnlyInFloatingColumns) {
  EXPECT_EQ(shape(missing_cell("x", "double")), "or(method(`x`), isnan(`x`))");
  EXPECT_EQ(shape(missing_cell("a", "long")), "method(`a`)");
  EXPECT_EQ(shape(present_column("a", "long")), "`a`");
  // A `when` without an `otherwise` gives null where the test fails, which turns NaN into null; a
  // whole column cannot hold NaN and stays bare.
  EXPECT_EQ(shape(present_column("x", "float")), "when(not(isnan(`x`)), `x`)");
}

// The Kolmogorov-Smirnov passes' bucket of a value is floor((v - low) / width) clamped into
// the buckets, whatever form the plan computes it in: at the extremes, on and just beside
// the buckets' edges, and beyond them on both sides.
TEST(BucketExpr, TestsBucketIsTheClampedFloor) {
  // Low end -2, width 0.25 and 16 buckets, which together cover -2 to 2.
  const calculation_handlers::Bucketing bucketing{-2.0, 0.25, 16};
  const Expr bucket = calculation_handlers::ks_bucket_of(field("v"), bucketing);
  // The closest doubles around the edge at -1.0: (-1 + 2) / 0.25 is exactly 4, so the one below
  // belongs to bucket 3 and the one above to bucket 4. A form that rounds differently would show
  // here.
  const double below = std::nextafter(-1.0, -kInf), above = std::nextafter(-1.0, kInf);
  for (const double v : {-2.0, std::nextafter(-2.0, kInf), -1.75, below, -1.0, above, 0.0, -0.0, 1.9, 2.0,
                         std::nextafter(-2.0, -kInf), -2.2, -2.25, -3.0, -1e9, 2.01, 1e9}) {
    // The clamp closes both ends: 2.0 gives floor 16 and goes to 15, while -2.25 gives -1 and goes
    // to 0.
    const double expected = std::clamp(std::floor((v + 2.0) / 0.25), 0.0, 15.0);
    EXPECT_EQ(evaluate(bucket, v), expected) << v;
  }
}

}  // namespace
}  // namespace pellar::spark::plans
