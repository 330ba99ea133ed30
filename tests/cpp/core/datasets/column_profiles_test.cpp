#include "core/datasets/column_profiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::datasets {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct GroupCase {
  const char* what;
  TableColumn column;
  std::vector<std::int64_t> first_rows;
  std::vector<std::vector<std::int64_t>> rows;
  std::vector<bool> missing;
};

TableColumn plain_texts(std::vector<std::string_view> texts, std::vector<std::uint8_t> missing = {}) {
  TableColumn column = TableColumn::factorise("t", texts, missing);
  column.set_plain_texts(true);
  return column;
}

TEST(ValueGroups, ListValuesInOrderOfFirstAppearance) {
  std::vector<GroupCase> cases;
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
  EXPECT_FALSE(value_groups(TableColumn::factorise("o", std::vector<std::string_view>{"1", "1.0"})).has_value());
  EXPECT_FALSE(value_groups(TableColumn::own_datetime("d", {1, 2})).has_value());
}

TEST(ProfileSummaries, SummariseEachColumnUnderItsKindOverEachGroup) {
  Table table(5);
  table.add(TableColumn::own_float64("x", {1.0, kNaN, 4.0, 4.0, -2.0}));
  table.add(plain_texts({"p", "q", "p", "", "q"}, {0, 0, 0, 1, 0}));
  table.add(TableColumn::own_datetime("d", {1, 2, 3, 4, 5}));
  const std::vector<FeatureType> kinds = {FeatureType::Continuous, FeatureType::Categorical, FeatureType::Date};

  const auto whole = profile_summaries(table, kinds, {});
  ASSERT_EQ(whole.size(), 3u);
  ASSERT_TRUE(whole[0] && whole[1]);
  EXPECT_EQ(whole[0]->distinct, 3);
  EXPECT_EQ(whole[0]->missing, 1);
  EXPECT_EQ(whole[0]->minimum, -2.0);
  EXPECT_EQ(whole[0]->maximum, 4.0);
  EXPECT_EQ(whole[1]->distinct, 2);
  EXPECT_EQ(whole[1]->missing, 1);
  EXPECT_FALSE(whole[2].has_value());  // dates are read by the caller

  const std::vector<ValueGroup> groups = {{0, false, {0, 2}}, {1, false, {1, 3, 4}}, {5, true, {}}};
  const auto grouped = profile_summaries(table, kinds, groups);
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
  EXPECT_FALSE(kind_summary(texts, FeatureType::Continuous, {}, true).has_value());
  EXPECT_EQ(kind_summary(texts, FeatureType::ID, {}, true)->distinct, 2);
  Table table(2);
  table.add(TableColumn::own_int64("i", {1, 2}));
  EXPECT_THROW(profile_summaries(table, {}, {}), std::exception);
}

}  // namespace
}  // namespace pellar::core::datasets
