/*
 * Checks how a table becomes the matrix of numbers that models such as k-means and nearest
 * neighbours read. Each column is given an encoding, its gaps are filled or get a code of their
 * own, and the values are laid out row after row. Tests compare the values, the per-column record
 * (encoding, filled cells, width, pooled values) and the summary sentence built from it. Preparing
 * chosen rows through RowsFeatures must match preparing a table that holds just those rows.
 */
#include "core/datasets/model_features.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::datasets {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();

// Takes the row count from the first column, so the list must not be empty. The columns are moved
// out of the vector into the table.
Table table_of(std::vector<TableColumn> columns) {
  Table table(columns.front().rows());
  for (TableColumn& column : columns) table.add(std::move(column));
  return table;
}

// Leaving `missing` empty means no cell is a gap. An empty text counts as a gap only where its
// flag is 1.
TableColumn texts(std::string name, const std::vector<std::string_view>& values,
                  const std::vector<std::uint8_t>& missing = {}) {
  return TableColumn::factorise(std::move(name), values, missing);
}

// One case per column kind: the values the matrix holds and how many cells were filled.
struct ColumnCase {
  const char* label;
  TableColumn column;
  std::vector<double> expected;
  FeatureEncoding encoding;
  std::int64_t filled;
};

TEST(ModelFeatures, EachColumnKindEntersAsNumbers) {
  std::vector<ColumnCase> cases;
  // The gap takes the mean of the present values: (1 + 5) / 2 = 3.
  cases.push_back({"numbers with a gap take the mean",
                   TableColumn::own_float64("x", {1.0, kNaN, 5.0}),
                   {1.0, 3.0, 5.0},
                   FeatureEncoding::kNumber,
                   1});
  cases.push_back(
      {"integers as they are", TableColumn::own_int64("n", {4, 2, 7}), {4.0, 2.0, 7.0}, FeatureEncoding::kNumber, 0});
  // NaT is the smallest 64-bit integer, so it has to be left out of the mean: (10 + 30) / 2 = 20.
  // Counted as a number it would swamp the other dates.
  cases.push_back({"dates as nanoseconds, a missing one the mean",
                   TableColumn::own_datetime("d", {10, kNaT, 30}),
                   {10.0, 20.0, 30.0},
                   FeatureEncoding::kDate,
                   1});
  cases.push_back({"two texts as sorted codes",
                   texts("t", {"west", "east", "east", "west"}),
                   {1.0, 0.0, 0.0, 1.0},
                   FeatureEncoding::kCodes,
                   0});
  // Twelve values for four rows of three indicators: east, west, then missing. The first row,
  // west, is 0, 1, 0, and the gap in the third row is 0, 0, 1. The gap still counts as a filled
  // cell.
  cases.push_back({"more texts as one indicator per value, a missing one as one more",
                   texts("r", {"west", "east", "", "west"}, {0, 0, 1, 0}),
                   {0.0, 1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0},
                   FeatureEncoding::kIndicators,
                   1});
  // The gap's code comes after those of the texts, so "on" is 0 and the gap is 1.
  cases.push_back({"one text and a gap as two codes",
                   texts("f", {"on", "", "on", "on"}, {0, 1, 0, 0}),
                   {0.0, 1.0, 0.0, 0.0},
                   FeatureEncoding::kCodes,
                   1});
  // Read as numbers, the gap takes a mean rather than a code: (10 + 2 + 6) / 3 = 6.
  cases.push_back({"texts of numbers as numbers",
                   texts("s", {"10", "2", "", "6"}, {0, 0, 1, 0}),
                   {10.0, 2.0, 6.0, 6.0},
                   FeatureEncoding::kNumber,
                   1});
  // Codes written with leading zeros (postcodes, phone numbers) stay texts, as the builders
  // keep them: two of them as sorted codes.
  cases.push_back({"codes with leading zeros as texts",
                   texts("p", {"0612", "0712", "0612", "0712"}),
                   {0.0, 1.0, 0.0, 1.0},
                   FeatureEncoding::kCodes,
                   0});
  // A category the column declares but never holds is no code of its own.
  cases.push_back({"unused categories count for nothing",
                   TableColumn::categorical("c", {2, 0, 2}, {"b", "unused", "a"}, {0, 0, 0}),
                   {0.0, 1.0, 0.0},
                   FeatureEncoding::kCodes,
                   0});
  // The reference is not const because the column is moved out of its case; the label and the
  // expected values stay readable.
  for (ColumnCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<TableColumn> columns;
    columns.push_back(std::move(c.column));
    FeatureMatrix matrix = prepare_model_features(table_of(std::move(columns)));
    ASSERT_EQ(matrix.columns.size(), 1u);
    EXPECT_EQ(matrix.columns[0].encoding, c.encoding);
    EXPECT_EQ(matrix.columns[0].filled, c.filled);
    EXPECT_EQ(matrix.values, c.expected);
  }
}

