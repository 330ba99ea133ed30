#include "engine/entities/scanner/category_counts.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string_view>
#include <vector>

namespace pellar::engine::entities::scanner {
namespace {

using core::datasets::CodedValues;
using core::datasets::TableColumn;

using Counts = std::vector<std::pair<std::string, std::int64_t>>;

Counts plain(const std::optional<std::vector<CategoryCount>>& counts) {
  Counts out;
  for (const CategoryCount& count : *counts) out.emplace_back(count.text, count.rows);
  return out;
}

TEST(CategoryCounts, TheMostFrequentComeFirst) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(plain(category_counts(TableColumn::own_float64("f", {2.5, nan, 1.0, 2.5, 1e20, 2.5, 1.0}))),
            (Counts{{"2.5", 3}, {"1.0", 2}, {"1e+20", 1}}));
  EXPECT_EQ(plain(category_counts(TableColumn::own_int64("i", {-3, 7, 7, 7, -3, 12}))),
            (Counts{{"7", 3}, {"-3", 2}, {"12", 1}}));
  const std::vector<std::string_view> texts{"b", "a", "b", "None", "b", "a"};
  TableColumn coded = TableColumn::factorise("t", texts, std::vector<std::uint8_t>{0, 0, 0, 1, 0, 0});
  coded.set_coded_values(CodedValues::kTexts);
  EXPECT_EQ(plain(category_counts(coded)), (Counts{{"b", 3}, {"a", 2}}));
}

TEST(CategoryCounts, SignedZerosAreOneValueWrittenAsTheFirst) {
  EXPECT_EQ(plain(category_counts(TableColumn::own_float64("f", {-0.0, 0.0, 0.0, 1.0}))),
            (Counts{{"-0.0", 3}, {"1.0", 1}}));
  EXPECT_EQ(plain(category_counts(TableColumn::own_float64("f", {0.0, -0.0, 1.0}))), (Counts{{"0.0", 2}, {"1.0", 1}}));
}

TEST(CategoryCounts, EqualCountsAndOtherColumnsAreLeftToTheCaller) {
  EXPECT_FALSE(category_counts(TableColumn::own_int64("i", {1, 2, 2, 1})).has_value());
  const std::vector<std::string_view> numbers{"1", "1.0"};
  EXPECT_FALSE(category_counts(TableColumn::factorise("n", numbers)).has_value());
  TableColumn widened = TableColumn::own_float64("f", {1.0, 1.0, 2.0});
  widened.set_source(core::datasets::StorageKind::kFloat, 4);
  EXPECT_FALSE(category_counts(widened).has_value());
  EXPECT_TRUE(category_counts(TableColumn::own_float64("f", {})).has_value());
}

}  // namespace
}  // namespace pellar::engine::entities::scanner
