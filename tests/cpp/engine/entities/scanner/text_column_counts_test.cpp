/*
 * Checks the counts of missing, distinct and present cells for columns of texts, and that other
 * columns get nullopt.
 */
#include "engine/entities/scanner/text_column_counts.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace pellar::engine::entities::scanner {
namespace {

using core::datasets::CodedValues;
using core::datasets::TableColumn;

TableColumn texts(std::vector<std::string_view> values, std::vector<std::uint8_t> missing) {
  TableColumn column = TableColumn::factorise("t", values, missing);
  // Factorising alone does not state that the values were all texts. Without this mark
  // text_column_counts would return nullopt, as the last test shows.
  column.set_coded_values(CodedValues::kTexts);
  return column;
}

TEST(TextColumnCounts, MissingCellsAreNoValue) {
  struct Case {
    std::vector<std::string_view> values;
    std::vector<std::uint8_t> missing;
    ColumnCounts expected;
  };
  // Missing cells are flagged beside the texts: the flagged "nan" adds to the missing count and is
  // not a third distinct value. An empty list of flags means that no cell is missing, so x, y and
  // z are all present.
  const Case cases[] = {
      {{"red", "blue", "red", "nan"}, {0, 0, 0, 1}, {1, 2, 3}},
      {{"a", "a", "a"}, {0, 0, 0}, {0, 1, 3}},
      {{"None", "None"}, {1, 1}, {2, 0, 0}},
      {{}, {}, {0, 0, 0}},
      {{"x", "y", "z"}, {}, {0, 3, 3}},
  };
  for (const Case& c : cases) {
    const auto counts = text_column_counts(texts(c.values, c.missing));
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->missing, c.expected.missing);
    EXPECT_EQ(counts->distinct, c.expected.distinct);
    EXPECT_EQ(counts->present, c.expected.present);
  }
}

TEST(TextColumnCounts, OnlyColumnsOfTextsAreCounted) {
  const std::vector<std::string_view> values{"1", "1.0"};
  // Values that are not all texts ("1" and "1.0" may be the numbers 1 and 1.0, one value).
  EXPECT_FALSE(text_column_counts(TableColumn::factorise("n", values)).has_value());
  EXPECT_FALSE(text_column_counts(TableColumn::own_float64("f", {1.0})).has_value());
}

}  // namespace
}  // namespace pellar::engine::entities::scanner
