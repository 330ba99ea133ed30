/*
 * Checks that one set of rows reads the same whichever way it is packed: from a list of positions,
 * from one byte per row, or taken out of a RowMask. A case table sends sets through these routes
 * and compares the results with one another and with the plain inputs. The later tests cover
 * repeated positions, flag bytes other than 1, and what makes two sets unequal.
 */
#include "core/algorithms/packed_rows.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/algorithms/row_mask.hpp"

namespace pellar::core::algorithms {
namespace {

// Flags of `length` rows: every row whose position is in `set`.
std::vector<std::uint8_t> flags_of(std::int64_t length, const std::vector<std::int64_t>& set) {
  // The rows in `set` must lie in [0, length), as the index is not checked.
  std::vector<std::uint8_t> flags(static_cast<std::size_t>(length), 0);
  for (std::int64_t row : set) flags[static_cast<std::size_t>(row)] = 1;
  return flags;
}

TEST(PackedRows, RoundTripsBetweenPositionsFlagsAndBits) {
  struct Case {
    std::int64_t length;
    std::vector<std::int64_t> rows;
  };
  // The lengths sit around the 64-bit word edge: 64 rows need (64 + 63) / 64 = 1 word, 65 need 2
  // and 130 need 3. Rows must be listed ascending and without repeats, because they are compared
  // directly with positions() and count().
  const Case cases[] = {
      {0, {}},       {1, {}},  {1, {0}},   {63, {0, 31, 62}},           {63, {}},
      {64, {0, 63}}, {64, {}}, {65, {64}}, {65, {0, 1, 2, 62, 63, 64}}, {130, {0, 63, 64, 65, 127, 128, 129}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.length) + " rows, set " + ::testing::PrintToString(c.rows));
    const PackedRows from_positions = PackedRows::from_positions(c.length, c.rows);
    const std::vector<std::uint8_t> flags = flags_of(c.length, c.rows);
    const PackedRows from_flags = PackedRows::from_flags(flags);
    EXPECT_EQ(from_positions, from_flags);
    EXPECT_EQ(from_positions.length(), c.length);
    EXPECT_EQ(from_positions.count(), static_cast<std::int64_t>(c.rows.size()));
    EXPECT_EQ(from_positions.positions(), c.rows);
    EXPECT_EQ(from_positions.words().size(), static_cast<std::size_t>((c.length + 63) / 64));
    // Each row answers alone, and the flags written back are the flags read.
    for (std::int64_t row = 0; row < c.length; ++row) {
      EXPECT_EQ(from_positions.test(row), flags[static_cast<std::size_t>(row)] != 0) << row;
    }
    // Starting from 7 shows that fill_flags writes the zeros too; a row it skipped would still
    // hold 7.
    std::vector<std::uint8_t> written(static_cast<std::size_t>(c.length), 7);
    from_positions.fill_flags(written.data());
    EXPECT_EQ(written, flags);
    // A segment-tree mask keeps the same bits.
    const RowMask mask = RowMask::from_positions(c.length, c.rows);
    EXPECT_EQ(mask.bits(), from_positions);
  }
}

TEST(PackedRows, CountsARowOnceAndReadsAnyNonZeroFlag) {
  const PackedRows listed_twice = PackedRows::from_positions(70, std::vector<std::int64_t>{65, 3, 65});
  EXPECT_EQ(listed_twice.count(), 2);
  EXPECT_EQ(listed_twice.positions(), (std::vector<std::int64_t>{3, 65}));
  // A reader that looked at the lowest bit alone would miss row 1, whose flag is 2.
  const std::vector<std::uint8_t> flags = {0, 2, 0, 255};
  EXPECT_EQ(PackedRows::from_flags(flags).positions(), (std::vector<std::int64_t>{1, 3}));
}

TEST(PackedRows, EqualOnlyForTheSameRowsOfTheSameFrame) {
  const PackedRows rows = PackedRows::from_positions(65, std::vector<std::int64_t>{1, 64});
  EXPECT_EQ(rows, PackedRows::from_positions(65, std::vector<std::int64_t>{64, 1}));
  // 65 and 66 rows both take two words and the set bits agree, so the length has to be part of the
  // comparison.
  EXPECT_FALSE(rows == PackedRows::from_positions(66, std::vector<std::int64_t>{1, 64}));
  EXPECT_FALSE(rows == PackedRows::from_positions(65, std::vector<std::int64_t>{1, 63}));
  EXPECT_FALSE(rows == PackedRows::from_positions(65, std::vector<std::int64_t>{1}));
  EXPECT_EQ(PackedRows(), PackedRows::from_flags({}));
}

}  // namespace
}  // namespace pellar::core::algorithms
