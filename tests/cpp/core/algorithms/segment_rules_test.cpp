/*
 * Checks the text side of segment rules: cutting a rule into clauses and tokens, shortening it,
 * and building new clauses and names. Rules are plain strings joined by " and ", with columns in
 * backticks and texts in quotes, so most cases probe words and marks that must not be read as
 * syntax. Shortening comes in two kinds: one needs to know the kind of each column, the other
 * works from the rule alone.
 */
#include "core/algorithms/segment_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/errors.hpp"

namespace pellar::core::algorithms {
namespace {

using Pieces = std::vector<std::string>;

TEST(SegmentRules, ClausesSplitOutsideQuotesAndKeepEmptyPieces) {
  struct Case {
    std::string rule;
    Pieces clauses;
  };
  // An "and" inside backticks or quotes does not split, and an escaped quote does not end a text.
  // A bare "and" gives two empty clauses, one for each side, and white space around the word is
  // dropped.
  const Case cases[] = {
      {"", {""}},
      {"`a` <= 1", {"`a` <= 1"}},
      {"`a` <= 1 and `b` == \"x\"", {"`a` <= 1", "`b` == \"x\""}},
      {"`dish` == \"salt and pepper\" and `a` > 2", {"`dish` == \"salt and pepper\"", "`a` > 2"}},
      {"`sand and band` == 1", {"`sand and band` == 1"}},
      {"`a` == \"say \\\"and\\\" x\" and `b` == 2", {"`a` == \"say \\\"and\\\" x\"", "`b` == 2"}},
      {"and", {"", ""}},
      {"`a` == 1  and\t`b` == 2", {"`a` == 1", "`b` == 2"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_rule_clauses(c.rule), c.clauses) << c.rule;
}

TEST(SegmentRules, TokensSplitAtWhiteSpaceOutsideQuotes) {
  EXPECT_EQ(split_rule_tokens("`my col` == \"a b\""), (Pieces{"`my col`", "==", "\"a b\""}));
  // The leading space ends an empty first token, which is kept.
  EXPECT_EQ(split_rule_tokens(" x"), (Pieces{"", "x"}));
}

TEST(SegmentRules, ListTextIsPythonsListTextWithoutSingleQuotes) {
  EXPECT_EQ(list_text({"\"Paris\"", "\"Lyon\""}), "[\"Lyon\", \"Paris\"]");
  // Items are sorted as texts, not as numbers, so "10" comes before "9".
  EXPECT_EQ(list_text({"9", "10"}), "[10, 9]");
  EXPECT_EQ(list_text({}), "[]");
  EXPECT_EQ(list_text({"a\tb"}), "[a\\tb]");
}

TEST(SegmentRules, BoundsReadBackInTheShortestForm) {
  EXPECT_EQ(read_bound("3"), 3.0);
  EXPECT_EQ(read_bound("0.000010"), 1e-05);
  // Infinity is a valid bound, while a text that is no number, or an empty one, throws.
  EXPECT_TRUE(std::isinf(read_bound("inf")));
  EXPECT_THROW(read_bound("abc"), common::InvalidArgument);
  EXPECT_THROW(read_bound(""), common::InvalidArgument);
}

TEST(SegmentRules, SimplifiesToOneConditionPerColumn) {
  RuleColumns columns;
  columns.continuous = {"age"};
  columns.categorical = {"code", "city"};
  columns.category_texts["code"] = {"1", "2", "3"};
  // The larger of the lower bounds 30.5 and 40.0 wins, and the two sides merge into one chained
  // condition.
  EXPECT_EQ(simplify_rule("`age` > 30.5 and `age` <= 60.25 and `age` > 40.0", columns), "40.0 < `age` <= 60.25");
  // Excluding 1 and 2 from the known texts 1, 2 and 3 leaves a single one, so the clause turns
  // into an equality.
  EXPECT_EQ(simplify_rule("`code` != 1 and `code` != 2", columns), "`code` == 3");
  // No texts are given for `city`, so its exclusions stay as a sorted list. The bound 1 is written
  // back as 1.0.
  EXPECT_EQ(simplify_rule("`city` != \"b\" and `city` != \"a\" and `age` <= 1", columns),
            "`age` <= 1.0 and not `city` in [\"a\", \"b\"]");
  // A column in none of the lists is dropped, which here leaves an empty rule.
  EXPECT_EQ(simplify_rule("`other` <= 1", columns), "");
}

TEST(SegmentRules, DateColumnsKeepTheirTightestBoundsAsTexts) {
  // A date column is listed among the categories, yet its clauses are ranges of date texts.
  RuleColumns columns;
  columns.categorical = {"signup", "city"};
  columns.dates = {"signup"};
  // The later of the two lower bounds is kept. Dates stay as two separate clauses and are not
  // chained as numbers are.
  EXPECT_EQ(simplify_rule("`signup` > '2023-02-01 00:00:00' and `signup` <= '2023-09-01 00:00:00' and "
                          "`signup` > '2023-05-01 12:00:00'",
                          columns),
            "`signup` > '2023-05-01 12:00:00' and `signup` <= '2023-09-01 00:00:00'");
  // The time zone offset is part of the text and must survive unchanged.
  EXPECT_EQ(simplify_rule("`signup` <= '2023-09-01 00:00:00+02:00' and `city` != \"a\"", columns),
            "`city` != \"a\" and `signup` <= '2023-09-01 00:00:00+02:00'");
  EXPECT_EQ(simplify_rule("`signup` > '2023-09-01 00:00:00'", columns), "`signup` > '2023-09-01 00:00:00'");
}

TEST(SegmentRules, EachColumnsBoundOfASideIsWrittenOnce) {
  struct Case {
    const char* rule;
    const char* written;
  };
  // Lower bounds keep the largest value and upper bounds the smallest: `tenure` <= 61.0 gives way
  // to 48.0. Columns appear in the order they are first named, with the lower bound before the
  // upper, so the last `tenure` clause moves ahead of `charges`. Numbers keep their text, and a
  // rule with nothing to compare comes back as it was.
  const Case cases[] = {
      {"`charges` <= 86.16 and `charges` > 53.31 and `charges` > 54.09 and `charges` <= 55.74",
       "`charges` > 54.09 and `charges` <= 55.74"},
      {"`senior` == True and `tenure` > 42.4 and `tenure` <= 61.0 and `charges` > 45.2 and `charges` > 51.2 and "
       "`tenure` <= 48.0",
       "`senior` == True and `tenure` > 42.4 and `tenure` <= 48.0 and `charges` > 51.2"},
      // Exclusions and equalities all stay; names and texts holding " and " stay whole.
      {"`city` != \"a and b\" and `city` != \"c\" and `a and b` > 1 and `a and b` > 2",
       "`city` != \"a and b\" and `city` != \"c\" and `a and b` > 2"},
      {"`signup` > '2023-02-01 00:00:00' and `signup` > '2023-05-01 12:00:00'", "`signup` > '2023-05-01 12:00:00'"},
      {"`age` < 3 and `age` >= 1 and `age` < 2", "`age` >= 1 and `age` < 2"},
      {"`age` > 30.5", "`age` > 30.5"},
      {"all", "all"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(tightest_bounds_rule(c.rule), c.written) << c.rule;
}

TEST(SegmentRules, ClausesQuoteColumnsAndEdgesTakeTheLastClause) {
  // A backtick in a column name is escaped with a backslash here, unlike in condition_clause,
  // which doubles it.
  EXPECT_EQ(split_clause("a`b", "<=", "1.5"), "`a\\`b` <= 1.5");
  EXPECT_EQ(edge_rule("`a` <= 1 and `b` > 2"), "`b` > 2");
  EXPECT_EQ(edge_rule("`a` <= 1"), "`a` <= 1");
}

TEST(SegmentRules, ChildNamesJoinTheParentAndTheClause) {
  struct Case {
    const char* parent;
    const char* column;
    const char* symbol;
    const char* value;
    const char* expected;
  };
  // An empty parent adds no " and ", so a root's child is named by its clause alone.
  const Case cases[] = {
      {"", "age", "<=", "40.5", "`age` <= 40.5"},
      {"`age` <= 40.5", "city", "==", "\"Lyon\"", "`age` <= 40.5 and `city` == \"Lyon\""},
      {"`a` > 1", "b`c", "!=", "2", "`a` > 1 and `b\\`c` != 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(child_segment_name(c.parent, c.column, c.symbol, c.value), c.expected) << c.parent;
  }
  EXPECT_EQ(join_rule("", "x"), "x");
  EXPECT_EQ(join_rule("a", "b"), "a and b");
}

TEST(SegmentRules, ConditionClausesDoubleBackticksAndQuoteTexts) {
  struct Case {
    const char* feature;
    const char* symbol;
    const char* value;
    bool quote;
    const char* expected;
  };
  // With quote set, the value goes between single quotes, and a backslash is put before each quote
  // or backslash inside it. An empty text still gets its quotes; without them the clause would
  // have no value.
  const Case cases[] = {
      {"age", "<=", "40.5", false, "`age` <= 40.5"},
      {"a`b", "==", "True", false, "`a``b` == True"},
      {"city", "!=", "Lyon", true, "`city` != 'Lyon'"},
      {"city", "==", "l'an \\ x", true, "`city` == 'l\\'an \\\\ x'"},
      {"e", "==", "", true, "`e` == ''"},
  };
  for (const Case& c : cases) EXPECT_EQ(condition_clause(c.feature, c.symbol, c.value, c.quote), c.expected);
}

TEST(SegmentRules, OppositeSymbolsPairUp) {
  const char* pairs[][2] = {{"==", "!="}, {"<=", ">"}, {"<", ">="}};
  // Both directions are checked, so taking the opposite twice returns the first symbol.
  for (const auto& pair : pairs) {
    EXPECT_EQ(opposite_symbol(pair[0]), pair[1]);
    EXPECT_EQ(opposite_symbol(pair[1]), pair[0]);
  }
  EXPECT_THROW(opposite_symbol("=~"), common::InvalidArgument);
}

}  // namespace
}  // namespace pellar::core::algorithms
