/*
 * Checks how segment rules become short, readable names. Rule text is split into shell-style words
 * and parsed into conditions, or conditions are built directly; both routes end in
 * simplify_eda_rule, which merges the clauses of each column using the known column kinds and
 * category lists.
 */
#include "core/algorithms/eda_segment_names.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace pellar::core::algorithms {
namespace {

// Only city gets a category list, so exclusions on home country can never be narrowed down to the
// one value left.
EdaRuleColumns columns() {
  EdaRuleColumns out;
  out.categorical = {"city", "home country"};
  out.continuous = {"age"};
  out.categories["city"] = {{"Rome", true}, {"Oslo", true}, {"Paris", true}};
  return out;
}

TEST(EdaSegmentNames, ShellWordsFollowPosixQuoting) {
  EXPECT_EQ(eda_shell_words("city == \"New York\""), (std::vector<std::string>{"city", "==", "New York"}));
  // Adjacent quoted and bare pieces join into one word: 'b c'd gives b cd.
  EXPECT_EQ(eda_shell_words("a 'b c'd \"e\\\"f\" g\\ h"), (std::vector<std::string>{"a", "b cd", "e\"f", "g h"}));
  EXPECT_THROW(eda_shell_words("city == \"Bosnia"), std::invalid_argument);
  EXPECT_THROW(eda_shell_words("x\\"), std::invalid_argument);
}

TEST(EdaSegmentNames, TextRulesSimplify) {
  const EdaRuleColumns known = columns();
  // The tighter upper bound wins: 30.0 replaces 45.5.
  EXPECT_EQ(simplify_eda_rule(parse_eda_rule("age > 20.0 and age <= 45.5 and age <= 30.0", known), known),
            "20.0 < age <= 30.0");
  // Excluding two of the three cities leaves Paris, so the exclusions turn into an equality.
  EXPECT_EQ(simplify_eda_rule(parse_eda_rule("city != \"Rome\" and city != \"Oslo\"", known), known),
            "city == \"Paris\"");
  EXPECT_EQ(simplify_eda_rule(parse_eda_rule("city != \"Rome\" and age > 1e-5", known), known),
            "city != \"Rome\" and age > 1e-05");
  EXPECT_THROW(parse_eda_rule("age", known), std::out_of_range);
}

TEST(EdaSegmentNames, ALongPathKeepsEachColumnOnceInTheOrderOfItsFirstClause) {
  // A column written with spaces around it counts for the column of its trimmed name, and
  // starts no column of its own; an exclusion met again counts once.
  EdaRuleColumns known;
  known.categorical = {"city", "shop"};
  known.continuous = {"age"};
  known.categories["city"] = {{"a", true}, {"b", true}, {"c", true}, {"d", true}};
  // The last field tells text (true) from number (false).
  std::vector<EdaCondition> path{{" age", ">", "3", false},  {"city", "!=", "a", true},  {"age", "<=", "9", false},
                                 {"city ", "!=", "b", true}, {"shop", "!=", "s1", true}, {"city", "!=", "a", true},
                                 {"age ", ">", "5", false},  {"shop", "!=", "s2", true}, {"shop", "!=", "s1", true},
                                 {"city", "!=", "c", true}};
  // Excluding a, b and c leaves d, while shop has no category list and keeps its exclusions. The
  // later bound 5 replaces 3.
  EXPECT_EQ(simplify_eda_rule(path, known), "city == \"d\" and 5.0 < age <= 9.0 and not shop in [\"s1\", \"s2\"]");
  // Without the last four clauses, c and d both remain for city, so its exclusions stay a list.
  path.resize(6);
  EXPECT_EQ(simplify_eda_rule(path, known), "not city in [\"a\", \"b\"] and 3.0 < age <= 9.0 and shop != \"s1\"");
}

TEST(EdaSegmentNames, StructuredConditionsNeedNoParsing) {
  const EdaRuleColumns known = columns();
  const std::vector<EdaCondition> path{{"home country", "!=", "Bosnia and Herzegovina", true},
                                       {"home country", "!=", "15\" screen", true},
                                       {"age", "<=", "60", false}};
  EXPECT_EQ(simplify_eda_rule(path, known),
            "not home country in [\"Bosnia and Herzegovina\", \"15\" screen\"] and age <= 60.0");
  // A number never matches a text category.
  EdaRuleColumns numbers = known;
  numbers.categories["city"] = {{"1", false}, {"2", false}};
  // A number is written bare, as a filter reads it; a text stays quoted.
  EXPECT_EQ(simplify_eda_rule({{"city", "!=", "1", false}}, numbers), "city == 2");
  EXPECT_EQ(simplify_eda_rule({{"city", "==", "3", false}}, numbers), "city == 3");
  // The text "1" equals neither numeric category, so nothing is ruled out and the exclusion stays.
  EXPECT_EQ(simplify_eda_rule({{"city", "!=", "1", true}}, numbers), "city != \"1\"");
}

}  // namespace
}  // namespace pellar::core::algorithms
