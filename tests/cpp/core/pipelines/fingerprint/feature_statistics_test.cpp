/*
 * Checks the statistics of numeric columns as their storage kind varies: floats, signed and
 * unsigned integers, booleans and timestamps. The kind recorded on a column decides which extremes
 * are meaningful, since integers of either sign share one signed 64-bit storage. Missing values,
 * NaN or the lowest 64-bit integer for timestamps, count in the size but not among the present
 * values. A separate distinct count adds the missing value as one more entry.
 */
#include "core/pipelines/fingerprint/feature_statistics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace pellar::core::pipelines::fingerprint {
namespace {

using datasets::StorageKind;
using datasets::TableColumn;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();

TEST(FeatureStatistics, PlainAndGroupedFormsOfAFloatColumn) {
  const std::vector<double> values = {1.0, kNaN, 3.0, -0.0, 0.0, 5.0};
  const TableColumn column = TableColumn::borrow_float64("x", values.data(), 6, 1);
  EXPECT_EQ(number_kind(column), NumberKind::kFloat);
  const ColumnStatistics all = column_statistics(column, {});
  EXPECT_EQ(all.size, 6);
  EXPECT_EQ(all.present, 5);
  EXPECT_EQ(all.unique, 4);  // -0.0 and 0.0 are one value
  // The five present values sort to -0.0, 0.0, 1, 3, 5, with 1 in the middle.
  EXPECT_EQ(all.median, 1.0);
  EXPECT_EQ(all.sum_float, 9.0);
  EXPECT_EQ(distinct_with_missing(column), 5);
  const std::vector<std::int64_t> codes = {0, 0, 1, -1, 1, 1};
  const auto groups = grouped_statistics(column, codes, 2, {});
  EXPECT_EQ(groups[0].size, 2);
  EXPECT_EQ(groups[0].present, 1);
  // Group 0 has one present value beside its NaN, and one value has no sample deviation.
  EXPECT_TRUE(std::isnan(groups[0].std));
  EXPECT_EQ(groups[1].median, 3.0);
  // Group 1 holds 3, 0 and 5. The -0.0 sits in the row of group -1 and takes no part.
  EXPECT_EQ(groups[1].min_float, 0.0);
}

TEST(FeatureStatistics, IntegerColumnsKeepExactExtremesAndSums) {
  // A narrow signed column reaches the table widened, with its source recorded.
  TableColumn narrow = TableColumn::own_int64("i", {-3, 7, 7, 0});
  narrow.set_source(StorageKind::kSigned, 1);
  EXPECT_EQ(number_kind(narrow), NumberKind::kSigned);
  const ColumnStatistics ints = column_statistics(narrow, {});
  EXPECT_EQ(ints.min_int, -3);
  EXPECT_EQ(ints.max_int, 7);
  EXPECT_EQ(ints.sum_int, 11);
  EXPECT_EQ(ints.unique, 3);
  EXPECT_EQ(ints.median, 3.5);
  // An unsigned 64-bit column keeps values above the signed range.
  const std::uint64_t big = (std::uint64_t{1} << 63) + 5;
  // The cast keeps the bits of 2^63 + 5 but makes the stored number negative, so it would rank
  // below 1 if the source recorded next were ignored.
  TableColumn wide = TableColumn::own_int64("u", {static_cast<std::int64_t>(big), 1});
  wide.set_source(StorageKind::kUnsigned, 8);
  EXPECT_EQ(number_kind(wide), NumberKind::kUnsigned);
  const ColumnStatistics unsigned_stats = column_statistics(wide, {});
  EXPECT_EQ(unsigned_stats.max_uint, big);
  EXPECT_EQ(unsigned_stats.min_uint, 1u);
  // The sum comes back in a signed field. Cast to unsigned it reads 2^63 + 6, which still fits in
  // 64 bits.
  EXPECT_EQ(static_cast<std::uint64_t>(unsigned_stats.sum_int), big + 1);
  EXPECT_EQ(distinct_with_missing(wide), 2);
}

TEST(FeatureStatistics, BooleansAndTimestampsWithMissingValues) {
  const std::vector<std::uint8_t> flags = {1, 0, 1, 1};
  const TableColumn booleans = TableColumn::borrow_bool("b", flags.data(), 4, 1);
  EXPECT_EQ(number_kind(booleans), NumberKind::kBool);
  const ColumnStatistics truth = column_statistics(booleans, {});
  EXPECT_EQ(truth.sum_int, 3);
  EXPECT_EQ(truth.mean, 0.75);
  EXPECT_EQ(truth.unique, 2);
  const TableColumn times = TableColumn::own_datetime("t", {10, kNaT, 30, 10});
  EXPECT_EQ(number_kind(times), NumberKind::kTimestamp);
  const ColumnStatistics stamps = column_statistics(times, {});
  EXPECT_EQ(stamps.present, 3);
  // The missing time is the lowest possible integer and would win the minimum if it were not
  // skipped.
  EXPECT_EQ(stamps.min_int, 10);
  EXPECT_EQ(stamps.max_int, 30);
  EXPECT_EQ(distinct_with_missing(times), 3);  // 10, 30 and the missing value
}

}  // namespace
}  // namespace pellar::core::pipelines::fingerprint
