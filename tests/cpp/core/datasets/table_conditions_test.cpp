#include "core/datasets/table_conditions.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::datasets {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A column of texts as an object column of Python texts becomes (missing rows flagged).
TableColumn text_column(const std::vector<std::string_view>& texts, const std::vector<std::uint8_t>& missing) {
  TableColumn column = TableColumn::factorise("t", texts, missing);
  column.set_plain_texts(true);
  return column;
}

// The mask of the one comparison `condition` over `left` (and `right` for a column).
std::optional<Mask> compared(const char* condition, const TableColumn& left, const TableColumn* right = nullptr) {
  const ConditionTree tree = parse_condition(condition, {.allow_membership = true});
  return compare_table_columns(tree.nodes[static_cast<std::size_t>(tree.root)], left, right);
}

TEST(TableConditions, AnswersComparisonsAndLeavesThoseWithAMissingCellUnknown) {
  const TableColumn numbers = TableColumn::own_float64("x", {1.0, kNaN, 3.5});
  const TableColumn texts = text_column({"b", "", "\xc3\xa9", "a"}, {0, 1, 0, 0});  // "é" sorts after "z"
  struct Case {
    const char* condition;
    const TableColumn* column;
    Mask expected;
  };
  constexpr std::uint8_t U = kUnknownEntry;
  const Case cases[] = {
      {"`x` >= 1.5", &numbers, {0, U, 1}},
      {"`x` != 3.5", &numbers, {1, U, 0}},
      // A number never equals a text; a missing one is not known to differ.
      {"`x` == 'a'", &numbers, {0, U, 0}},
      {"`x` != 'a'", &numbers, {1, U, 1}},
      // Texts compare code point by code point; a missing value satisfies no comparison.
      {"`t` > 'z'", &texts, {0, U, 1, 0}},
      {"`t` < 'b'", &texts, {0, U, 0, 1}},
      {"`t` == 'b'", &texts, {1, U, 0, 0}},
      {"`t` != 'b'", &texts, {0, U, 1, 1}},
      {"`t` == 1", &texts, {0, U, 0, 0}},
      {"`t` != True", &texts, {1, U, 1, 1}},
      {"`t` in ['a', 'b', 2]", &texts, {1, U, 0, 1}},
      {"`x` in [3.5, 'a']", &numbers, {0, U, 1}},
      {"`x` in [nan]", &numbers, {U, U, U}},  // NaN equals nothing, not even NaN
  };
  for (const Case& c : cases) {
    const std::optional<Mask> mask = compared(c.condition, *c.column);
    ASSERT_TRUE(mask.has_value()) << c.condition;
    EXPECT_EQ(*mask, c.expected) << c.condition;
  }
}

TEST(TableConditions, LeavesToTheFrameLibraryWhatItAnswersItsOwnWay) {
  const TableColumn numbers = TableColumn::own_float64("x", {1.0, 2.0});
  const TableColumn texts = text_column({"a", "b"}, {0, 0});
  const TableColumn objects = TableColumn::factorise("o", std::vector<std::string_view>{"1", "1.0"});
  const TableColumn times = TableColumn::own_datetime("d", {0, 1});
  // Ordering a number against a text is refused (the frame library raises its error), as is
  // any column not numeric or of texts.
  for (const char* condition : {"`x` < 'a'", "`t` >= 1"}) {
    EXPECT_FALSE(compared(condition, condition[1] == 'x' ? numbers : texts).has_value()) << condition;
  }
  EXPECT_FALSE(compared("`o` == '1'", objects).has_value());
  EXPECT_FALSE(compared("`d` > 0", times).has_value());
  EXPECT_FALSE(compared("`t` == `t`", texts, &texts).has_value());
  const std::optional<Mask> columns = compared("`x` < `y`", numbers, &numbers);
  ASSERT_TRUE(columns.has_value());
  EXPECT_EQ(*columns, (Mask{0, 0}));
}

