#include "spark/calculation_handlers/category_chance_plans.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellar::spark::calculation_handlers {
namespace {

using core::snapshots::TalliedFindings;
using plans::Cell;
using plans::Row;

TEST(CategoryChancePlans, GroupsEachFeatureWhereItsValuesCompareAsPythonKeys) {
  struct SlotCase {
    const char* base;
    const char* comparison;
    std::optional<CategorySlot> slot;
  };
  const std::vector<SlotCase> cases = {
      {"string", "string", CategorySlot::kText},
      {"long", "integer", CategorySlot::kWhole},
      {"long", "double", CategorySlot::kReal},
      {"boolean", "boolean", CategorySlot::kTruth},
      {"boolean", "long", CategorySlot::kReal},
      {"float", "float", CategorySlot::kReal},
      {"string", "long", std::nullopt},
      {"decimal", "decimal", std::nullopt},
      {"date", "date", std::nullopt},
  };
  for (const SlotCase& c : cases)
    EXPECT_EQ(category_slot(c.base, c.comparison), c.slot) << c.base << " " << c.comparison;
}

// A row of the tally job: (f, side or null, rows, missing, categories), then per side its
// rows, values seen once, twice, its categories and the fewest rows of one of them (null,
// given as 0, where it holds none; read where both sides hold the group's categories).
Row tally(std::int64_t f, std::optional<std::int64_t> side, std::int64_t rows, bool missing, std::int64_t categories,
          std::vector<std::int64_t> sides) {
  Row row = {Cell::whole(f), side ? Cell::whole(*side) : Cell::null(), side ? Cell::whole(rows) : Cell::null(),
             side ? Cell::boolean(missing) : Cell::null(), Cell::whole(categories)};
  for (std::int64_t count : sides) row.push_back(count == 0 ? Cell::null() : Cell::whole(count));
  return row;
}

TEST(CategoryChancePlans, ReadsEachSidesCountsAndTheTallyOfWhatItAloneHolds) {
  // Feature 0: two categories both hold (one seen once in the base), three only the base
  // holds (two of one row, one of four), the missing value on the comparison alone (3 rows).
  const std::vector<Row> rows = {
      tally(0, std::nullopt, 0, false, 2, {6, 1, 0, 2, 1, 5, 0, 1, 2, 2}),
      tally(0, 0, 1, false, 2, {2, 2, 0, 2, 1, 0, 0, 0, 0, 0}),
      tally(0, 0, 4, false, 1, {4, 0, 0, 1, 4, 0, 0, 0, 0, 0}),
      tally(0, 1, 3, true, 1, {0, 0, 0, 0, 0, 3, 0, 0, 1, 3}),
      tally(1, std::nullopt, 0, false, 1, {1, 1, 0, 1, 1, 1, 1, 0, 1, 1}),
  };
  const std::vector<CountedCategories> counted = counted_categories(rows, 2);
  ASSERT_EQ(counted.size(), 2U);
  EXPECT_EQ(counted[0].base.rows, 12);
  EXPECT_EQ(counted[0].base.singletons, 3);
  EXPECT_EQ(counted[0].base.doubletons, 0);
  EXPECT_EQ(counted[0].comparison.rows, 8);
  EXPECT_EQ(counted[0].comparison.doubletons, 1);
  // Of the categories both hold: the base's rarest on 1 row, the comparison's on 2 (the 3
  // rows of its missing value, which only it holds, count for nothing).
  EXPECT_EQ(counted[0].base.rarest_shared, 1);
  EXPECT_EQ(counted[0].comparison.rarest_shared, 2);
  EXPECT_EQ(counted[0].base_count, 5);
  EXPECT_EQ(counted[0].comparison_count, 3);
  EXPECT_EQ(counted[0].missing.categories, (std::map<std::int64_t, std::int64_t>{{1, 2}, {4, 1}}));
  EXPECT_EQ(counted[0].missing.missing_rows, 0);
  EXPECT_TRUE(counted[0].unknown.categories.empty());
  EXPECT_EQ(counted[0].unknown.missing_rows, 3);
  EXPECT_EQ(counted[1].base_count, 1);
  EXPECT_TRUE(counted[1].missing.categories.empty());
}

// A row of the found job: (f, text, whole, real, truth, base rows, comparison rows).
Row found(std::int64_t f, Cell text, Cell whole, Cell real, std::int64_t base, std::int64_t comparison) {
  return {Cell::whole(f), std::move(text),   std::move(whole),       std::move(real),
          Cell::null(),   Cell::whole(base), Cell::whole(comparison)};
}

TEST(CategoryChancePlans, TakesTheCutsCategoriesInValueOrderAsTheirSidesTypeHoldsThem) {
  const std::vector<SlottedColumn> columns = {{{"colour", "string", "string"}, CategorySlot::kText},
                                              {{"level", "double", "long"}, CategorySlot::kReal}};
  const Cell none = Cell::null();
  const std::vector<Row> rows = {
      // Colour: three categories of one row only the comparison holds, two of them taken
      // (the first two in value order), and its missing value, not taken.
      found(0, Cell::string("c"), none, none, 0, 1),
      found(0, Cell::string("a"), none, none, 0, 1),
      found(0, Cell::string("b"), none, none, 0, 1),
      found(0, none, none, none, 0, 7),
      // Level: the base's 0.0 and missing value; the comparison's 5 (read as a double).
      found(1, none, none, Cell::real(0.0), 9, 0),
      found(1, none, none, none, 4, 0),
      found(1, none, none, Cell::real(5.0), 0, 2),
  };
  std::vector<TalliedFindings> cuts(2);
  cuts[0].unknown = {1, 2, false};
  cuts[1].missing = {9, 1, true};
  cuts[1].unknown = {2, 1, false};
  const std::vector<FoundCategories> out = found_categories(rows, columns, cuts);
  ASSERT_EQ(out.size(), 2U);
  EXPECT_TRUE(out[0].missing.empty());
  ASSERT_EQ(out[0].unknown.size(), 2U);
  EXPECT_EQ(out[0].unknown[0].text, "a");
  EXPECT_EQ(out[0].unknown[1].text, "b");
  ASSERT_EQ(out[1].missing.size(), 2U);
  EXPECT_EQ(out[1].missing[0].kind, Cell::Kind::kDouble);
  EXPECT_EQ(out[1].missing[0].number, 0.0);
  // The missing value of a floating side is NaN, as a pandas column holds it.
  EXPECT_TRUE(std::isnan(out[1].missing[1].number));
  ASSERT_EQ(out[1].unknown.size(), 1U);
  EXPECT_EQ(out[1].unknown[0].kind, Cell::Kind::kInt);
  EXPECT_EQ(out[1].unknown[0].integer, 5);
}

}  // namespace
}  // namespace pellar::spark::calculation_handlers