// Every kind of column, prepared at many sets of rows: each set as the table of just those rows
// is prepared. Among them: a dictionary of numbers and texts, entries declared but not held,
// two entries of one text, a missing entry, and more texts than get indicators of their own.
TEST(ModelFeatures, PreparedAtRowsAsTheTableOfThoseRows) {
  constexpr std::int64_t kRows = 60;
  std::vector<std::string> many;
  // Gives 25 different texts whose sorted order is not the order they are stored in: entry 0 is
  // "v100", entry 7 is "v93", and "v10" sorts before "v2".
  for (int k = 0; k < 25; ++k) many.push_back("v" + std::to_string(k % 7 == 0 ? 100 - k : k));
  std::vector<std::string_view> many_views, mixed_views, numbers_views;
  const std::vector<std::string> mixed = {"10", "x", "2", "", "b"};
  const std::vector<std::string> numbers = {"3", "1.5", "", "-2"};
  std::vector<std::uint8_t> mixed_missing, numbers_missing;
  std::vector<double> floats;
  std::vector<std::int64_t> dates;
  std::vector<std::int32_t> declared_codes, twin_codes;
  for (std::int64_t row = 0; row < kRows; ++row) {
    // 7 and 25 share no factor, so any 25 consecutive rows hold each text once.
    many_views.push_back(many[static_cast<std::size_t>((row * 7) % 25)]);
    // What this column holds depends on the rows chosen: rows 0, 5, 10 and so on hold only "10",
    // rows 1, 6, 11 only "x", and rows 3, 8, 13 only gaps.
    mixed_views.push_back(mixed[static_cast<std::size_t>(row % 5)]);
    mixed_missing.push_back(row % 5 == 3 ? 1 : 0);
    numbers_views.push_back(numbers[static_cast<std::size_t>(row % 4)]);
    numbers_missing.push_back(row % 4 == 2 ? 1 : 0);
    floats.push_back(row % 9 == 0 ? kNaN : static_cast<double>(row % 13) * 0.5);
    dates.push_back(row % 11 == 0 ? kNaT : row * 1000);
    // Row by row the codes run 0, 3, 2, 3: a computed 1 is turned into 3. Codes 1 and 4, "unused"
    // and "gap", are therefore declared but never held.
    declared_codes.push_back(static_cast<std::int32_t>((row * 3) % 4 == 1 ? 3 : (row * 3) % 4));
    // Codes 0 and 2 both stand for "same", so two of every three rows hold one text under two
    // codes.
    twin_codes.push_back(static_cast<std::int32_t>(row % 3));
  }
  std::vector<TableColumn> columns;
  columns.push_back(texts("many", many_views));
  columns.push_back(texts("mixed", mixed_views, mixed_missing));
  columns.push_back(texts("numbers", numbers_views, numbers_missing));
  columns.push_back(TableColumn::own_float64("x", floats));
  columns.push_back(TableColumn::own_datetime("d", dates));
  columns.push_back(
      TableColumn::categorical("declared", declared_codes, {"b", "unused", "a", "c", "gap"}, {0, 0, 0, 0, 1}));
  columns.push_back(TableColumn::categorical("twins", twin_codes, {"same", "other", "same"}, {0, 0, 0}));
  const Table table = table_of(std::move(columns));
  // One object answers for all the sets below, so nothing left from one set may change the answer
  // for the next.
  const RowsFeatures at_rows(table);
  // The edge sets: no rows, a single row, three rows in a run, and six rows where the "mixed"
  // column has nothing but gaps.
  std::vector<std::vector<std::int64_t>> sets = {{}, {5}, {0, 1, 2}, {3, 8, 13, 18, 23, 28}};
  // Steps of 1 to 7 from three starting rows add 21 sets, some of which fall in step with the
  // cycles of 3, 4 and 5 in the columns above.
  for (std::int64_t step = 1; step <= 7; ++step) {
    for (std::int64_t first = 0; first < 3; ++first) {
      std::vector<std::int64_t> rows;
      for (std::int64_t row = first; row < kRows; row += step) rows.push_back(row);
      sets.push_back(rows);
    }
  }
  for (const auto& rows : sets) {
    // front() on an empty vector is undefined, so the empty set is shown as -1.
    SCOPED_TRACE(::testing::Message() << rows.size() << " rows from " << (rows.empty() ? -1 : rows.front()));
    // The reference answer: a real table of the chosen rows, prepared the ordinary way.
    Table taken(static_cast<std::int64_t>(rows.size()));
    for (const TableColumn& column : table.columns()) taken.add(column.taken(rows));
    const FeatureMatrix expected = prepare_model_features(taken);
    const FeatureMatrix got = at_rows.at(rows);
    EXPECT_EQ(got.rows, expected.rows);
    ASSERT_EQ(got.columns.size(), expected.columns.size());
    for (std::size_t c = 0; c < got.columns.size(); ++c) {
      EXPECT_EQ(got.columns[c].name, expected.columns[c].name);
      EXPECT_EQ(got.columns[c].encoding, expected.columns[c].encoding) << got.columns[c].name;
      EXPECT_EQ(got.columns[c].filled, expected.columns[c].filled) << got.columns[c].name;
      EXPECT_EQ(got.columns[c].width, expected.columns[c].width) << got.columns[c].name;
      EXPECT_EQ(got.columns[c].pooled, expected.columns[c].pooled) << got.columns[c].name;
    }
    // An assertion rather than an expectation, since the loop below indexes both vectors by the
    // size of one.
    ASSERT_EQ(got.values.size(), expected.values.size());
    for (std::size_t k = 0; k < got.values.size(); ++k) {
      // NaN never equals itself, so two NaN cells need their own test to count as a match.
      EXPECT_TRUE(got.values[k] == expected.values[k] || (std::isnan(got.values[k]) && std::isnan(expected.values[k])))
          << k;
    }
    EXPECT_EQ(prepare_model_features_at(table, rows).values.size(), expected.values.size());
  }
  // Rows count from 0, so kRows is the first row past the end.
  EXPECT_THROW(at_rows.at(std::vector<std::int64_t>{kRows}), std::out_of_range);
}

