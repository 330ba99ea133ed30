#include "core/datasets/row_origins.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::datasets {
namespace {

// A table of loans: an id text, an age, an income (one missing) and a date.
Table loans(const std::vector<std::string_view>& ids, const std::vector<std::int64_t>& ages,
            const std::vector<double>& incomes) {
  Table table(static_cast<std::int64_t>(ids.size()));
  table.add(TableColumn::factorise("id", ids));
  table.add(TableColumn::own_int64("age", ages));
  table.add(TableColumn::own_float64("income", incomes));
  return table;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
  const char* name;
  Table later;
  std::vector<std::int64_t> later_rows;
  std::vector<std::int64_t> same_labels;
  RowOrigin origin;
  std::vector<std::int64_t> rows;
};

TEST(RowOrigins, TellsKeptLabelsFromRowsNumberedAnewAndFromRowsNotThere) {
  const Table earlier = loans({"a", "b", "c", "d"}, {30, 41, 52, 63}, {1.5, kNaN, -0.0, 4.0});
  std::vector<Case> cases;
  // Rows 2 and 0 under their own labels, the missing income and -0.0 as the earlier ones.
  cases.push_back({"labels kept", loans({"c", "a"}, {52, 30}, {0.0, 1.5}), {0, 1}, {2, 0}, RowOrigin::kSameLabels, {}});
  // Sorted by income descending and numbered anew: label k names earlier row k, another row.
  cases.push_back({"sorted and numbered anew",
                   loans({"d", "a", "c", "b"}, {63, 30, 52, 41}, {4.0, 1.5, 0.0, kNaN}),
                   {0, 1, 2, 3},
                   {0, 1, 2, 3},
                   RowOrigin::kMatched,
                   {3, 0, 2, 1}});
  // Labelled rows 1 and 3 of the later table only; a step between doubled every age, so
  // the ages are left out and the ids and incomes find the rows.
  cases.push_back({"a column changed between",
                   loans({"b", "d", "a", "c"}, {82, 126, 60, 104}, {kNaN, 4.0, 1.5, 0.0}),
                   {1, 3},
                   {1, 3},
                   RowOrigin::kMatched,
                   {3, 2}});
  // The labels name no earlier rows at all (more rows than the earlier table had): by value.
  cases.push_back({"labels beyond the earlier rows",
                   loans({"b", "a"}, {41, 30}, {kNaN, 1.5}),
                   {0, 1},
                   {},
                   RowOrigin::kMatched,
                   {1, 0}});
  // A row the earlier table never held, in every shared column.
  cases.push_back(
      {"a row not there", loans({"a", "e"}, {30, 70}, {1.5, 7.0}), {0, 1}, {0, 1}, RowOrigin::kUnknown, {}});
  for (Case& c : cases) {
    const RowOrigins found = row_origins(c.later, c.later_rows, earlier, c.same_labels);
    EXPECT_EQ(found.origin, c.origin) << c.name;
    EXPECT_EQ(found.rows, c.rows) << c.name;
  }
}

TEST(RowOrigins, NoSharedColumnSaysNothing) {
  const Table earlier = loans({"a", "b"}, {30, 41}, {1.0, 2.0});
  Table later(2);
  later.add(TableColumn::own_float64("score", {0.1, 0.2}));
  const std::vector<std::int64_t> rows = {0, 1};
  EXPECT_EQ(row_origins(later, rows, earlier, rows).origin, RowOrigin::kUnknown);
}

TEST(RowOrigins, RepeatedRowsAreTakenInTheirOrder) {
  // Rows 0, 2 and 3 repeat each other; shuffled and numbered anew, they are taken in turn.
  Table earlier(4);
  earlier.add(TableColumn::own_int64("v", {5, 6, 5, 5}));
  Table later(4);
  later.add(TableColumn::own_int64("v", {5, 5, 6, 5}));
  const std::vector<std::int64_t> rows = {0, 1, 2, 3};
  const RowOrigins found = row_origins(later, rows, earlier, {});
  EXPECT_EQ(found.origin, RowOrigin::kMatched);
  EXPECT_EQ(found.rows, (std::vector<std::int64_t>{0, 2, 1, 3}));
}

TEST(RowOrigins, ColumnsThatOnlyTellRowsApartPairRowsAlikeInTheRestAndFindNoneAlone) {
  // Rows 0 and 2 are alike in `v` and differ in their label: with the label, each later row
  // is the earlier row of its own label, whatever their order.
  Table earlier(3);
  earlier.add(TableColumn::own_int64("v", {5, 6, 5}));
  earlier.add(TableColumn::own_int64("label", {0, 1, 1}));
  Table later(3);
  later.add(TableColumn::own_int64("v", {5, 5, 6}));
  later.add(TableColumn::own_int64("label", {1, 0, 1}));
  const std::vector<std::int64_t> rows = {0, 1, 2};
  const std::vector<std::string> label = {"label"};
  const RowOrigins found = row_origins(later, rows, earlier, {}, label);
  EXPECT_EQ(found.origin, RowOrigin::kMatched);
  EXPECT_EQ(found.rows, (std::vector<std::int64_t>{2, 0, 1}));
  // Where `v` changed between the tables, the label is the only column left: it finds nothing.
  Table changed(3);
  changed.add(TableColumn::own_int64("v", {50, 50, 60}));
  changed.add(TableColumn::own_int64("label", {1, 0, 1}));
  EXPECT_EQ(row_origins(changed, rows, earlier, {}, label).origin, RowOrigin::kUnknown);
  // Counted as any other column, it finds rows.
  EXPECT_EQ(row_origins(changed, rows, earlier, {}).origin, RowOrigin::kMatched);
}

TEST(RowOrigins, CellsCompareByWhatTheyHoldAcrossDictionariesAndStorages) {
  // The earlier table's texts are coded in another order; its integers are floats later,
  // and an object column of integers beside them compares as numbers.
  Table earlier(3);
  earlier.add(TableColumn::factorise("city", std::vector<std::string_view>{"x", "y", "z"}));
  earlier.add(TableColumn::own_int64("n", {1, 2, 3}));
  earlier.add(TableColumn::own_datetime("d", {10, 20, std::numeric_limits<std::int64_t>::min()}));
  Table later(3);
  later.add(TableColumn::factorise("city", std::vector<std::string_view>{"z", "x", "y"}));
  TableColumn numbers = TableColumn::categorical("n", {0, 1, 2}, {"3", "1", "2"}, {0, 0, 0});
  numbers.set_coded_values(CodedValues::kNumbers, {3.0, 1.0, 2.0});
  later.add(std::move(numbers));
  later.add(TableColumn::own_datetime("d", {std::numeric_limits<std::int64_t>::min(), 10, 20}));
  const std::vector<std::int64_t> rows = {0, 1, 2};
  const RowOrigins found = row_origins(later, rows, earlier, rows);
  EXPECT_EQ(found.origin, RowOrigin::kMatched);
  EXPECT_EQ(found.rows, (std::vector<std::int64_t>{2, 0, 1}));
}

}  // namespace
}  // namespace pellar::core::datasets
