/*
 * Checks that a table's checksum is the sum of the MD5 numbers of its rows' texts. A row's text
 * joins its cells with "|", and the columns it holds decide together how its integers are written.
 * row_text exposes that text and checksum_of the finished sum, so a wrong cell format and a wrong
 * sum fail in different tests.
 */
#include "core/datasets/row_checksum.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::core::datasets {
namespace {

// The text of one row of `table` over all its columns, joined by "|".
std::string row_text(const Table& table, std::int64_t row) {
  std::vector<std::size_t> all(table.size());
  std::iota(all.begin(), all.end(), 0);
  // Settled over all columns before the first cell is written, since a column further right can
  // change how an earlier integer reads.
  const Presentation presentation = common_presentation(table, all);
  std::string out;
  for (std::size_t c = 0; c < table.size(); ++c) {
    if (c > 0) out.push_back('|');
    append_cell_text(out, table.column(c), presentation, row);
  }
  return out;
}

Uint128 checksum_of(const Table& table) {
  std::vector<std::size_t> all(table.size());
  std::iota(all.begin(), all.end(), 0);
  return rows_checksum(table, all, {}, true);
}

TEST(RowChecksum, Md5NumberReadsTheDigestBigEndian) {
  EXPECT_EQ(to_hex(md5_number("")), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(RowChecksum, IntegersBesideFloatsAreWrittenAsFloatsUnlessTextIsPresent) {
  Table numeric;
  numeric.add(TableColumn::own_int64("i", {1}));
  numeric.add(TableColumn::own_float64("f", {2.5}));
  EXPECT_EQ(row_text(numeric, 0), "1.0|2.5");
  Table mixed;
  mixed.add(TableColumn::own_int64("i", {1}));
  mixed.add(TableColumn::own_float64("f", {2.5}));
  const std::vector<std::string_view> texts = {"x"};
  mixed.add(TableColumn::factorise("t", texts));
  EXPECT_EQ(row_text(mixed, 0), "1|2.5|x");
}

TEST(RowChecksum, UnsignedSixtyFourBitBesideSignedBecomesFloat) {
  Table table;
  table.add(TableColumn::own_int64("i", {-3}));
  TableColumn wide = TableColumn::own_int64("u", {7});
  // The cells stay stored as signed 64-bit integers; the recorded source alone makes this column
  // count as unsigned with 8 bytes.
  wide.set_source(StorageKind::kUnsigned, 8);
  table.add(std::move(wide));
  EXPECT_EQ(row_text(table, 0), "-3.0|7.0");
  // Unsigned values of 4 bytes fit in a signed 64-bit integer, so this pair needs no float.
  const std::vector<std::pair<StorageKind, int>> narrow = {{StorageKind::kSigned, 8}, {StorageKind::kUnsigned, 4}};
  EXPECT_EQ(common_presentation(narrow), Presentation::kOwn);
}

TEST(RowChecksum, SumIsOrderFreeAndMatchesTheRowsHashedOneByOne) {
  std::vector<std::int64_t> values(50'000);
  // The remainder makes values repeat, so equal rows must each add their number again.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int64_t>(i % 977);
  Table forward;
  forward.add(TableColumn::own_int64("v", values));
  Table backward;
  backward.add(TableColumn::own_int64("v", std::vector<std::int64_t>(values.rbegin(), values.rend())));
  Uint128 expected = 0;
  for (std::int64_t v : values) expected += md5_number(std::to_string(v));
  EXPECT_EQ(checksum_of(forward), expected);
  EXPECT_EQ(checksum_of(backward), expected);
}

TEST(RowChecksum, TableWithoutRowsIsZeroAndRowsWithoutColumnsHashTheEmptyText) {
  EXPECT_EQ(checksum_of(Table()), 0U);
  EXPECT_EQ(checksum_of(Table(3)), md5_number("") * 3);
}

}  // namespace
}  // namespace pellar::core::datasets