TEST(ModelFeatures, ColumnsWithoutValuesAreLeftOutAndTheRestKeepTheirRows) {
  std::vector<TableColumn> columns;
  columns.push_back(TableColumn::own_float64("a", {1.0, 2.0}));
  columns.push_back(TableColumn::own_float64("empty", {kNaN, kNaN}));
  columns.push_back(texts("t", {"y", "x"}));
  const Table table = table_of(std::move(columns));
  FeatureMatrix matrix = prepare_model_features(table);
  EXPECT_EQ(matrix.kept(), (std::vector<std::string>{"a", "t"}));
  // Row-major values: row 0 is a = 1 and t = 1, since "y" sorts after "x"; row 1 is 2 and 0. The
  // dropped column leaves no hole between them.
  EXPECT_EQ(matrix.values, (std::vector<double>{1.0, 1.0, 2.0, 0.0}));
  EXPECT_EQ(matrix.summary("k-means"),
            "k-means: 't' is encoded as codes of its sorted values; 'empty' (it has no values) is left out.");

  // The matrix follows the order of this selection, not that of the table, so t comes first in
  // each row.
  const std::vector<std::size_t> only = {2, 0};
  FeatureMatrix chosen = prepare_model_features(table, only);
  EXPECT_EQ(chosen.kept(), (std::vector<std::string>{"t", "a"}));
  EXPECT_EQ(chosen.values, (std::vector<double>{1.0, 1.0, 0.0, 2.0}));
}

