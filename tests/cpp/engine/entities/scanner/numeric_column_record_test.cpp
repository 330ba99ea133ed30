/*
 * Checks the figures kept for a numeric column: its counts, extremes, mean and sample deviation,
 * with NaN read as a missing value. A column whose source type or size of values could make the
 * sums differ gets no record at all, and the caller has to compute it. The rule for categorical
 * columns works from the counts alone, so it needs no second pass over the values.
 */
#include "engine/entities/scanner/numeric_column_record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace pellar::engine::entities::scanner {
namespace {

using core::datasets::StorageKind;
using core::datasets::TableColumn;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(NumericColumnRecord, FloatsSkipTheMissingValues) {
  const TableColumn column = TableColumn::own_float64("x", {1.0, kNaN, 2.0, 4.0, kNaN, 2.0});
  const auto record = numeric_column_record(column);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->counts.missing, 2);
  EXPECT_EQ(record->counts.present, 4);
  EXPECT_EQ(record->counts.distinct, 3);
  EXPECT_EQ(record->minimum, 1.0);
  EXPECT_EQ(record->maximum, 4.0);
  // The sum 9 is divided by the four present values, not by all six cells.
  EXPECT_DOUBLE_EQ(record->mean, 2.25);
  // Sample deviation of 1, 2, 4, 2: squares 1.5625, 0.0625, 3.0625, 0.0625 over 3.
  EXPECT_DOUBLE_EQ(record->std, std::sqrt(4.75 / 3.0));
}

TEST(NumericColumnRecord, ZeroAndNegativeZeroAreOneValue) {
  const auto record = numeric_column_record(TableColumn::own_float64("x", {0.0, -0.0, 1.0}));
  ASSERT_TRUE(record.has_value());
  // The two zeros compare equal but differ in their sign bit, so counting distinct bit patterns
  // would give 3.
  EXPECT_EQ(record->counts.distinct, 2);
}

TEST(NumericColumnRecord, FewPresentValuesLeaveStatisticsUndefined) {
  struct Case {
    std::vector<double> values;
    bool extremes;
    bool mean;
    bool deviation;
  };
  // A statistic that cannot be computed is NaN inside a record that still exists, even for a
  // column without rows. One present value is enough for the extremes and the mean, but the sample
  // deviation divides by n - 1, which is 0 for the single 7.5.
  const Case cases[] = {
      {{}, false, false, false},
      {{kNaN, kNaN, kNaN}, false, false, false},
      {{7.5, kNaN, kNaN}, true, true, false},
      {{1.0, 3.0}, true, true, true},
  };
  for (const Case& c : cases) {
    const auto record = numeric_column_record(TableColumn::own_float64("x", c.values));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(!std::isnan(record->minimum), c.extremes);
    EXPECT_EQ(!std::isnan(record->maximum), c.extremes);
    EXPECT_EQ(!std::isnan(record->mean), c.mean);
    EXPECT_EQ(!std::isnan(record->std), c.deviation);
  }
}

TEST(NumericColumnRecord, IntegersAreReadAsDoubles) {
  const auto record = numeric_column_record(TableColumn::own_int64("n", {3, -1, 3, 5}));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->counts.missing, 0);
  EXPECT_EQ(record->counts.distinct, 3);
  EXPECT_EQ(record->minimum, -1.0);
  EXPECT_EQ(record->maximum, 5.0);
  // The values add up to 10, and 10 / 4 is exact in a double, so plain equality is enough.
  EXPECT_EQ(record->mean, 2.5);
  // Deviations 0.5, -3.5, 0.5, 2.5 from the mean: squares summing to 19.
  EXPECT_DOUBLE_EQ(record->std, std::sqrt(19.0 / 3.0));
}

TEST(NumericColumnRecord, ColumnsSummedInAnotherOrderAreLeftToTheCaller) {
  // Integer sums past 2^53 depend on the order of the additions.
  const std::int64_t large = std::int64_t{1} << 53;
  // In doubles, 2^53 + 1 rounds back to 2^53. Adding the ones singly therefore gives 2^53, while
  // adding them to each other first gives 2^53 + 2.
  EXPECT_FALSE(numeric_column_record(TableColumn::own_int64("n", {large, 1, 1})).has_value());
  // A widened float32 column and an unsigned one are not float64 or signed sources.
  TableColumn widened = TableColumn::own_float64("f", {1.0, 2.0});
  // The values stay stored as float64; only the recorded source changes to a float of 4 bytes. The
  // refusal thus rests on the source, not on the storage.
  widened.set_source(StorageKind::kFloat, 4);
  EXPECT_FALSE(numeric_column_record(widened).has_value());
  TableColumn unsigned_values = TableColumn::own_int64("u", {1, 2});
  unsigned_values.set_source(StorageKind::kUnsigned, 8);
  EXPECT_FALSE(numeric_column_record(unsigned_values).has_value());
  const std::vector<std::string_view> texts{"a", "b"};
  EXPECT_FALSE(numeric_column_record(TableColumn::factorise("t", texts)).has_value());
}

TEST(NumericColumnRecord, FewDistinctValuesMakeACategoricalColumn) {
  struct Case {
    ColumnCounts counts;
    bool categorical;
  };
  // The counts are missing, distinct and present, in this order. The cases put the bound at 5
  // percent distinct among the present values, with the bound itself excluded: 4 of 100 and 49 of
  // 1000 pass, 5 of 100 does not. Counting the 3 missing cells in would give 5 of 103 and let that
  // case pass. A column without present values is not categorical.
  const Case cases[] = {
      {{0, 0, 0}, false}, {{0, 4, 100}, true}, {{3, 5, 100}, false}, {{0, 49, 1000}, true}, {{0, 1, 1}, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(few_distinct_values(c.counts), c.categorical) << c.counts.present << " " << c.counts.distinct;
  }
}

}  // namespace
}  // namespace pellar::engine::entities::scanner
