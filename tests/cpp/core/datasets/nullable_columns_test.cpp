/*
 * Checks columns whose missing cells are marked by separate flags, and date columns that carry a
 * time zone. Flags and offsets sit beside the stored values: a flag overrules what is stored, and
 * an offset changes only how an instant is written. The tests follow both through validity, cell
 * texts, row checksums, taking rows and counting distinct values. The last test derives offsets
 * from UTC instants and local times, in the form that set_zone takes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/datasets/date_values.hpp"
#include "core/datasets/table.hpp"

namespace pellar::core::datasets {
namespace {

constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();
// Dates are stored as nanoseconds, while zone offsets are given in seconds.
constexpr std::int64_t kSecond = 1'000'000'000;

// The text of each row of one column, as a row holding it alone writes it.
std::vector<std::string> cell_texts(const TableColumn& column) {
  std::vector<std::string> texts;
  for (std::int64_t row = 0; row < column.rows(); ++row) {
    // append_cell_text adds to what is already there, so each row starts with a new string.
    std::string text;
    append_cell_text(text, column, Presentation::kOwn, row);
    texts.push_back(text);
  }
  return texts;
}

TEST(NullableColumn, FlagsDecideValidityOfEveryType) {
  // A masked array's values under a flag are whatever its storage holds (here 7, 1, 2.5).
  const std::vector<std::int64_t> integers = {4, 7, -2};
  const std::vector<std::uint8_t> truths = {1, 1, 0};
  const std::vector<double> floats = {2.5, 0.5, NAN};
  const std::vector<std::uint8_t> flags = {0, 1, 0};
  // These columns are given pointers into the vectors above, with a row count and a stride, so the
  // vectors must stay alive and unchanged while the columns are read.
  TableColumn integer = TableColumn::borrow_int64("i", integers.data(), 3, 1);
  TableColumn truth = TableColumn::borrow_bool("b", truths.data(), 3, 1);
  TableColumn number = TableColumn::borrow_float64("f", floats.data(), 3, 1);
  for (TableColumn* column : {&integer, &truth, &number}) {
    EXPECT_FALSE(column->nullable());
    column->borrow_missing_flags(flags.data(), 1);
    EXPECT_TRUE(column->nullable());
    EXPECT_TRUE(column->valid(0));
    EXPECT_FALSE(column->valid(1));
    EXPECT_TRUE(column->flagged(1));
    // A flagged cell reads as NaN even for integers and truth values, whatever is stored beneath.
    EXPECT_TRUE(std::isnan(column->number(1)));
  }
  EXPECT_EQ(integer.missing_count(), 1);
  EXPECT_EQ(truth.missing_count(), 1);
  // NaN that no flag marks is missing too, as pandas' own reductions skip it.
  EXPECT_EQ(number.missing_count(), 2);
  EXPECT_EQ(integer.number(2), -2.0);
}

TEST(NullableColumn, FlagsAreReadWithTheirOwnStride) {
  const std::vector<std::int64_t> values = {1, 2, 3};
  const std::vector<std::uint8_t> interleaved = {0, 9, 1, 9, 0, 9};
  TableColumn column = TableColumn::borrow_int64("i", values.data(), 3, 1);
  // A stride of 2 reads elements 0, 2 and 4, giving flags 0, 1, 0, and steps over the 9s. With a
  // stride of 1 row 2 would count as missing.
  column.borrow_missing_flags(interleaved.data(), 2);
  EXPECT_TRUE(column.valid(0));
  EXPECT_FALSE(column.valid(1));
  EXPECT_TRUE(column.valid(2));
  // Two flags for three rows are refused.
  EXPECT_THROW(column.own_missing_flags({0, 1}), std::invalid_argument);
}

TEST(NullableColumn, CellsWriteAsPandasWritesTheirObjects) {
  struct Case {
    TableColumn column;
    std::vector<std::string> texts;
  };
  std::vector<Case> cases;
  {
    TableColumn column = TableColumn::own_int64("Int64", {3, 0, -12});
    column.own_missing_flags({0, 1, 0});
    cases.push_back({std::move(column), {"3", "<NA>", "-12"}});
  }
  {
    // Two kinds of missing are written differently: the flagged cell gives "<NA>", while the NaN
    // without a flag gives "nan".
    TableColumn column = TableColumn::own_float64("Float64", {1.0, 0.0, NAN, 0.1});
    column.own_missing_flags({0, 1, 0, 0});
    cases.push_back({std::move(column), {"1.0", "<NA>", "nan", "0.1"}});
  }
  {
    // This vector ends with the block, but the cells are written later. The case therefore stores
    // a taken column and not the one that points here.
    const std::vector<std::uint8_t> truths = {1, 0, 0};
    TableColumn column = TableColumn::borrow_bool("boolean", truths.data(), 3, 1);
    column.own_missing_flags({0, 0, 1});
    cases.push_back({column.taken(std::vector<std::int64_t>{0, 1, 2}), {"True", "False", "<NA>"}});
  }
  {
    // An unsigned 64-bit value keeps its bits.
    TableColumn column = TableColumn::own_int64("UInt64", {-1, 5});
    // Marks the stored 64 bits as unsigned, so the -1 is written as 2^64 - 1.
    column.set_source(StorageKind::kUnsigned, 8);
    column.own_missing_flags({0, 0});
    cases.push_back({std::move(column), {"18446744073709551615", "5"}});
  }
  for (const Case& one : cases) {
    EXPECT_EQ(cell_texts(one.column), one.texts) << one.column.name();
  }
}

TEST(NullableColumn, RowsWriteEachValueAsItselfBesideFloats) {
  Table table;
  TableColumn integer = TableColumn::own_int64("a", {3, 4});
  integer.own_missing_flags({0, 1});
  table.add(std::move(integer));
  table.add(TableColumn::own_float64("b", {1.5, 2.0}));
  const std::vector<std::size_t> both = {0, 1};
  // An integer column with flags keeps its own form beside floats. The plain table below has the
  // same values without flags, and there the common form is float.
  EXPECT_EQ(common_presentation(table, both), Presentation::kOwn);
  Table plain;
  plain.add(TableColumn::own_int64("a", {3, 4}));
  plain.add(TableColumn::own_float64("b", {1.5, 2.0}));
  EXPECT_EQ(common_presentation(plain, both), Presentation::kAsFloat);
  // The checksum is the sum of one MD5 number per row, over the cell texts joined by "|". The
  // integer enters as "3", not as "3.0".
  EXPECT_EQ(rows_checksum(table, both, {}, true), md5_number("3|1.5") + md5_number("<NA>|2.0"));
}

TEST(ZonedColumn, CellsWriteTheirLocalTimeAndOffset) {
  // 2024-01-01 00:00:00.5 in Paris (UTC+1), 2024-07-01 in Paris (UTC+2), NaT.
  const std::int64_t winter = 1704063600LL * kSecond + kSecond / 2;
  // Midnight in Paris in July is 22:00 UTC on the day before, which is the instant stored here.
  const std::int64_t summer = 1719784800LL * kSecond;
  TableColumn paris = TableColumn::own_datetime("t", {winter, summer, kNaT});
  paris.set_zone("Europe/Paris", {3600, 7200, 0});
  EXPECT_EQ(cell_texts(paris),
            (std::vector<std::string>{"2024-01-01 00:00:00.500000+01:00", "2024-07-01 00:00:00+02:00", "NaT"}));
  EXPECT_EQ(paris.zone(), "Europe/Paris");
  EXPECT_EQ(paris.int64(0), winter);  // the instant stays in UTC
  EXPECT_FALSE(paris.valid(2));

  // One offset for all rows; negative offsets and offsets with seconds.
  const std::int64_t noon = 1704110400LL * kSecond;  // 2024-01-01 12:00:00 UTC
  struct Case {
    std::int32_t offset;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, "2024-01-01 12:00:00+00:00"}, {-12600, "2024-01-01 08:30:00-03:30"}, {19807, "2024-01-01 17:30:07+05:30:07"}};
  // The shift is added to noon UTC: -12600 seconds is minus 3:30 and gives 08:30, and 19807
  // seconds is 5:30:07 and gives 17:30:07.
  for (const Case& one : cases) {
    TableColumn column = TableColumn::own_datetime("t", {noon});
    column.set_zone("zone", {one.offset});
    EXPECT_EQ(cell_texts(column), std::vector<std::string>{one.text});
  }
  // Two offsets fit neither form for three rows: one shared offset or one per row.
  EXPECT_THROW(paris.set_zone("Europe/Paris", {0, 0}), std::invalid_argument);
  TableColumn numbers = TableColumn::own_int64("n", {1});
  // Only date columns can carry a zone.
  EXPECT_THROW(numbers.set_zone("UTC", {0}), std::invalid_argument);
}

TEST(ZonedColumn, TakenRowsKeepFlagsAndOffsets) {
  const std::int64_t noon = 1704110400LL * kSecond;
  TableColumn column = TableColumn::own_datetime("t", {noon, noon + kSecond, kNaT});
  column.set_zone("Europe/Paris", {3600, 7200, 0});
  // Rows may be repeated and out of order, and each must bring its own offset: row 1 is noon plus
  // one second, shifted by two hours to 14:00:01.
  const TableColumn taken = column.taken(std::vector<std::int64_t>{1, 2, 1});
  EXPECT_EQ(cell_texts(taken),
            (std::vector<std::string>{"2024-01-01 14:00:01+02:00", "NaT", "2024-01-01 14:00:01+02:00"}));
  TableColumn integer = TableColumn::own_int64("a", {5, 6, 7});
  integer.own_missing_flags({1, 0, 0});
  // Row 0, the flagged one, becomes row 1 of the result, so its flag has to move with it.
  const TableColumn picked = integer.taken(std::vector<std::int64_t>{2, 0});
  EXPECT_TRUE(picked.valid(0));
  EXPECT_FALSE(picked.valid(1));
}

TEST(NullableColumn, DistinctValuesCountTheMissingOnce) {
  TableColumn integer = TableColumn::own_int64("a", {1, 0, 1, 0, 2});
  integer.own_missing_flags({0, 1, 0, 1, 0});  // the stored 0s are missing cells
  EXPECT_EQ(distinct_values_up_to(integer, 10), 3);
  const std::vector<std::uint8_t> truths = {1, 1, 0};
  TableColumn truth = TableColumn::borrow_bool("b", truths.data(), 3, 1);
  truth.own_missing_flags({0, 1, 1});
  EXPECT_EQ(distinct_values_up_to(truth, 10), 2);
  // The flagged 9.0 and the plain NaN count as one missing value, so the result is 1.0 and
  // missing, 2 in all.
  TableColumn number = TableColumn::own_float64("f", {1.0, 9.0, NAN});
  number.own_missing_flags({0, 1, 0});
  EXPECT_EQ(distinct_values_up_to(number, 10), 2);
}

TEST(ZonedColumn, OffsetsComeFromTheLocalWallTimes) {
  const std::int64_t noon = 1704110400LL * kSecond;
  struct Case {
    std::vector<std::int64_t> instants;
    std::vector<std::int64_t> wall;
    std::vector<std::int32_t> offsets;
  };
  const std::vector<Case> cases = {
      // Winter and summer time in Paris: one offset per row.
      {{noon, noon + 180 * 86400 * kSecond, kNaT},
       {noon + 3600 * kSecond, noon + 180 * 86400 * kSecond + 7200 * kSecond, kNaT},
       {3600, 7200, 0}},
      // One zone offset shared by every present cell (NaT aside) is kept once.
      {{noon, kNaT, noon + kSecond}, {noon - 12600 * kSecond, kNaT, noon + kSecond - 12600 * kSecond}, {-12600}},
      {{kNaT}, {kNaT}, {0}},
      {{}, {}, {0}},
  };
  // Each offset is the local time minus the instant, in whole seconds. Missing cells count as 0
  // where offsets differ by row and are ignored when deciding whether one offset is shared. With
  // no present cell the answer is a single 0.
  for (const Case& one : cases) {
    EXPECT_EQ(utc_offsets(TableColumn::own_datetime("t", one.instants), TableColumn::own_datetime("w", one.wall)),
              one.offsets);
  }
  // Instants and local times are paired row by row, so columns of different lengths are refused.
  EXPECT_THROW(utc_offsets(TableColumn::own_datetime("t", {noon}), TableColumn::own_datetime("w", {})),
               std::invalid_argument);
}

}  // namespace
}  // namespace pellar::core::datasets