TEST(ModelFeatures, TheColumnsHoldingAnInfiniteValueAreNamed) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<TableColumn> columns;
  // Three texts take three places in each row, so "up" stands at place 3 although it is the second
  // column. Reading by column number would look at an indicator instead.
  columns.push_back(texts("r", {"west", "east", "north", "west"}));
  columns.push_back(TableColumn::own_float64("up", {1.0, kInf, 2.0, 3.0}));
  columns.push_back(TableColumn::own_float64("gap", {1.0, kNaN, 2.0, 3.0}));
  columns.push_back(TableColumn::own_float64("down", {-kInf, 0.0, 2.0, 3.0}));
  const Table table = table_of(std::move(columns));
  // After a text of several indicators, each column is read at its own place in the row.
  EXPECT_EQ(prepare_model_features(table).infinite_columns(), (std::vector<std::string>{"up", "down"}));
  // Picks the texts and the column with a gap. The gap is filled with a mean of 2, so a missing
  // value is not reported as an infinite one.
  const std::vector<std::size_t> finite = {0, 2};
  EXPECT_TRUE(prepare_model_features(table, finite).infinite_columns().empty());
}

// k-means takes a text only as an indicator of two codes: the codes of more sorted texts would
// set "ash" nearer "beech" than "yew" for no reason the rows hold.
TEST(ModelFeatures, IndicatorsOnlyLeaveOutTextsOfMoreThanTwoCodes) {
  struct Case {
    const char* label;
    TableColumn column;
    bool kept;
  };
  std::vector<Case> cases;
  cases.push_back({"three texts", texts("tree", {"yew", "ash", "beech", "ash"}), false});
  // The gap would be a third code, which puts this column over the limit of two.
  cases.push_back({"two texts and a gap", texts("yes", {"y", "n", "", "y"}, {0, 0, 1, 0}), false});
  cases.push_back({"three categories", TableColumn::categorical("c", {0, 1, 2, 0}, {"b", "a", "c"}, {0, 0, 0}), false});
  cases.push_back({"two texts", texts("yes", {"y", "n", "n", "y"}), true});
  // One text and a gap make exactly two codes, so this column stays.
  cases.push_back({"one text and a gap", texts("flag", {"on", "", "on", "on"}, {0, 1, 0, 0}), true});
  cases.push_back({"texts of numbers", texts("s", {"10", "2", "7", "6"}), true});
  cases.push_back({"numbers", TableColumn::own_float64("x", {1.0, 2.0, 3.0, 4.0}), true});
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Copied before the column is moved away, because the expected message below needs it.
    const std::string name = c.column.name();
    std::vector<TableColumn> columns;
    // A numeric column that stays in each case, so that a dropped text leaves a matrix whose
    // values can still be checked.
    columns.push_back(TableColumn::own_float64("income", {1.0, 2.0, 3.0, 4.0}));
    columns.push_back(std::move(c.column));
    const Table table = table_of(std::move(columns));
    // The empty selection stands for all columns here: both are kept when the text column
    // qualifies.
    FeatureMatrix matrix = prepare_model_features(table, {}, TextCodes::kIndicatorsOnly);
    EXPECT_EQ(matrix.kept().size(), c.kept ? 2u : 1u);
    if (!c.kept) {
      EXPECT_EQ(matrix.values, (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
      EXPECT_EQ(matrix.summary("k-means"), "k-means: '" + name +
                                               "' (its values are texts, which have no order: encode them as numbers "
                                               "to let it take part) is left out.");
    }
  }
}

// Rows of one text are alike and rows of two different texts equally apart: "ash" is as far
// from "beech" as from "yew". Past the most indicators, the rarest values share the last one.
TEST(ModelFeatures, ATextOfMoreValuesEntersAsOneIndicatorPerValue) {
  // Filled completely before any view is taken: the views in `cells` point into these strings, and
  // growing the vector could move them.
  std::vector<std::string> names;
  for (int i = 0; i < 25; ++i) names.push_back("v" + std::to_string(100 + i));
  std::vector<std::string_view> cells;
  // Value i is held by 30 - i rows: the 19 most frequent are v100 to v118.
  for (int i = 0; i < 25; ++i) {
    // 30 rows for v100 down to 6 for v124, 450 in all. No two values are equally frequent, so
    // which ones are rarest is never a tie.
    for (int r = 0; r < 30 - i; ++r) cells.push_back(names[static_cast<std::size_t>(i)]);
  }
  std::vector<TableColumn> columns;
  columns.push_back(texts("city", cells));
  FeatureMatrix matrix = prepare_model_features(table_of(std::move(columns)));
  // Checked first because the loops below index the values by this width.
  ASSERT_EQ(matrix.width(), kMostIndicatedTexts);
  EXPECT_EQ(matrix.columns[0].encoding, FeatureEncoding::kIndicators);
  // Of 25 values, 19 keep an indicator of their own and the remaining 6 share the last.
  EXPECT_EQ(matrix.columns[0].pooled, 6);
  const std::size_t width = matrix.width();
  std::size_t row = 0;
  for (int i = 0; i < 25; ++i) {
    for (int r = 0; r < 30 - i; ++r, ++row) {
      // The values from v119 on all map to the last indicator: for i = 22 the smaller of 22 and 19
      // is 19. Each row has exactly one 1.
      const std::size_t hot = std::min<std::size_t>(static_cast<std::size_t>(i), width - 1);
      for (std::size_t k = 0; k < width; ++k) ASSERT_EQ(matrix.values[row * width + k], k == hot ? 1.0 : 0.0);
    }
  }
  EXPECT_EQ(
      matrix.summary("Nearest neighbours"),
      "Nearest neighbours: 'city' enters as one indicator per value (the 6 rarest values of 'city' sharing one).");
}

// Each treatment is worded in its own way: a mean for number gaps, one more code for text gaps, a
// unit for dates. "clean" needed no treatment and is not mentioned.
TEST(ModelFeatures, TheSummaryNamesFilledEncodedAndDateColumns) {
  std::vector<TableColumn> columns;
  columns.push_back(TableColumn::own_float64("income", {1.0, kNaN, kNaN, 4.0}));
  columns.push_back(texts("region", {"a", "", "a", "a"}, {0, 1, 0, 0}));
  columns.push_back(TableColumn::own_datetime("signup", {1, 2, 3, 4}));
  columns.push_back(TableColumn::own_float64("clean", {1.0, 2.0, 3.0, 4.0}));
  FeatureMatrix matrix = prepare_model_features(table_of(std::move(columns)));
  EXPECT_EQ(matrix.summary("Nearest neighbours"),
            "Nearest neighbours: the empty cells of 'income' (2 cells) are filled with the column's mean; 'region' is "
            "encoded as codes of its sorted values (the empty cells of 'region' (1 cell) as one more code); "
            "'signup' enters as numbers of nanoseconds since 1970.");
  // With nothing to report the summary is empty, without even the model's name.
  std::vector<TableColumn> plain;
  plain.push_back(TableColumn::own_float64("clean", {1.0, 2.0}));
  EXPECT_EQ(prepare_model_features(table_of(std::move(plain))).summary("k-means"), "");
}

}  // namespace
}  // namespace pellar::core::datasets
