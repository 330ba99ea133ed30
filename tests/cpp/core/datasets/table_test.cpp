/*
 * Exercises the column table and the row checksums built on it. Columns are made from borrowed or
 * owned values and added to a table; a checksum then writes the chosen columns of each chosen row
 * as text joined by "|" and adds up the hash numbers of those texts. Expected sums come from
 * literal rows passed through by_hand, or from rows_checksum when the function that hashes several
 * splits at once is under test. Borrowed columns point into vectors local to the test, so those
 * vectors are declared before the table that reads them.
 */
#include "core/datasets/table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace pellar::core::datasets {
namespace {

// Marks a missing datetime: a stamp equal to this smallest 64-bit value is not valid and reads as
// NaN.
constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();

// The checksum of rows written out by hand, for comparison.
Uint128 by_hand(const std::vector<std::string>& rows) {
  // A plain sum does not depend on the order of the rows, but a row given twice adds its number
  // twice. No rows give 0.
  Uint128 sum = 0;
  for (const std::string& row : rows) sum += md5_number(row);
  return sum;
}

TEST(Table, BorrowsValuesInPlaceWithTheirStride) {
  const std::vector<double> block = {1.5, 10.0, 2.5, 20.0, NAN, 30.0};  // two interleaved columns
  Table table;
  // The stride counts values, not bytes: row 1 of "a" is block[1 * 2] = 2.5. Column "b" starts one
  // value later, so its row 2 is block[1 + 2 * 2] = 30.0.
  table.add(TableColumn::borrow_float64("a", block.data(), 3, 2));
  table.add(TableColumn::borrow_float64("b", block.data() + 1, 3, 2));
  EXPECT_EQ(table.rows(), 3);
  EXPECT_EQ(table.column(0).float64(1), 2.5);
  EXPECT_EQ(table.column(1).float64(2), 30.0);
  // A NaN in a float column is a missing value, with no separate flag needed.
  EXPECT_FALSE(table.column(0).valid(2));
  EXPECT_EQ(table.column(0).missing_count(), 1);
  EXPECT_EQ(table.find("b"), 1);
  EXPECT_EQ(table.find("zz"), -1);
}

TEST(Table, RefusesAColumnOfAnotherLength) {
  Table table;
  table.add(TableColumn::own_int64("a", {1, 2, 3}));
  EXPECT_THROW(table.add(TableColumn::own_int64("b", {1, 2})), std::invalid_argument);
}

TEST(Table, FactorisesTextsInOrderOfFirstAppearance) {
  const std::vector<std::string_view> texts = {"red", "blue", "red", "None", "blue"};
  const std::vector<std::uint8_t> missing = {0, 0, 0, 1, 0};
  // Codes are given at first sight: red 0, blue 1, None 2. The flagged text still gets a
  // dictionary entry and a code, so row 3 is missing because of its flag and not because of a
  // special code.
  const TableColumn column = TableColumn::factorise("c", texts, missing);
  EXPECT_EQ(column.type(), ColumnType::kCategorical);
  EXPECT_EQ(column.dictionary(), (std::vector<std::string>{"red", "blue", "None"}));
  EXPECT_EQ(column.codes(), (std::vector<std::int32_t>{0, 1, 0, 2, 1}));
  EXPECT_FALSE(column.valid(3));
  EXPECT_TRUE(column.valid(4));
  // A text has no numeric reading, so number() gives NaN even for row 0, which is present.
  EXPECT_TRUE(std::isnan(column.number(0)));
}

TEST(Table, RefusesCodesOutsideTheDictionary) {
  // Two texts allow codes 0 and 1, so 2 is refused.
  EXPECT_THROW(TableColumn::categorical("c", {0, 2}, {"a", "b"}, {}), std::out_of_range);
  // The last argument flags dictionary entries, not rows: one flag matches the single row here but
  // not the two texts, and is refused.
  EXPECT_THROW(TableColumn::categorical("c", {0}, {"a", "b"}, {0}), std::invalid_argument);
}

TEST(Table, ValidityOfEachType) {
  const std::vector<std::int64_t> stamps = {0, kNaT};
  const std::vector<std::uint8_t> flags = {1, 0};
  EXPECT_FALSE(TableColumn::borrow_datetime("d", stamps.data(), 2, 1).valid(1));
  EXPECT_TRUE(TableColumn::borrow_datetime("d", stamps.data(), 2, 1).valid(0));
  EXPECT_TRUE(std::isnan(TableColumn::borrow_datetime("d", stamps.data(), 2, 1).number(1)));
  const TableColumn truth = TableColumn::borrow_bool("b", flags.data(), 2, 1);
  EXPECT_EQ(truth.number(0), 1.0);
  EXPECT_EQ(truth.number(1), 0.0);
  // False is a real value, so a 0 flag is not counted as missing.
  EXPECT_EQ(truth.missing_count(), 0);
}

struct ChecksumCase {
  const char* name;
  std::vector<std::string> rows;  // the rows as a frame writes them
};

// A frame of an int, a float and a text column: integers beside floats are written as
// floats, texts as they are.
TEST(TableChecksum, MatchesTheRowsWrittenOut) {
  Table table;
  table.add(TableColumn::own_int64("i", {1, -2, 3}));
  table.add(TableColumn::own_float64("f", {2.5, NAN, 1e16}));
  const std::vector<std::string_view> words = {"x", "a|b", "x"};
  table.add(TableColumn::factorise("t", words));
  const std::vector<std::size_t> numbers = {0, 1};
  const std::vector<std::size_t> all = {0, 1, 2};
  const std::vector<std::size_t> integers = {0};
  // With the last argument true the empty position list is ignored and the whole table is hashed.
  // The integer 1 becomes "1.0" because the chosen columns are all numeric.
  EXPECT_EQ(rows_checksum(table, numbers, {}, true), by_hand({"1.0|2.5", "-2.0|nan", "3.0|1e+16"}));
  // Once the text column is chosen too, integers keep their plain form: "1", not "1.0". The "|"
  // inside "a|b" is not escaped, so that row reads "-2|nan|a|b".
  EXPECT_EQ(rows_checksum(table, all, {}, true), by_hand({"1|2.5|x", "-2|nan|a|b", "3|1e+16|x"}));
  EXPECT_EQ(rows_checksum(table, integers, {}, true), by_hand({"1", "-2", "3"}));
  const std::vector<std::int64_t> positions = {2, 0};
  EXPECT_EQ(rows_checksum(table, all, positions, false), by_hand({"3|1e+16|x", "1|2.5|x"}));
  // With the flag false an empty list means no rows, hence 0; the flag is what tells "all" from
  // "none".
  EXPECT_EQ(rows_checksum(table, all, {}, false), 0);
  // A row listed twice counts twice, whether few or most rows are listed.
  const std::vector<std::int64_t> repeated = {2, 0, 2, 1};
  EXPECT_EQ(rows_checksum(table, all, repeated, false), by_hand({"3|1e+16|x", "1|2.5|x", "3|1e+16|x", "-2|nan|a|b"}));
  const std::vector<std::int64_t> outside = {0, 3};
  // Positions run from 0 to 2, so 3 is the first one outside.
  EXPECT_THROW(rows_checksum(table, all, outside, false), std::out_of_range);
}

// Splits hashed at once give each split's own checksum: a split of every row, one that leaves
// rows out, an empty one, a row listed twice (one sum after the other) and a position
// outside the table. The table is several blocks of rows long, with floats of every kind.
TEST(TableChecksum, PartsHashedAtOnceMatchEachPartAlone) {
  constexpr std::int64_t kRows = 2'777;
  std::vector<double> floats;
  std::vector<std::int64_t> integers;
  std::vector<std::string_view> words;
  std::vector<std::uint8_t> missing;
  const double specials[] = {NAN, -0.0, 0.0, 4.9e-324, -2.2250738585072014e-308, INFINITY, 1e16, 0.1, 123.456};
  const std::string_view texts[] = {"a", "", "b|c", "None"};
  for (std::int64_t i = 0; i < kRows; ++i) {
    // Each seventh row takes the next of the nine special values, so row 0 is NaN and row 7 is
    // -0.0. The others are sines scaled by powers of ten from -4 to 4, which varies the length of
    // the written numbers.
    floats.push_back(i % 7 == 0 ? specials[(i / 7) % 9] : std::sin(static_cast<double>(i)) * std::pow(10.0, i % 9 - 4));
    integers.push_back(i * 37 % 101 - 50);
    words.push_back(texts[i % 4]);
    // Flags exactly the rows that hold "None", the fourth text.
    missing.push_back(i % 4 == 3 ? 1 : 0);
  }
  Table table;
  table.add(TableColumn::own_float64("f", floats));
  table.add(TableColumn::own_int64("i", integers));
  table.add(TableColumn::factorise("t", words, missing));
  const std::vector<std::size_t> all = {0, 1, 2};
  const std::vector<std::size_t> first = {0};
  std::vector<std::int64_t> shuffled(kRows);
  // With no common factor the products hit each row exactly once: position 1 holds row 1009 and
  // position 3 holds 3027 - 2777 = 250. The splits below therefore share no row unless one is
  // repeated on purpose.
  for (std::int64_t i = 0; i < kRows; ++i) shuffled[i] = i * 1'009 % kRows;  // 1009 is prime to 2777
  const std::span<const std::int64_t> rows(shuffled);
  struct Case {
    const char* name;
    // Spans own nothing; they view the vectors declared above, which must outlive the cases.
    std::vector<std::span<const std::int64_t>> parts;
  };
  const std::vector<std::int64_t> repeated = {5, 9, 5};
  // The first case covers 2000 + 700 + 77 = 2777 rows. The second skips list positions 1500 to
  // 1999, and its middle split is empty but must still produce a sum.
  const std::vector<Case> cases = {
      {"every row", {rows.first(2'000), rows.subspan(2'000, 700), rows.subspan(2'700)}},
      {"rows left out, an empty split", {rows.first(1'500), rows.subspan(1'500, 0), rows.subspan(2'000)}},
      {"a row listed twice", {rows.first(10), std::span<const std::int64_t>(repeated), rows.subspan(100, 50)}},
      {"nothing listed", {rows.first(0), rows.first(0), rows.first(0)}},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::size_t>& columns : {all, first}) {
      const std::vector<Uint128> sums = parts_checksums(table, columns, c.parts);
      // Stops the test on a wrong count, since the loop below indexes the sums by split.
      ASSERT_EQ(sums.size(), c.parts.size()) << c.name;
      for (std::size_t p = 0; p < c.parts.size(); ++p) {
        EXPECT_EQ(sums[p], rows_checksum(table, columns, c.parts[p], false)) << c.name << " part " << p;
      }
    }
  }
  const std::vector<std::int64_t> small = {7, 0};
  const std::vector<std::span<const std::int64_t>> by_rows = {small, rows.first(0)};
  // Ties the result to literal text rather than to rows_checksum: rows 7 and 0 hold -0.0 and NaN,
  // and the sign of the zero is kept.
  EXPECT_EQ(parts_checksums(table, first, by_rows)[0], by_hand({"-0.0", "nan"}));
  const std::vector<std::int64_t> outside = {0, kRows};
  const std::vector<std::span<const std::int64_t>> bad = {rows.first(5), outside};
  // A good first split does not hide the bad second one: kRows is one past the last row.
  EXPECT_THROW(parts_checksums(table, all, bad), std::out_of_range);
}

TEST(TableChecksum, KeepsTheSourceStorageOfWidenedColumns) {
  Table table;
  TableColumn narrow = TableColumn::own_float64("f", {static_cast<double>(0.1F)});
  // The source is set before the column is moved into the table. The expected text has the digits
  // of the widened double, not the shorter "0.1".
  narrow.set_source(StorageKind::kFloat, 4);
  table.add(std::move(narrow));
  TableColumn large = TableColumn::own_int64("u", {-1});
  // The stored bits of -1 are read as an unsigned 8-byte number, so the row is written as 2^64 -
  // 1.
  large.set_source(StorageKind::kUnsigned, 8);
  table.add(std::move(large));
  // Nanoseconds since 1970; the quarter second is written with six decimals, ".250000".
  TableColumn stamp = TableColumn::own_datetime("d", {1614834367250000000});
  table.add(std::move(stamp));
  const std::vector<std::size_t> first = {0};
  const std::vector<std::size_t> second = {1};
  const std::vector<std::size_t> third = {2};
  EXPECT_EQ(rows_checksum(table, first, {}, true), by_hand({"0.10000000149011612"}));
  EXPECT_EQ(rows_checksum(table, second, {}, true), by_hand({"18446744073709551615"}));
  EXPECT_EQ(rows_checksum(table, third, {}, true), by_hand({"2021-03-04 05:06:07.250000"}));
}

TEST(TableChecksum, SplitsRowsAcrossThreadsWithTheSameSum) {
  std::vector<double> values(50000);
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<double>(i) / 8.0;
    std::string text;
    text += std::to_string(i / 8);
    const std::size_t eighths = i % 8;
    const char* fractions[] = {".0", ".125", ".25", ".375", ".5", ".625", ".75", ".875"};
    text += fractions[eighths];
    rows.push_back(text);
  }
  Table table;
  table.add(TableColumn::borrow_float64("f", values.data(), static_cast<std::int64_t>(values.size()), 1));
  const std::vector<std::size_t> columns = {0};
  EXPECT_EQ(rows_checksum(table, columns, {}, true), by_hand(rows));
  // Listed rows in any order, few (sorted) or many (counted), give the sum of their rows.
  for (std::size_t stride : {3u, 97u}) {
    std::vector<std::int64_t> listed;
    std::vector<std::string> texts;
    // Testing before decrementing lets the unsigned index reach 0 without wrapping. The rows are
    // listed from last to first, 16667 of them for stride 3 and 516 for stride 97.
    for (std::size_t i = values.size(); i-- > 0;) {
      if (i % stride != 0) continue;
      listed.push_back(static_cast<std::int64_t>(i));
      texts.push_back(rows[i]);
    }
    EXPECT_EQ(rows_checksum(table, columns, listed, false), by_hand(texts)) << stride;
  }
}

TEST(TableDistinct, CountsUpToTheLimit) {
  const std::vector<double> values = {0.0, -0.0, NAN, NAN, 1.0, 2.0, 3.0};
  const TableColumn column = TableColumn::borrow_float64("f", values.data(), 7, 1);
  // Both zeros count as one value and so do both NaNs, leaving 5 out of 7 rows.
  EXPECT_EQ(distinct_values_up_to(column, 100), 5);  // 0, nan, 1, 2, 3
  // The count stops at the limit, so a result equal to the limit means "at least that many".
  EXPECT_EQ(distinct_values_up_to(column, 3), 3);
  const TableColumn integers = TableColumn::own_int64("i", {4, 4, 5});
  EXPECT_EQ(distinct_values_up_to(integers, 100), 2);
}

}  // namespace
}  // namespace pellar::core::datasets
