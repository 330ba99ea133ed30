/*
 * Checks how category counts of a base and a comparison dataset become shares for each side, and
 * which column types are counted this way. Rows carry a value followed by one count per side;
 * categorical_side_shares lines up both datasets' categories and divides by each side's own total.
 * The same shares are then reached by two other routes: from one side's counts alone, and from
 * tagged rows that node_category_rows first pivots into the per-dataset form.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "spark/calculation_handlers/drift_category_plans.hpp"

namespace pellar::spark::calculation_handlers {
namespace {

using plans::Cell;
using plans::Expr;
using plans::Row;

// A row of the categories job: the value, then each side's rows with it.
Row category(Cell value, std::vector<std::int64_t> counts) {
  // The value takes index 0, so the count of side s sits at index s + 1.
  Row row = {std::move(value)};
  for (const std::int64_t count : counts) row.push_back(Cell::whole(count));
  return row;
}

// One table entry: expected holds one SideShares per side, and its two share lists run over the
// same categories in the same order, unless a dataset has no rows on that side.
struct SharesCase {
  const char* name;
  std::vector<Row> base;
  std::vector<Row> comparison;
  std::size_t sides;
  std::vector<SideShares> expected;
};

TEST(DriftCategoryPlans, MakesEachSidesSharesAsTheCategoricalHandler) {
  const Cell none = Cell::null();
  const std::vector<SharesCase> cases = {
      {"missing first, comparison's own categories last, a side's empty categories left out",
       {category(none, {1, 0}), category(Cell::string("a"), {2, 3}), category(Cell::string("c"), {1, 0})},
       {category(Cell::string("a"), {1, 1}), category(Cell::string("b"), {2, 0}), category(none, {1, 3})},
       2,
       {{4, 4, true, {0.25, 0.5, 0.25, 0.0}, {0.25, 0.25, 0.0, 0.5}}, {3, 4, true, {1.0, 0.0}, {0.25, 0.75}}}},
      {"a side without rows in the comparison",
       {category(Cell::string("a"), {2})},
       {category(Cell::string("a"), {0})},
       1,
       {{2, 0, true, {1.0}, {}}}},
      {"numbers of equal value are one category, booleans among them",
       {category(Cell::whole(1), {1}), category(Cell::real(2.5), {3})},
       {category(Cell::real(1.0), {2}), category(Cell::boolean(false), {1}), category(Cell::real(2.5), {1})},
       1,
       {{4, 4, true, {0.25, 0.75, 0.0}, {0.5, 0.25, 0.25}}}},
      {"a text is never a number",
       {category(Cell::string("1"), {1})},
       {category(Cell::whole(1), {1})},
       1,
       {{1, 1, true, {1.0, 0.0}, {0.0, 1.0}}}},
      {"no rows at all", {}, {}, 1, {{0, 0, true, {}, {}}}},
  };
  for (const SharesCase& one : cases) {
    SCOPED_TRACE(one.name);
    const std::vector<SideShares> got = categorical_side_shares(one.base, one.comparison, one.sides);
    // Must hold before the loop, which indexes expected by the positions of got.
    ASSERT_EQ(got.size(), one.expected.size());
    for (std::size_t s = 0; s < got.size(); ++s) {
      EXPECT_EQ(got[s].base_rows, one.expected[s].base_rows);
      EXPECT_EQ(got[s].comparison_rows, one.expected[s].comparison_rows);
      EXPECT_EQ(got[s].measured, one.expected[s].measured);
      EXPECT_EQ(got[s].base_shares, one.expected[s].base_shares);
      EXPECT_EQ(got[s].comparison_shares, one.expected[s].comparison_shares);
    }
  }
}

TEST(DriftCategoryPlans, OneSidesSharesAreThoseOfItsCountsAlone) {
  // The histogram handler's rows (value, count) of one sample give the side's shares of the
  // batch's rows.
  const Cell none = Cell::null();
  const std::vector<Row> base = {category(none, {1, 0}), category(Cell::string("a"), {2, 3})};
  const std::vector<Row> comparison = {category(Cell::string("a"), {1, 1}), category(Cell::string("b"), {2, 0}),
                                       category(none, {1, 3})};
  const std::vector<SideShares> all = categorical_side_shares(base, comparison, 2);
  for (std::size_t s = 0; s < 2; ++s) {
    std::vector<Row> base_alone, comparison_alone;
    // Keeps only side s, at index s + 1, so the rebuilt rows have a single count and are read as
    // side 0 below. Rows whose count becomes 0 stay in and must not change the shares.
    for (const Row& row : base) base_alone.push_back(category(row[0], {row[s + 1].as_int()}));
    for (const Row& row : comparison) comparison_alone.push_back(category(row[0], {row[s + 1].as_int()}));
    const SideShares alone = side_category_shares(base_alone, comparison_alone, 0);
    EXPECT_EQ(alone.base_rows, all[s].base_rows);
    EXPECT_EQ(alone.comparison_rows, all[s].comparison_rows);
    EXPECT_EQ(alone.base_shares, all[s].base_shares);
    EXPECT_EQ(alone.comparison_shares, all[s].comparison_shares);
  }
  // Base has 1 missing and 2 of a on side 0; the trailing 0.0 is b, found only in the comparison.
  // The comparison is exact, so the expected values are written as the same divisions.
  EXPECT_EQ(all[0].base_shares, (std::vector<double>{1.0 / 3.0, 2.0 / 3.0, 0.0}));
}

TEST(DriftCategoryPlans, ReadsEveryValueOfEverySideFromTaggedRows) {
  // Rows (dataset, value, side, rows) in (dataset, value) order, nulls first, a value's sides in
  // any order; a side without a row of a value holds none of it.
  const auto text = [](const char* value) {
    Cell out;
    out.kind = Cell::Kind::kText;
    out.text = value;
    return out;
  };
  // In dataset 0 the value a lists side 2 before side 0, so counts must be placed by the side
  // cell, not by arrival.
  const std::vector<Row> rows = {{Cell::whole(0), Cell(), Cell::whole(1), Cell::whole(2)},
                                 {Cell::whole(0), text("a"), Cell::whole(2), Cell::whole(4)},
                                 {Cell::whole(0), text("a"), Cell::whole(0), Cell::whole(3)},
                                 {Cell::whole(0), text("b"), Cell::whole(0), Cell::whole(1)},
                                 {Cell::whole(1), text("a"), Cell::whole(1), Cell::whole(5)}};
  // The 2 is the number of datasets and the 3 the number of sides, which fixes the counts in every
  // resulting row.
  const std::vector<std::vector<Row>> both = node_category_rows(rows, 2, 3);
  ASSERT_EQ(both.size(), 2u);
  ASSERT_EQ(both[0].size(), 3u);
  EXPECT_TRUE(both[0][0][0].is_null());
  EXPECT_EQ(both[0][1][0].text, "a");
  EXPECT_EQ(both[0][2][0].text, "b");
  const auto counts = [](const Row& row) {
    std::vector<std::int64_t> out;
    for (std::size_t i = 1; i < row.size(); ++i) out.push_back(row[i].as_int());
    return out;
  };
  // The missing value has a row for side 1 only, so sides 0 and 2 are filled with zero.
  EXPECT_EQ(counts(both[0][0]), (std::vector<std::int64_t>{0, 2, 0}));
  EXPECT_EQ(counts(both[0][1]), (std::vector<std::int64_t>{3, 0, 4}));
  EXPECT_EQ(counts(both[0][2]), (std::vector<std::int64_t>{1, 0, 0}));
  ASSERT_EQ(both[1].size(), 1u);
  EXPECT_EQ(counts(both[1][0]), (std::vector<std::int64_t>{0, 5, 0}));
  // The shares read from them are those of the rows given per dataset.
  const std::vector<SideShares> shares = categorical_side_shares(both[0], both[1], 3);
  EXPECT_EQ(shares[0].base_rows, 4);
  EXPECT_EQ(shares[1].comparison_rows, 5);
  // Side 0 holds 3 of a and 1 of b, hence 3/4 and 1/4. The missing value has no rows on this side
  // in either dataset and gets no entry.
  EXPECT_EQ(shares[0].base_shares, (std::vector<double>{0.75, 0.25}));
}

TEST(DriftCategoryPlans, CountsTextBooleanAndNumberColumnsByCategory) {
  const struct {
    const char* type;
    bool counted;
  } cases[] = {{"string", true}, {"boolean", true},        {"long", true},       {"double", true},
               {"float", true},  {"decimal(10,2)", false}, {"timestamp", false}, {"array<string>", false}};
  // The type name is streamed into the failure message because the loop has no trace of its own.
  for (const auto& one : cases) EXPECT_EQ(categorical_side_type(one.type), one.counted) << one.type;
}

}  // namespace
}  // namespace pellar::spark::calculation_handlers
