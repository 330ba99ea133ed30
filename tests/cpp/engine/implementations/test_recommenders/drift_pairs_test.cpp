/*
 * Checks how a table is compared with the ancestor it was taken from, one column at a time, to
 * tell whether the column lost its missing cells and is otherwise unchanged. Small builders turn
 * lists of cells into columns, columns into a table, and a table with its row labels and type
 * texts into a HeldTable. A TablePair then takes the table at hand first and the ancestor second,
 * and is asked about a column by its name. Rows are matched through their labels, not their
 * positions, so the labels given to each table decide which cells meet.
 */
#include "engine/implementations/test_recommenders/drift_pairs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/datasets/buffer_columns.hpp"

namespace pellar::engine::implementations::test_recommenders {
namespace {

using core::datasets::ColumnTexts;
using core::datasets::Table;
using core::datasets::TableColumn;

// Tests the rule alone, on facts written by hand. The four flags are, in order: own gaps, ancestor
// gaps, rows all found in the ancestor, values equal there. The first case passes, and each later
// one flips a single flag of it, so each condition is shown to be needed by itself.
TEST(DriftPairs, ATableCutToTheKnownValuesHoldsPresentCellsOnly) {
  struct Case {
    ColumnPair pair;
    bool present_only;
    const char* what;
  };
  const Case cases[] = {
      {{false, true, true, true}, true, "the rows of the unknown labels dropped"},
      {{true, true, true, true}, false, "the table keeps some missing cells"},
      {{false, false, true, true}, false, "the ancestor holds no missing cell"},
      {{false, true, true, false}, false, "the missing cells filled in (or values changed)"},
      {{false, true, false, true}, false, "rows of its own (a concat, a merge)"},
  };
  for (const Case& one : cases) EXPECT_EQ(holds_present_cells_only(one.pair), one.present_only) << one.what;
}

// A cell of a column of texts (or of values written as texts): nullopt is a missing cell.
using Cell = std::optional<std::string>;

/// A column of texts as the converter codes one: `plain` for an object column of texts, else
/// a column of categories; `numbers` for values that are integers.
TableColumn coded(const std::string& name, const std::vector<Cell>& cells, bool plain, bool numbers = false) {
  // The texts, missing flags and numbers are filled together, one entry per cell, so position i
  // means the same row in each of them. With `numbers` set the column is not marked plain,
  // whatever `plain` says.
  ColumnTexts texts;
  texts.name = name;
  texts.plain = plain && !numbers;
  texts.texts_only = !numbers;
  texts.numbers_only = numbers;
  for (const Cell& cell : cells) {
    // A gap still takes a place in the storage, under the text "None"; only its flag of 1 tells it
    // from a real text "None".
    texts.storage.push_back(cell.value_or("None"));
    texts.missing.push_back(cell ? 0 : 1);
    texts.numbers.push_back(cell && numbers ? std::stod(*cell) : NAN);
  }
  // A loop of its own, because the views point into the stored strings: while the storage still
  // grows, its strings may move and leave earlier views dangling.
  for (const std::string& text : texts.storage) texts.views.push_back(text);
  return core::datasets::coded_text_column(texts);
}

Table table_of(std::vector<TableColumn> columns) {
  // The row count is read from the first column before the loop moves the columns away. An empty
  // list gives a table of no rows.
  Table table(columns.empty() ? 0 : columns.front().rows());
  for (TableColumn& column : columns) table.add(std::move(column));
  return table;
}

/// A table with its row labels and each column's type text.
HeldTable held(const Table& of, Table labels, const std::vector<std::string>& types) {
  std::vector<TypedColumn> columns;
  // Type texts go with columns by position, so `types` needs at least one entry per column.
  for (std::size_t i = 0; i < of.size(); ++i) columns.push_back({of.column(i), types[i]});
  return HeldTable(std::move(columns), std::move(labels));
}

Table integer_labels(std::vector<std::int64_t> labels) {
  return table_of({TableColumn::own_int64("index", std::move(labels))});
}

// The ancestor: a label with a gap (row 1), beside a whole number column, as a column of texts.
HeldTable ancestor_of(bool plain, std::vector<std::int64_t> labels = {0, 1, 2, 3, 4}) {
  // Present labels are "yes" at rows 0 and 3 and "no" at rows 2 and 4. Other labels may be passed
  // in, five of them, one for each row.
  return held(table_of({coded("label", {"yes", std::nullopt, "no", "yes", "no"}, plain),
                        TableColumn::own_float64("amount", {1.5, 2.5, 3.5, 4.5, 5.5})}),
              integer_labels(std::move(labels)), {plain ? "dtype('O')" : "CategoricalDtype", "dtype('float64')"});
}

TEST(DriftPairs, TheFactsAreReadFromBothTablesColumnsAndLabels) {
  struct Case {
    std::vector<Cell> values;
    std::vector<std::int64_t> labels;
    bool plain;
    std::vector<std::int64_t> ancestor_labels;
    ColumnPair expected;
    const char* what;
  };
  const std::vector<std::int64_t> every_row = {0, 1, 2, 3, 4};
  // A false flag can also mean that the fact was not established. With the gap kept, labels 0 and
  // 1 both exist in the ancestor, yet rows_within is expected false; and where a row has no single
  // match, same_values is false too. In the reordered case label 4 leads to "no" and label 0 to
  // "yes", so the values agree although the order differs.
  const Case cases[] = {
      {{"yes", "no", "yes", "no"}, {0, 2, 3, 4}, true, every_row, {false, true, true, true}, "the gap dropped"},
      {{"no", "yes"}, {4, 0}, true, every_row, {false, true, true, true}, "rows taken by label, in another order"},
      {{"yes", "no"}, {0, 2}, false, every_row, {false, true, true, true}, "a column of categories"},
      {{"yes", std::nullopt}, {0, 1}, true, every_row, {true, false, false, false}, "the gap kept"},
      {{"yes", "no"}, {0, 2}, true, {0, 0, 2, 3, 4}, {false, true, false, false}, "a label twice in the ancestor"},
      {{"yes", "no"}, {0, 9}, true, every_row, {false, true, false, false}, "a row not in the ancestor"},
      {{"yes", "yes"}, {0, 2}, true, every_row, {false, true, true, false}, "a value changed"},
      {{"yes", "no", "no"}, {0, 1, 2}, true, every_row, {false, true, true, false}, "the gap filled in"},
  };
  for (const Case& one : cases) {
    HeldTable ancestor = ancestor_of(one.plain, one.ancestor_labels);
    HeldTable own = held(table_of({coded("label", one.values, one.plain)}), integer_labels(one.labels),
                         {one.plain ? "dtype('O')" : "CategoricalDtype"});
    TablePair pair(own, ancestor);
    const ColumnPair read = pair.column_pair("label");
    EXPECT_EQ(read.own_missing, one.expected.own_missing) << one.what;
    EXPECT_EQ(read.ancestor_missing, one.expected.ancestor_missing) << one.what;
    EXPECT_EQ(read.rows_within, one.expected.rows_within) << one.what;
    EXPECT_EQ(read.same_values, one.expected.same_values) << one.what;
    // The answer by name must equal the rule applied to the expected facts, which ties the reading
    // of the tables to the rule tested above.
    EXPECT_EQ(pair.present_cells_only("label"), holds_present_cells_only(one.expected)) << one.what;
  }
}

TEST(DriftPairs, AWholeColumnOrAnAbsentOneIsComparedAsItIs) {
  HeldTable ancestor = ancestor_of(true);
  HeldTable own = held(table_of({coded("label", {"yes", "no"}, true), TableColumn::own_float64("amount", {1.5, 3.5})}),
                       integer_labels({0, 2}), {"dtype('O')", "dtype('float64')"});
  TablePair pair(own, ancestor);
  EXPECT_TRUE(pair.present_cells_only("label"));
  EXPECT_FALSE(pair.present_cells_only("amount"));  // no gap in the ancestor
  EXPECT_FALSE(pair.present_cells_only("region"));  // in neither table
  // A column named twice is not one column.
  HeldTable twice = held(table_of({coded("label", {"yes", "no"}, true), coded("label", {"yes", "no"}, true)}),
                         integer_labels({0, 2}), {"dtype('O')", "dtype('O')"});
  EXPECT_FALSE(TablePair(twice, ancestor).present_cells_only("label"));
}

// Values and row labels agree with the ancestor here; only the type text differs, and that alone
// makes same_values false.
TEST(DriftPairs, ValuesOfAnotherTypeAreNotTheAncestors) {
  HeldTable ancestor = ancestor_of(true);
  HeldTable own = held(table_of({coded("label", {"yes", "no"}, true)}), integer_labels({0, 2}), {"string[python]"});
  EXPECT_FALSE(TablePair(own, ancestor).column_pair("label").same_values);
}

TEST(DriftPairs, IntegersWithGapsCompareByTheirNumbers) {
  // pandas holds integers with a gap as floats (or as its nullable integers, flagged).
  HeldTable floats = held(table_of({TableColumn::own_float64("count", {3.0, NAN, 0.0, 7.0})}),
                          integer_labels({10, 11, 12, 13}), {"dtype('float64')"});
  // Label 12 pairs -0.0 with the ancestor's 0.0, which must count as equal: the comparison is by
  // number, not by bits.
  HeldTable kept =
      held(table_of({TableColumn::own_float64("count", {7.0, -0.0})}), integer_labels({13, 12}), {"dtype('float64')"});
  EXPECT_TRUE(TablePair(kept, floats).present_cells_only("count"));
  TableColumn flagged = TableColumn::own_int64("count", {3, 0, 0, 7});
  // The second and third cells both store 0, but only the second is flagged. The flag makes the
  // gap, so the zero at label 12 is a real value.
  flagged.own_missing_flags({0, 1, 0, 0});
  HeldTable nullable = held(table_of({std::move(flagged)}), integer_labels({10, 11, 12, 13}), {"Int64Dtype()"});
  HeldTable nullable_kept =
      held(table_of({TableColumn::own_int64("count", {3, 7})}), integer_labels({10, 13}), {"Int64Dtype()"});
  EXPECT_TRUE(TablePair(nullable_kept, nullable).present_cells_only("count"));
  // Label 13 holds 7 in the ancestor, so the 8 here is a changed value.
  HeldTable changed =
      held(table_of({TableColumn::own_int64("count", {3, 8})}), integer_labels({10, 13}), {"Int64Dtype()"});
  EXPECT_FALSE(TablePair(changed, nullable).present_cells_only("count"));
  // Integers written in an object column compare by their numbers too.
  HeldTable objects =
      held(table_of({coded("count", {"3", std::nullopt, "5"}, true, true)}), integer_labels({0, 1, 2}), {"dtype('O')"});
  HeldTable objects_kept =
      held(table_of({coded("count", {"5", "3"}, true, true)}), integer_labels({2, 0}), {"dtype('O')"});
  EXPECT_TRUE(TablePair(objects_kept, objects).present_cells_only("count"));
}

TEST(DriftPairs, LabelsMatchAsTheUsersValuesDo) {
  HeldTable ancestor = held(table_of({coded("label", {"a", std::nullopt, "b"}, true)}),
                            table_of({coded("index", {"x", "y", "z"}, true)}), {"dtype('O')"});
  HeldTable by_text =
      held(table_of({coded("label", {"b", "a"}, true)}), table_of({coded("index", {"z", "x"}, true)}), {"dtype('O')"});
  EXPECT_TRUE(TablePair(by_text, ancestor).present_cells_only("label"));
  // Numbered rows are no rows of a table labelled by texts.
  HeldTable numbered = held(table_of({coded("label", {"a", "b"}, true)}), integer_labels({0, 2}), {"dtype('O')"});
  EXPECT_FALSE(TablePair(numbered, ancestor).column_pair("label").rows_within);
  // Labels of two levels match on both.
  auto two_levels = [](std::vector<Cell> first, std::vector<std::int64_t> second) {
    return table_of({coded("level_0", first, true), TableColumn::own_int64("level_1", std::move(second))});
  };
  // The first level repeats "x", so neither that row nor its neighbour can be found by it alone;
  // ("x", 1) and ("x", 2) are distinct only as pairs.
  HeldTable wide = held(table_of({coded("label", {"a", std::nullopt, "b"}, true)}),
                        two_levels({"x", "x", "y"}, {1, 2, 1}), {"dtype('O')"});
  HeldTable wide_kept =
      held(table_of({coded("label", {"b", "a"}, true)}), two_levels({"y", "x"}, {1, 1}), {"dtype('O')"});
  // Both "y" and 2 occur among the ancestor's labels, but never together, so the row ("y", 2) is
  // not one of its rows.
  HeldTable wide_other =
      held(table_of({coded("label", {"b", "a"}, true)}), two_levels({"y", "y"}, {1, 2}), {"dtype('O')"});
  EXPECT_TRUE(TablePair(wide_kept, wide).present_cells_only("label"));
  EXPECT_FALSE(TablePair(wide_other, wide).present_cells_only("label"));
}

TEST(DriftPairs, MixedValuesAreNotRead) {
  // An object column holding texts beside numbers: its texts alone do not say which values are
  // equal ("1" and 1 write the same text).
  ColumnTexts texts;
  texts.name = "label";
  texts.storage = {"1", "None", "b"};
  for (const std::string& text : texts.storage) texts.views.push_back(text);
  texts.missing = {0, 1, 0};
  // Neither flag set marks the column as a mix. The table below agrees with it in every present
  // text and label, so the mix is what turns the answer to false.
  texts.texts_only = texts.numbers_only = false;
  HeldTable ancestor =
      held(table_of({core::datasets::coded_text_column(texts)}), integer_labels({0, 1, 2}), {"dtype('O')"});
  HeldTable own = held(table_of({coded("label", {"1", "b"}, true)}), integer_labels({0, 2}), {"dtype('O')"});
  EXPECT_FALSE(TablePair(own, ancestor).present_cells_only("label"));
}

// Each distinct present value has to survive, not each row: "no" from row 2 and "yes" from row 3
// are enough, although rows 0 and 4 are gone. Keeping rows 0 and 3 loses "no", even though each
// kept cell matches the ancestor. A column found in neither table gives false.
TEST(DriftPairs, EveryPresentValueOfTheAncestorIsKeptOrNot) {
  HeldTable ancestor = ancestor_of(false);
  HeldTable both = held(table_of({coded("label", {"no", "yes"}, false)}), integer_labels({2, 3}), {"CategoricalDtype"});
  HeldTable one = held(table_of({coded("label", {"yes", "yes"}, false)}), integer_labels({0, 3}), {"CategoricalDtype"});
  EXPECT_TRUE(TablePair(both, ancestor).keeps_every_present_value("label"));
  EXPECT_FALSE(TablePair(one, ancestor).keeps_every_present_value("label"));
  EXPECT_FALSE(TablePair(one, ancestor).keeps_every_present_value("region"));
}

}  // namespace
}  // namespace pellar::engine::implementations::test_recommenders
