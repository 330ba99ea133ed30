#include "core/datasets/row_checksum.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pellar::core::datasets {
namespace {

ColumnView int_view(const std::vector<std::int64_t>& values) {
  return {StorageKind::kSigned, reinterpret_cast<const std::byte*>(values.data()), 8, 8, 1, nullptr};
}

ColumnView double_view(const std::vector<double>& values) {
  return {StorageKind::kFloat, reinterpret_cast<const std::byte*>(values.data()), 8, 8, 1, nullptr};
}

ColumnView text_view(const std::vector<std::string>& values) {
  ColumnView view;
  view.kind = StorageKind::kText;
  view.texts = &values;
  return view;
}

std::string row_text(std::span<const ColumnView> columns, std::int64_t row) {
  std::string out;
  append_row_text(out, columns, common_presentation(columns), row);
  return out;
}

TEST(RowChecksum, Md5NumberReadsTheDigestBigEndian) {
  EXPECT_EQ(to_hex(md5_number("")), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(RowChecksum, IntegersBesideFloatsAreWrittenAsFloatsUnlessTextIsPresent) {
  const std::vector<std::int64_t> ints = {1};
  const std::vector<double> floats = {2.5};
  const std::vector<std::string> texts = {"x"};
  const std::vector<ColumnView> numeric = {int_view(ints), double_view(floats)};
  EXPECT_EQ(row_text(numeric, 0), "1.0|2.5");
  const std::vector<ColumnView> mixed = {int_view(ints), double_view(floats), text_view(texts)};
  EXPECT_EQ(row_text(mixed, 0), "1|2.5|x");
}

TEST(RowChecksum, UnsignedSixtyFourBitBesideSignedBecomesFloat) {
  const std::vector<std::int64_t> ints = {-3};
  const std::vector<std::uint64_t> unsigned_values = {7};
  const std::vector<ColumnView> columns = {
      int_view(ints), {StorageKind::kUnsigned, reinterpret_cast<const std::byte*>(unsigned_values.data()), 8, 8, 1, nullptr}};
  EXPECT_EQ(row_text(columns, 0), "-3.0|7.0");
}

TEST(RowChecksum, SumIsOrderFreeWrapsModulo2To128AndMatchesAcrossThreads) {
  std::vector<std::int64_t> values(50'000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int64_t>(i % 977);
  std::vector<std::int64_t> reversed(values.rbegin(), values.rend());
  const std::vector<ColumnView> forward = {int_view(values)};
  const std::vector<ColumnView> backward = {int_view(reversed)};
  const auto rows = static_cast<std::int64_t>(values.size());
  const Uint128 one_thread = frame_checksum(forward, rows, 1);
  EXPECT_EQ(one_thread, frame_checksum(forward, rows, 8));
  EXPECT_EQ(one_thread, frame_checksum(backward, rows, 3));
  Uint128 expected = 0;
  for (std::int64_t v : values) expected += md5_number(std::to_string(v));
  EXPECT_EQ(one_thread, expected);
}

TEST(RowChecksum, FrameWithoutRowsIsZeroAndRowsWithoutColumnsHashTheEmptyText) {
  EXPECT_EQ(frame_checksum({}, 0, 4), 0U);
  EXPECT_EQ(frame_checksum({}, 3, 1), md5_number("") * 3);
}

}  // namespace
}  // namespace pellar::core::datasets
