#include "core/datasets/duplicate_candidates.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace pellar::core::datasets {
namespace {

template <class T>
ColumnView view_of(const std::vector<T>& values, StorageKind kind) {
  return {kind, reinterpret_cast<const std::byte*>(values.data()), sizeof(T), sizeof(T), 1, nullptr};
}

TEST(DuplicateCandidates, RowsRepeatingEveryColumnAreFoundInRowOrder) {
  const std::vector<std::int64_t> ids = {1, 2, 1, 3, 2, 1};
  const std::vector<double> values = {0.5, 1.0, 0.5, 0.5, 1.0, 0.75};
  const std::vector<ColumnView> columns = {view_of(ids, StorageKind::kSigned), view_of(values, StorageKind::kFloat)};
  EXPECT_EQ(duplicate_candidates(columns, 6), (std::vector<std::int64_t>{0, 1, 2, 4}));
}

TEST(DuplicateCandidates, NaNsAndSignedZerosAreOneValueEach) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> values = {nan, 0.0, -nan, -0.0, 2.0};
  EXPECT_EQ(duplicate_candidates(std::vector<ColumnView>{view_of(values, StorageKind::kFloat)}, 5),
            (std::vector<std::int64_t>{0, 1, 2, 3}));
}

TEST(DuplicateCandidates, NarrowColumnsKeepTheirSignedness) {
  const std::vector<std::int8_t> narrow = {-1, 127, -1};
  const std::vector<std::uint8_t> unsigned_narrow = {255, 127, 255};
  EXPECT_EQ(duplicate_candidates(std::vector<ColumnView>{view_of(narrow, StorageKind::kSigned),
                                                         view_of(unsigned_narrow, StorageKind::kUnsigned)},
                                 3),
            (std::vector<std::int64_t>{0, 2}));
}

TEST(DuplicateCandidates, ManyRowsAcrossThreadBlocks) {
  std::vector<std::int64_t> values(200000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int64_t>(i);
  values[150000] = 7;
  EXPECT_EQ(duplicate_candidates(std::vector<ColumnView>{view_of(values, StorageKind::kSigned)}, 200000),
            (std::vector<std::int64_t>{7, 150000}));
  EXPECT_TRUE(duplicate_candidates(std::vector<ColumnView>{view_of(values, StorageKind::kSigned)}, 1).empty());
}

}  // namespace
}  // namespace pellar::core::datasets
