/*
 * Checks how a column's rows are grouped by value and how columns are then summarised over the
 * whole table or over each group. Groups come in order of first appearance, and a missing value
 * gets a group that knows its first row but lists no rows. Summaries form one flat list, all
 * columns of the first group, then all columns of the next. An empty optional means that the
 * column is left to the caller, so the tests check for a value before reading results that may
 * lack one.
 */
#include "core/datasets/column_profiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::datasets {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The three vectors run in parallel, with entry g of each describing the expected group g.
struct GroupCase {
  const char* what;
  TableColumn column;
  std::vector<std::int64_t> first_rows;
  std::vector<std::vector<std::int64_t>> rows;
  std::vector<bool> missing;
};

TableColumn plain_texts(std::vector<std::string_view> texts, std::vector<std::uint8_t> missing = {}) {
  TableColumn column = TableColumn::factorise("t", texts, missing);
  // Factorising alone does not mark a column as holding only texts. Without this mark value_groups
  // declines it, as the test of columns left to the caller shows.
  column.set_plain_texts(true);
  return column;
}

TEST(ValueGroups, ListValuesInOrderOfFirstAppearance) {
  std::vector<GroupCase> cases;
  // In the float case 2.5 is in rows 0 and 4, and 0.0 and -0.0 share the group {1, 3}. The NaNs of
  // rows 2 and 5 form one group whose first row is 2 and whose row list stays empty.
  cases.push_back({"floats, signed zeros one value, NaN one missing value",
                   TableColumn::own_float64("f", {2.5, 0.0, kNaN, -0.0, 2.5, kNaN}),
                   {0, 1, 2},
                   {{0, 4}, {1, 3}, {}},
                   {false, false, true}});
  cases.push_back({"integers", TableColumn::own_int64("i", {3, 1, 3, 3}), {0, 1}, {{0, 2, 3}, {1}}, {false, false}});
  cases.push_back({"texts", plain_texts({"b", "a", "b"}), {0, 1}, {{0, 2}, {1}}, {false, false}});
  for (const GroupCase& c : cases) {
    const auto groups = value_groups(c.column);
    ASSERT_TRUE(groups.has_value()) << c.what;
    // The sizes must agree before the loop, which indexes the expected vectors by the number of
    // groups found.
    ASSERT_EQ(groups->size(), c.first_rows.size()) << c.what;
    for (std::size_t g = 0; g < groups->size(); ++g) {
      EXPECT_EQ((*groups)[g].first_row, c.first_rows[g]) << c.what;
      EXPECT_EQ((*groups)[g].rows, c.rows[g]) << c.what;
      EXPECT_EQ((*groups)[g].missing, c.missing[g]) << c.what;
    }
  }
}

TEST(ValueGroups, LeaveColumnsOnlyPythonTellsApartToTheCaller) {
  // Texts beside missing cells (None and NaN are two values), coded values that are not all
  // texts, and date-times are grouped by the caller.
  EXPECT_FALSE(value_groups(plain_texts({"a", "", "a"}, {0, 1, 0})).has_value());
  // The texts "1" and "1.0" might stand for objects that are equal as numbers, so a column not
  // marked as plain texts is not grouped by its spelling.
  EXPECT_FALSE(value_groups(TableColumn::factorise("o", std::vector<std::string_view>{"1", "1.0"})).has_value());
  EXPECT_FALSE(value_groups(TableColumn::own_datetime("d", {1, 2})).has_value());
}