TEST(TableConditions, CombinesLeavesAndGivesUpWhenOneLeafCannotBeAnswered) {
  const std::map<std::string, Mask> leaves = {{"a", {1, 1, 0, 0}}, {"b", {1, 0, 1, 0}}};
  auto leaf = [&](const ConditionNode& node) -> std::optional<Mask> {
    const auto found = leaves.find(node.left.column);
    if (found == leaves.end()) return std::nullopt;
    return found->second;
  };
  struct Case {
    const char* condition;
    std::optional<Mask> expected;
  };
  const Case cases[] = {
      {"`a` == 1 and `b` == 1", Mask{1, 0, 0, 0}},
      {"`a` == 1 or `b` == 1", Mask{1, 1, 1, 0}},
      {"not (`a` == 1 and `b` == 1)", Mask{0, 1, 1, 1}},
      {"`a` == 1 and (`b` == 1 or `c` == 1)", std::nullopt},
      {"not `c` == 1", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(combine_condition(parse_condition(c.condition), 4, leaf), c.expected) << c.condition;
  }
  EXPECT_EQ(combine_condition(parse_condition("()", {.allow_membership = true}), 3, leaf), (Mask{1, 1, 1}));
}

TEST(TableConditions, JoinsUnknownLeavesByThreeValuedLogicAndSelectsNoUnknownRow) {
  // `u` is a comparison of a nullable column whose last two cells are missing (pandas' NA).
  constexpr std::uint8_t U = kUnknownEntry;
  const std::map<std::string, Mask> leaves = {{"a", {1, 0, 1, 0}}, {"u", {1, 0, U, U}}};
  auto leaf = [&](const ConditionNode& node) -> std::optional<Mask> { return leaves.at(node.left.column); };
  struct Case {
    const char* condition;
    Mask expected;
  };
  const Case cases[] = {
      {"`u` == 1", Mask{1, 0, 0, 0}},
      {"not `u` == 1", Mask{0, 1, 0, 0}},
      {"`a` == 1 or `u` == 1", Mask{1, 0, 1, 0}},
      {"not (`a` == 1 or `u` == 1)", Mask{0, 1, 0, 0}},
      {"`a` == 1 and `u` == 1", Mask{1, 0, 0, 0}},
      {"not (`a` == 1 and `u` == 1)", Mask{0, 1, 0, 1}},
      {"not not `u` == 1", Mask{1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(combine_condition(parse_condition(c.condition), 4, leaf), c.expected) << c.condition;
  }
  // A membership of a nullable column is unknown at its missing cells, so that "not in"
  // selects none of them either.
  TableColumn nullable = TableColumn::own_int64("n", {1, 0, 2});
  nullable.own_missing_flags({0, 1, 0});
  const ConditionTree tree = parse_condition("`n` in [1, 0]", {.allow_membership = true});
  const std::optional<Mask> member =
      compare_table_columns(tree.nodes[static_cast<std::size_t>(tree.root)], nullable, nullptr);
  ASSERT_TRUE(member.has_value());
  EXPECT_EQ(*member, (Mask{1, U, 0}));
  EXPECT_EQ(
      combine_condition(parse_condition("`n` not in [1, 0]", {.allow_membership = true}), 3,
                        [&](const ConditionNode& node) { return compare_table_columns(node, nullable, nullptr); }),
      (Mask{0, 0, 1}));
}

TEST(TableConditions, NoComparisonNorItsNegationSelectsAMissingCellOfAnyKind) {
  // Four rows of each kind: the third cell missing.
  const TableColumn floats = TableColumn::own_float64("v", {1.0, 0.0, kNaN, 1.0});
  TableColumn integers = TableColumn::own_int64("v", {1, 0, 0, 1});
  integers.own_missing_flags({0, 0, 1, 0});
  const std::vector<std::uint8_t> truths = {1, 0, 0, 1};
  TableColumn booleans = TableColumn::borrow_bool("v", truths.data(), 4, 1);
  booleans.own_missing_flags({0, 0, 1, 0});
  const TableColumn texts = text_column({"1", "0", "", "1"}, {0, 0, 1, 0});
  struct Kind {
    const char* name;
    const TableColumn* column;
    const char* one;  // the literal of the first row's value
  };
  const Kind kinds[] = {{"float", &floats, "1"},
                        {"nullable integer", &integers, "1"},
                        {"nullable truth value", &booleans, "True"},
                        {"texts", &texts, "'1'"}};
  struct Case {
    const char* form;  // the condition, the literal written in place of {}
    Mask expected;
  };
  const Case cases[] = {
      {"`v` == {}", {1, 0, 0, 1}},
      {"`v` != {}", {0, 1, 0, 0}},
      {"not `v` == {}", {0, 1, 0, 0}},
      {"not `v` != {}", {1, 0, 0, 1}},
      {"`v` == {} or `v` != {}", {1, 1, 0, 1}},
      {"not (`v` == {} and `v` != {})", {1, 1, 0, 1}},
      {"`v` in [{}]", {1, 0, 0, 1}},
      {"`v` not in [{}]", {0, 1, 0, 0}},
  };
  for (const Kind& kind : kinds) {
    for (const Case& c : cases) {
      std::string condition = c.form;
      for (std::size_t at = condition.find("{}"); at != std::string::npos; at = condition.find("{}"))
        condition.replace(at, 2, kind.one);
      const std::optional<Mask> mask = combine_condition(
          parse_condition(condition, {.allow_membership = true}), 4,
          [&](const ConditionNode& node) { return compare_table_columns(node, *kind.column, nullptr); });
      ASSERT_TRUE(mask.has_value()) << kind.name << ": " << condition;
      EXPECT_EQ(*mask, c.expected) << kind.name << ": " << condition;
    }
  }
}

TEST(TableConditions, TakesAMaskAtRowPositions) {
  const Mask mask = {1, 0, 1, 0};
  EXPECT_EQ(take_mask(mask, std::vector<std::int64_t>{3, 2, 2, 0}), (Mask{0, 1, 1, 1}));
  EXPECT_TRUE(take_mask(mask, {}).empty());
}

}  // namespace
}  // namespace pellar::core::datasets
