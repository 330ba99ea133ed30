#include "core/datasets/text_counts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::datasets {
namespace {

TEST(FirstAppearanceCounts, OrdersTextsByTheRowsAndCountsEveryRow) {
  const std::vector<std::string_view> texts = {"b", "a", "b", "c", "a", "b"};
  const TableColumn column = TableColumn::factorise("t", texts);  // codes b=0, a=1, c=2
  const std::vector<std::int64_t> in_order = {0, 1, 2, 3, 4, 5};
  const TextCounts counted = first_appearance_counts(column, in_order);
  EXPECT_EQ(counted.order, (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(counted.counts, (std::vector<std::int64_t>{3, 2, 1}));
  const std::vector<std::int64_t> reordered = {3, 4, 5, 0, 1, 2};
  EXPECT_EQ(first_appearance_counts(column, reordered).order, (std::vector<std::int32_t>{2, 1, 0}));
}

TEST(FirstAppearanceCounts, LeavesMissingValuesOut) {
  // A missing entry of the dictionary and a negative code are both missing values.
  const TableColumn column = TableColumn::categorical("t", {0, 1, -1, 1, 0}, std::vector<std::string>{"x", ""}, {0, 1});
  const std::vector<std::int64_t> rows = {2, 1, 0, 3, 4};
  const TextCounts counted = first_appearance_counts(column, rows);
  EXPECT_EQ(counted.order, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(counted.counts[0], 2);
}

}  // namespace
}  // namespace pellar::core::datasets