TEST(ProfileSummaries, SummariseEachColumnUnderItsKindOverEachGroup) {
  Table table(5);
  table.add(TableColumn::own_float64("x", {1.0, kNaN, 4.0, 4.0, -2.0}));
  table.add(plain_texts({"p", "q", "p", "", "q"}, {0, 0, 0, 1, 0}));
  table.add(TableColumn::own_datetime("d", {1, 2, 3, 4, 5}));
  const std::vector<FeatureType> kinds = {FeatureType::Continuous, FeatureType::Categorical, FeatureType::Date};

  // An empty list of groups means one summary per column over all rows, not zero summaries.
  const auto whole = profile_summaries(table, kinds, {});
  ASSERT_EQ(whole.size(), 3u);
  ASSERT_TRUE(whole[0] && whole[1]);
  // The distinct values are 1, 4 and -2. NaN goes into the missing count and not into this one.
  EXPECT_EQ(whole[0]->distinct, 3);
  EXPECT_EQ(whole[0]->missing, 1);
  EXPECT_EQ(whole[0]->minimum, -2.0);
  EXPECT_EQ(whole[0]->maximum, 4.0);
  EXPECT_EQ(whole[1]->distinct, 2);
  EXPECT_EQ(whole[1]->missing, 1);
  EXPECT_FALSE(whole[2].has_value());  // dates are read by the caller

  // The last group has no rows, the shape value_groups gives to a missing value.
  const std::vector<ValueGroup> groups = {{0, false, {0, 2}}, {1, false, {1, 3, 4}}, {5, true, {}}};
  const auto grouped = profile_summaries(table, kinds, groups);
  // Three groups of three columns give nine entries, and column c of group g sits at 3 * g + c.
  // Entry 4 is thus the text column over rows 1, 3 and 4: "q", missing, "q", so one distinct value
  // and one missing.
  ASSERT_EQ(grouped.size(), 9u);
  EXPECT_EQ(grouped[0]->distinct, 2);
  EXPECT_EQ(grouped[0]->maximum, 4.0);
  EXPECT_EQ(grouped[3]->missing, 1);
  EXPECT_EQ(grouped[3]->minimum, -2.0);
  EXPECT_EQ(grouped[4]->distinct, 1);
  EXPECT_EQ(grouped[4]->missing, 1);
  EXPECT_EQ(grouped[6]->distinct, 0);  // a missing value's group holds no rows
  EXPECT_TRUE(std::isnan(grouped[6]->minimum));
}

TEST(ProfileSummaries, LeaveContinuousTextsToTheCaller) {
  const TableColumn texts = plain_texts({"1", "2"});
  // The requested kind decides, not the column alone: the same texts are declined as continuous
  // but counted as an ID. The final `true` asks for all rows, so the empty row list is not taken
  // as an empty group.
  EXPECT_FALSE(kind_summary(texts, FeatureType::Continuous, {}, true).has_value());
  EXPECT_EQ(kind_summary(texts, FeatureType::ID, {}, true)->distinct, 2);
  Table table(2);
  table.add(TableColumn::own_int64("i", {1, 2}));
  // Every column needs a kind. One column with no kinds must throw instead of being skipped or
  // read past the end.
  EXPECT_THROW(profile_summaries(table, {}, {}), std::exception);
}

TEST(ValueGroups, GiveEachMissingMarkerOfPlainTextsAnEmptyGroup) {
  // None, NaN and pandas' NA are three values to pandas' `unique`, each at its first row.
  const auto groups = value_groups(plain_texts({"a", "None", "b", "nan", "None", "<NA>", "a"}, {0, 1, 0, 1, 1, 1, 0}));
  ASSERT_TRUE(groups.has_value());
  // "None" in rows 1 and 4 makes one group starting at row 1, while "nan" and "<NA>" start their
  // own at rows 3 and 5. Missing groups are thus told apart by the marker's text, not merged as
  // NaN is in a float column.
  const std::vector<std::int64_t> first_rows = {0, 1, 2, 3, 5};
  const std::vector<bool> missing = {false, true, false, true, true};
  const std::vector<std::vector<std::int64_t>> rows = {{0, 6}, {}, {2}, {}, {}};
  ASSERT_EQ(groups->size(), first_rows.size());
  for (std::size_t g = 0; g < groups->size(); ++g) {
    EXPECT_EQ((*groups)[g].first_row, first_rows[g]) << g;
    EXPECT_EQ((*groups)[g].missing, missing[g]) << g;
    EXPECT_EQ((*groups)[g].rows, rows[g]) << g;
  }
  // A marker of another kind (NaT of pandas or of NumPy, both written "NaT") is left to Python.
  EXPECT_FALSE(value_groups(plain_texts({"a", "NaT"}, {0, 1})).has_value());
}

TEST(ValueGroups, GroupCodedNumbersByTheirNumbers) {
  // Objects 1, True, 2.5, None, 1.0, -0.0, 0: the texts differ, the numbers 1 and 0 repeat.
  TableColumn numbers =
      TableColumn::factorise("n", std::vector<std::string_view>{"1", "True", "2.5", "None", "1.0", "-0.0", "0"},
                             std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0, 0});
  // Grouping uses these numbers in place of the texts, with one number for each row and NaN at the
  // missing one.
  numbers.set_coded_values(CodedValues::kNumbers, {1.0, 1.0, 2.5, kNaN, 1.0, -0.0, 0.0});
  const auto groups = value_groups(numbers);
  ASSERT_TRUE(groups.has_value());
  ASSERT_EQ(groups->size(), 4u);
  // The objects 1, True and 1.0 all carry the number 1.0, which puts rows 0, 1 and 4 together.
  EXPECT_EQ((*groups)[0].rows, (std::vector<std::int64_t>{0, 1, 4}));
  EXPECT_EQ((*groups)[1].rows, (std::vector<std::int64_t>{2}));
  EXPECT_TRUE((*groups)[2].missing);
  EXPECT_EQ((*groups)[2].first_row, 3);
  EXPECT_EQ((*groups)[3].first_row, 5);
  // -0.0 and 0 compare equal, so they share a group, and it starts at the row of the one that came
  // first.
  EXPECT_EQ((*groups)[3].rows, (std::vector<std::int64_t>{5, 6}));
}

