/*
 * Checks how collected rows become in-memory inputs. Column types map to a feature kind or to
 * none, and one set of rows is then read twice: `ids_and_predictions` takes cells 0 and 1, while
 * `collected_table` takes the feature cells from index 2 on, its third argument.
 */
#include "spark/metrics/fairness_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace pellar::spark::metrics {
namespace {

using plans::Cell;
using plans::Row;

Cell text(const char* value) {
  Cell cell;
  cell.kind = Cell::Kind::kText;
  cell.text = value;
  return cell;
}

TEST(FairnessRows, TakesOnlyNumbersTextsAndDates) {
  struct Case {
    const char* type;
    std::optional<FeatureKind> kind;
  };
  const Case cases[] = {{"double", FeatureKind::kNumber},  {"decimal", FeatureKind::kNumber},
                        {"boolean", FeatureKind::kNumber}, {"string", FeatureKind::kText},
                        {"date", FeatureKind::kDate},      {"timestamp", FeatureKind::kDate},
                        {"array", std::nullopt},           {"binary", std::nullopt}};
  for (const Case& one : cases) EXPECT_EQ(feature_kind(one.type), one.kind) << one.type;
}

TEST(FairnessRows, BuildsTheTableTheFeaturePreparationReads) {
  const std::vector<FeatureColumn> features = {
      {"n", FeatureKind::kNumber}, {"t", FeatureKind::kText}, {"d", FeatureKind::kDate}};
  const std::vector<Row> rows = {
      {Cell::whole(7), Cell::real(1.0), Cell::real(2.5), text("b"), Cell::whole(86'400'000'000'000LL)},
      {Cell::whole(3), Cell::null(), Cell::null(), text("a"), Cell::null()},
      {Cell::whole(9), Cell::whole(1), Cell::whole(4), text("b"), Cell::whole(0)},
      {Cell::whole(1), Cell::real(0.0), Cell::real(1.0), Cell::null(), Cell::whole(5)}};
  const core::datasets::Table table = collected_table(rows, features, 2);
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table.rows(), 4);
  EXPECT_EQ(table.column(0).float64(0), 2.5);
  // A null takes a different mark in each kind of column: NaN among numbers, code -1 among texts
  // and the smallest int64 among dates.
  EXPECT_TRUE(std::isnan(table.column(0).float64(1)));
  // A whole cell in a number column is widened, so 4 reads as 4.0.
  EXPECT_EQ(table.column(0).float64(2), 4.0);
  // Codes follow first appearance, not the alphabet: b, a, b, null gives 0, 1, 0, -1 over the
  // dictionary {b, a}.
  EXPECT_EQ(table.column(1).codes(), (std::vector<std::int32_t>{0, 1, 0, -1}));
  EXPECT_EQ(table.column(1).dictionary(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(table.column(2).int64(0), 86'400'000'000'000LL);
  EXPECT_EQ(table.column(2).int64(1), std::numeric_limits<std::int64_t>::min());
  const IdsAndPredictions read = ids_and_predictions(rows);
  EXPECT_EQ(read.ids, (std::vector<std::int64_t>{7, 3, 9, 1}));
  // The prediction of row 2 is the whole number 1 and that of row 1 is null.
  EXPECT_EQ(read.predictions[2], 1.0);
  EXPECT_TRUE(std::isnan(read.predictions[1]));
}

}  // namespace
}  // namespace pellar::spark::metrics
