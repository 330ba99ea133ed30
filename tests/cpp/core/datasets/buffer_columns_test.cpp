/*
 * Checks how columns are built from raw strided memory and from texts. The strided tests describe
 * a vector's memory as StridedValues and look at whether strided_column borrows it, copies it into
 * a wider form or gives no column at all. The text tests check the codes and dictionary that
 * factorising gives, and the mark that says whether entries compare as texts, as numbers or as
 * neither. Borrowed memory and text views have to outlive their use, so the source containers are
 * kept as named locals.
 */
#include "core/datasets/buffer_columns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace pellar::core::datasets {
namespace {

// Describes every step-th element of the vector without copying, so the vector must outlive the
// result and any column that borrows from it. The length is rounded down: six values with step 2
// give three rows, 16 bytes apart for doubles.
template <typename T>
StridedValues strided(const std::vector<T>& values, char kind, std::int64_t step = 1) {
  StridedValues out;
  out.data = reinterpret_cast<const std::byte*>(values.data());
  out.itemsize = static_cast<int>(sizeof(T));
  out.stride = static_cast<std::int64_t>(sizeof(T)) * step;
  out.length = static_cast<std::int64_t>(values.size()) / step;
  out.kind = kind;
  return out;
}

TEST(StridedColumn, ReadsFloat64AndInt64InPlaceWithTheirStride) {
  // Step 2 reads 1.5, 2.5 and NaN; the negative values are the gaps to be skipped, so one of them
  // showing up means the stride was ignored.
  const std::vector<double> doubles = {1.5, -1.0, 2.5, -2.0, NAN, -3.0};
  const std::optional<TableColumn> floats = strided_column("f", strided(doubles, 'f', 2));
  ASSERT_TRUE(floats);
  EXPECT_EQ(floats->type(), ColumnType::kFloat64);
  EXPECT_FALSE(floats->owns_values());
  ASSERT_EQ(floats->rows(), 3);
  EXPECT_EQ(floats->float64(1), 2.5);
  EXPECT_FALSE(floats->valid(2));

  const std::vector<std::uint64_t> unsigned_values = {1, UINT64_MAX};
  const std::optional<TableColumn> integers = strided_column("u", strided(unsigned_values, 'u'));
  ASSERT_TRUE(integers);
  EXPECT_FALSE(integers->owns_values());
  EXPECT_EQ(integers->source_kind(), StorageKind::kUnsigned);
  // Read as a signed 64-bit integer the same bits are -1, so the number is right only if the
  // unsigned source kind is respected.
  EXPECT_EQ(integers->number(1), static_cast<double>(UINT64_MAX));
}

TEST(StridedColumn, WidensNarrowStoragesAndRemembersThem) {
  struct Case {
    std::optional<TableColumn> column;
    StorageKind kind;
    int itemsize;
    std::vector<double> expected;
  };
  const std::vector<std::int8_t> int8s = {-128, 0, 127};
  const std::vector<std::uint16_t> uint16s = {0, 65535, 7};
  const std::vector<std::int32_t> int32s = {-5, 1 << 30, 3};
  const std::vector<float> floats = {0.25F, -1.5F, 3.0F};
  // Half floats are written as their 16-bit patterns and passed with kind 'f', so it is the item
  // size of 2 that tells they are halves.
  const std::vector<std::uint16_t> halves = {0x3C00, 0xC000, 0x3800};  // 1.0, -2.0, 0.5
  Case cases[] = {
      {strided_column("a", strided(int8s, 'i')), StorageKind::kSigned, 1, {-128, 0, 127}},
      {strided_column("b", strided(uint16s, 'u')), StorageKind::kUnsigned, 2, {0, 65535, 7}},
      {strided_column("c", strided(int32s, 'i')), StorageKind::kSigned, 4, {-5, 1 << 30, 3}},
      {strided_column("d", strided(floats, 'f')), StorageKind::kFloat, 4, {0.25, -1.5, 3.0}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.column);
    EXPECT_TRUE(c.column->owns_values());
    EXPECT_EQ(c.column->source_kind(), c.kind);
    EXPECT_EQ(c.column->source_itemsize(), c.itemsize);
    for (std::size_t row = 0; row < c.expected.size(); ++row) {
      EXPECT_EQ(c.column->number(static_cast<std::int64_t>(row)), c.expected[row]) << c.column->name();
    }
  }
  StridedValues half = strided(halves, 'f');
  const std::optional<TableColumn> from_halves = strided_column("h", half);
  ASSERT_TRUE(from_halves);
  EXPECT_EQ(from_halves->float64(0), 1.0);
  EXPECT_EQ(from_halves->float64(1), -2.0);
  EXPECT_EQ(from_halves->float64(2), 0.5);
}

TEST(StridedColumn, ReadsUnalignedDoublesByCopy) {
  // The odd offset of one byte leaves both doubles off an 8-byte boundary, where they cannot be
  // read through a double pointer; the column therefore has to own a copy. The buffer is 17 bytes:
  // one of padding and two values of 8.
  std::vector<std::byte> bytes(8 * 2 + 1);
  const double first = 4.25;
  const double second = -8.5;
  std::memcpy(bytes.data() + 1, &first, 8);
  std::memcpy(bytes.data() + 9, &second, 8);
  StridedValues values{bytes.data() + 1, 8, 2, 8, 'f', 1};
  const std::optional<TableColumn> column = strided_column("x", values);
  ASSERT_TRUE(column);
  EXPECT_TRUE(column->owns_values());
  EXPECT_EQ(column->float64(0), 4.25);
  EXPECT_EQ(column->float64(1), -8.5);
}

TEST(StridedColumn, ScalesDateTimesToNanosecondsAndKeepsMissingOnes) {
  // INT64_MIN is the marker numpy uses for a missing date-time. It has to be recognised before
  // scaling, since multiplying it by a billion would overflow.
  const std::vector<std::int64_t> seconds = {1, INT64_MIN, -2};
  StridedValues values = strided(seconds, 'M');
  values.nanoseconds_per_unit = 1'000'000'000;
  const std::optional<TableColumn> column = strided_column("t", values);
  ASSERT_TRUE(column);
  EXPECT_EQ(column->type(), ColumnType::kDateTime);
  EXPECT_EQ(column->int64(0), 1'000'000'000);
  EXPECT_FALSE(column->valid(1));
  EXPECT_EQ(column->int64(2), -2'000'000'000);

  // At one nanosecond per unit no value changes, so the same memory can be borrowed.
  values.nanoseconds_per_unit = 1;
  const std::optional<TableColumn> in_place = strided_column("t", values);
  ASSERT_TRUE(in_place);
  EXPECT_FALSE(in_place->owns_values());

  // About 4.6e18 days times 8.64e13 nanoseconds is far beyond 64 bits; the result is no column at
  // all, not wrapped dates.
  const std::vector<std::int64_t> days = {INT64_MAX / 2};
  StridedValues overflowing = strided(days, 'M');
  overflowing.nanoseconds_per_unit = 86'400'000'000'000;
  EXPECT_FALSE(strided_column("t", overflowing));
  overflowing.nanoseconds_per_unit = 0;  // a unit without nanoseconds
  EXPECT_FALSE(strided_column("t", overflowing));
}

TEST(StridedColumn, RefusesKindsAndWidthsWithoutANativeForm) {
  const std::vector<std::int64_t> values = {1, 2};
  EXPECT_FALSE(strided_column("c", strided(values, 'c')));
  EXPECT_FALSE(strided_column("O", strided(values, 'O')));
  // One 16-byte item covers exactly the two integers of the vector, so the description stays
  // within its memory. Kind 'i' is accepted at other widths, which leaves the width as the reason
  // for refusal.
  StridedValues wide = strided(values, 'i');
  wide.itemsize = 16;
  wide.stride = 16;
  wide.length = 1;
  EXPECT_FALSE(strided_column("g", wide));
}

// Holds one missing flag per view, in row order, with 1 for a missing row. The views are not
// copied into storage, so they must point to texts that live on, as string literals do.
ColumnTexts texts_of(std::vector<std::string_view> views, std::vector<std::uint8_t> missing) {
  ColumnTexts texts;
  texts.name = "t";
  texts.views = std::move(views);
  texts.missing = std::move(missing);
  return texts;
}

TEST(CodedTextColumn, MarksHowTheValuesCompare) {
  ColumnTexts words = texts_of({"b", "a", "b", "nan"}, {0, 0, 0, 1});
  words.plain = true;
  const TableColumn plain = coded_text_column(words);
  // Codes follow first appearance: "b" is 0, "a" is 1, the repeated "b" is 0 again, and the
  // missing row gets an entry of its own, 2.
  EXPECT_EQ(plain.codes(), (std::vector<std::int32_t>{0, 1, 0, 2}));
  EXPECT_TRUE(plain.plain_texts());
  EXPECT_EQ(plain.coded_values(), CodedValues::kTexts);

  ColumnTexts numbers = texts_of({"3", "1.5", "3", "nan"}, {0, 0, 0, 1});
  numbers.texts_only = false;
  // The numbers are given per row but kept per dictionary entry: four rows become three entries,
  // as 3.0 occurs twice.
  numbers.numbers = {3.0, 1.5, 3.0, NAN};
  const TableColumn numeric = coded_text_column(numbers);
  EXPECT_EQ(numeric.coded_values(), CodedValues::kNumbers);
  ASSERT_EQ(numeric.dictionary_numbers().size(), 3U);
  EXPECT_EQ(numeric.dictionary_numbers()[0], 3.0);
  EXPECT_EQ(numeric.dictionary_numbers()[1], 1.5);
  EXPECT_TRUE(std::isnan(numeric.dictionary_numbers()[2]));
}

TEST(CodedTextColumn, LeavesAnEntryShownByAMissingAndAPresentValueUnmarked) {
  // The text "nan" and a NaN share one entry: neither texts nor numbers answer for both.
  ColumnTexts shared = texts_of({"nan", "x", "nan"}, {0, 0, 1});
  shared.plain = true;
  const TableColumn column = coded_text_column(shared);
  EXPECT_FALSE(column.plain_texts());
  EXPECT_EQ(column.coded_values(), CodedValues::kOther);
}

TEST(CodedTextColumns, CodesEveryColumnInItsPlace) {
  // The views point into each column's own storage: the columns never move.
  std::deque<ColumnTexts> columns;
  for (int k = 0; k < 40; ++k) {
    ColumnTexts& texts = columns.emplace_back();
    texts.name = "c" + std::to_string(k);
    texts.storage.push_back(std::to_string(k));
    // The view is taken from the string already in storage, because a short string may keep its
    // characters inside its own object and a view of a temporary would dangle.
    texts.views = {texts.storage.back(), "same"};
    texts.missing = {0, 0};
  }
  std::vector<ColumnTexts*> work;
  for (ColumnTexts& texts : columns) work.push_back(&texts);
  // The result has to follow the order of the pointers in work. Each column's first text is its
  // own number, so a swapped column shows up in its name or its first dictionary entry.
  const std::vector<TableColumn> coded = coded_text_columns(work);
  ASSERT_EQ(coded.size(), 40U);
  for (int k = 0; k < 40; ++k) {
    EXPECT_EQ(coded[static_cast<std::size_t>(k)].name(), "c" + std::to_string(k));
    EXPECT_EQ(coded[static_cast<std::size_t>(k)].dictionary()[0], std::to_string(k));
  }
}

}  // namespace
}  // namespace pellar::core::datasets