TEST(DateSummary, CountsAndExtremesOfInstants) {
  constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();
  const TableColumn dates = TableColumn::own_datetime("d", {5, kNaT, -3, 5, 9, kNaT});
  // `all_rows` is needed because an empty `rows` has two uses: with the flag it covers the whole
  // column, without it no rows at all.
  struct Case {
    const char* what;
    std::vector<std::int64_t> rows;
    bool all_rows;
    std::int64_t missing, distinct;
    std::optional<std::int64_t> earliest, latest;
  };
  // Rows 4, 0 and 3 hold 9, 5 and 5, so there are two distinct instants from 5 to 9 whatever the
  // order of the rows. When every row asked for is missing, the extremes are empty, so the missing
  // marker never appears as the earliest date.
  const std::vector<Case> cases = {
      {"all rows", {}, true, 2, 3, -3, 9},
      {"some rows, in any order", {4, 0, 3}, false, 0, 2, 5, 9},
      {"missing rows only", {1, 5}, false, 2, 0, std::nullopt, std::nullopt},
      {"no rows", {}, false, 0, 0, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto summary = date_summary(dates, c.rows, c.all_rows);
    ASSERT_TRUE(summary.has_value()) << c.what;
    EXPECT_EQ(summary->missing, c.missing) << c.what;
    EXPECT_EQ(summary->distinct, c.distinct) << c.what;
    EXPECT_EQ(summary->earliest, c.earliest) << c.what;
    EXPECT_EQ(summary->latest, c.latest) << c.what;
  }
  // Instants beyond a double's exact integers stay exact.
  const std::int64_t far = (std::int64_t{1} << 60) + 1;
  // Doubles near 2^60 are hundreds apart, so both instants would round to 2^60 and the latest
  // would lose its final 1.
  EXPECT_EQ(date_summary(TableColumn::own_datetime("d", {far, far - 1}), {}, true)->latest, far);
  // An int64 column is declined even though date-times are held as int64 values too: the column's
  // type decides.
  EXPECT_FALSE(date_summary(TableColumn::own_int64("i", {1}), {}, true).has_value());
}

TEST(DateSummary, SummariseDateColumnsOfATableOverEachGroup) {
  Table table(4);
  table.add(TableColumn::own_datetime("d", {10, 20, 10, 30}));
  table.add(TableColumn::own_datetime("c", {1, 2, 3, 4}));
  table.add(TableColumn::own_float64("x", {1.0, 2.0, 3.0, 4.0}));
  // Each of the last two columns fails one of the two conditions: "c" holds date-times but has
  // another kind, and "x" has the date kind but holds floats.
  const std::vector<FeatureType> kinds = {FeatureType::Date, FeatureType::Categorical, FeatureType::Date};
  const std::vector<ValueGroup> groups = {{0, false, {0, 2}}, {1, false, {1, 3}}};
  const auto summaries = date_summaries(table, kinds, groups);
  ASSERT_EQ(summaries.size(), 6u);
  ASSERT_TRUE(summaries[0] && summaries[3]);
  // Rows 0 and 2 both hold 10, hence one distinct date. Entry 3 is the same column in the second
  // group, whose rows 1 and 3 hold 20 and 30.
  EXPECT_EQ(summaries[0]->distinct, 1);
  EXPECT_EQ(summaries[3]->earliest, 20);
  EXPECT_EQ(summaries[3]->latest, 30);
  // Only date columns of a date kind are summarised.
  EXPECT_FALSE(summaries[1] || summaries[2] || summaries[4] || summaries[5]);
  // Without groups the whole column is read, and its 10, 20, 10, 30 make three distinct dates.
  EXPECT_EQ(date_summaries(table, kinds, {})[0]->distinct, 3);
  EXPECT_THROW(date_summaries(table, {}, {}), std::exception);
}

}  // namespace
}  // namespace pellar::core::datasets
