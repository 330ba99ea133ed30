/*
 * Checks how one metric is taken out of a set of column statistics and put into a typed cell. The
 * number kind picks the field to read and the type of the cell, so the same metric can come out as
 * a signed or unsigned integer, a float, a truth value or a duration. Counts stay integers for the
 * kinds tested. A column with no present values follows rules of its own, and some metrics are
 * refused with an exception.
 */
#include "core/pipelines/fingerprint/metric_cells.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "common/errors.hpp"

namespace pellar::core::pipelines::fingerprint {
namespace {

using Kind = MetricCell::Kind;

// The extremes differ between the float, signed and unsigned fields, so a cell read from the wrong
// one fails the comparison. Size 10 with 8 present gives 2 missing.
ColumnStatistics statistics() {
  ColumnStatistics stats;
  stats.size = 10;
  stats.present = 8;
  stats.unique = 5;
  stats.min_float = -2.5;
  stats.max_float = 7.0;
  stats.min_int = -3;
  stats.max_int = 9;
  stats.min_uint = 1;
  stats.max_uint = std::numeric_limits<std::uint64_t>::max();
  stats.sum_float = 12.25;
  // Read as unsigned, the bits of -1 are 2^64 - 1, the value expected for the unsigned sum. Signed
  // and boolean columns give -1.
  stats.sum_int = -1;  // an unsigned sum that wrapped
  stats.mean = -1.9;
  stats.median = 2.5;
  stats.std = 1.75;
  return stats;
}

// The payloads a kind does not use are zero, since whole cells are compared.
MetricCell integer(std::int64_t value) { return {Kind::kInteger, value, 0, 0.0}; }
MetricCell number(double value) { return {Kind::kFloat, 0, 0, value}; }

TEST(MetricCell, EachKindBoxesEachMetricAsPandasDoes) {
  struct Case {
    NumberKind kind;
    const char* metric;
    MetricCell expected;
  };
  // The boolean minimum reads the integer field, where -3 becomes 1 because any nonzero value is
  // true. For time stamps the mean -1.9 gives -1, where rounding down would give -2, and the
  // deviation 1.75 gives a duration of 1.
  const Case cases[] = {
      {NumberKind::kFloat, "count", integer(10)},
      {NumberKind::kFloat, "missing", integer(2)},
      {NumberKind::kFloat, "unique", integer(5)},
      {NumberKind::kFloat, "min", number(-2.5)},
      {NumberKind::kFloat, "max", number(7.0)},
      {NumberKind::kFloat, "sum", number(12.25)},
      {NumberKind::kFloat, "mean", number(-1.9)},
      {NumberKind::kSigned, "mean", number(-1.9)},
      {NumberKind::kSigned, "median", number(2.5)},
      {NumberKind::kSigned, "std", number(1.75)},
      {NumberKind::kSigned, "min", integer(-3)},
      {NumberKind::kSigned, "max", integer(9)},
      {NumberKind::kSigned, "sum", integer(-1)},
      {NumberKind::kUnsigned, "min", {Kind::kUnsigned, 0, 1, 0.0}},
      {NumberKind::kUnsigned, "max", {Kind::kUnsigned, 0, std::numeric_limits<std::uint64_t>::max(), 0.0}},
      {NumberKind::kUnsigned, "sum", {Kind::kUnsigned, 0, std::numeric_limits<std::uint64_t>::max(), 0.0}},
      {NumberKind::kBool, "min", {Kind::kBool, 1, 0, 0.0}},
      {NumberKind::kBool, "sum", integer(-1)},
      {NumberKind::kBool, "count", integer(10)},
      // Time stamps: nanoseconds truncated toward zero, the deviation a duration.
      {NumberKind::kTimestamp, "min", integer(-3)},
      {NumberKind::kTimestamp, "max", integer(9)},
      {NumberKind::kTimestamp, "mean", integer(-1)},
      {NumberKind::kTimestamp, "median", integer(2)},
      {NumberKind::kTimestamp, "std", {Kind::kDuration, 1, 0, 0.0}},
      {NumberKind::kTimestamp, "unique", integer(5)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(metric_cell(statistics(), c.kind, c.metric), c.expected)
        << c.metric << " of kind " << static_cast<int>(c.kind);
  }
}

TEST(MetricCell, AColumnWithoutPresentValuesGivesFloatsOrTheMissingTime) {
  ColumnStatistics empty;
  empty.size = 3;
  empty.min_float = empty.max_float = empty.mean = empty.std = std::nan("");
  // An integer cell cannot hold NaN, so the minimum of an empty signed column is a float cell.
  const MetricCell low = metric_cell(empty, NumberKind::kSigned, "min");
  EXPECT_EQ(low.kind, Kind::kFloat);
  EXPECT_TRUE(std::isnan(low.number));
  EXPECT_EQ(metric_cell(empty, NumberKind::kSigned, "missing"), integer(3));
  const MetricCell missing_time{Kind::kMissingTime, 0, 0, 0.0};
  // The sum is in this list although it is refused once values are present: an empty time column
  // is answered before the metric is judged.
  for (const char* metric : {"min", "max", "mean", "median", "std", "sum"}) {
    EXPECT_EQ(metric_cell(empty, NumberKind::kTimestamp, metric), missing_time) << metric;
  }
  EXPECT_EQ(metric_cell(empty, NumberKind::kTimestamp, "count"), integer(3));
}

TEST(MetricCell, RefusesTheSumOfTimeStampsAndUnknownMetrics) {
  EXPECT_THROW(metric_cell(statistics(), NumberKind::kTimestamp, "sum"), common::TypeMismatch);
  EXPECT_THROW(metric_cell(statistics(), NumberKind::kFloat, "variance"), common::InvalidArgument);
  // For time stamps an unknown name raises the same error type as the sum, not the one the float
  // column raises.
  EXPECT_THROW(metric_cell(statistics(), NumberKind::kTimestamp, "variance"), common::TypeMismatch);
}

}  // namespace
}  // namespace pellar::core::pipelines::fingerprint
