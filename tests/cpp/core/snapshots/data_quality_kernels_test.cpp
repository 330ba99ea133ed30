#include "core/snapshots/data_quality_kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::core::snapshots {
namespace {

using datasets::ColumnView;
using datasets::StorageKind;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class T>
ColumnView view_of(const std::vector<T>& values, StorageKind kind) {
  return {kind, reinterpret_cast<const std::byte*>(values.data()), sizeof(T), sizeof(T), 1, nullptr};
}

TEST(DataQualityKernels, NaNIsEmptyAndSignedZerosAreZero) {
  const std::vector<double> values = {0.0, -0.0, kNaN, 1.5, kNaN};
  const CellTally tally = tally_cells(view_of(values, StorageKind::kFloat), 5);
  EXPECT_EQ(tally.empty, 2);
  EXPECT_EQ(tally.zero, 2);
}

TEST(DataQualityKernels, IntegersFloatsOfFourBytesAndBooleansHaveTheirZeros) {
  const std::vector<std::int32_t> ints = {0, 3, 0, -1};
  const std::vector<float> floats = {0.0f, std::nanf(""), 2.0f, 0.0f};
  const std::vector<std::uint8_t> flags = {0, 1, 1, 0};
  const std::vector<ColumnView> columns = {view_of(ints, StorageKind::kSigned), view_of(floats, StorageKind::kFloat),
                                           view_of(flags, StorageKind::kBool)};
  const std::vector<CellTally> tallies = tally_columns(columns, 4);
  ASSERT_EQ(tallies.size(), 3u);
  EXPECT_EQ(tallies[0].zero, 2);
  EXPECT_EQ(tallies[0].empty, 0);
  EXPECT_EQ(tallies[1].zero, 2);
  EXPECT_EQ(tallies[1].empty, 1);
  EXPECT_EQ(tallies[2].zero, 2);
}

TEST(DataQualityKernels, ZScoresUseThePopulationDeviation) {
  struct Case {
    std::vector<double> values;
    double threshold;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 10}, 1.6, 1},      // std 4.33: 10 lies 1.73 away (1.5 with n - 1)
      {{-1, 1}, 1.0, 0},            // exactly at the threshold
      {{-1, 1}, 0.0, 2},
      {{5, 5, 5}, -1.0, 0},         // constant column
      {{kNaN, kNaN}, 0.0, 0},       // nothing present
      {{7}, -1.0, 0},               // one value
      {{0, kNaN, 0, 10, 0}, 1.6, 1},  // missing values skipped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count_zscore_outliers(view_of(c.values, StorageKind::kFloat), static_cast<std::int64_t>(c.values.size()),
                                    c.threshold),
              c.expected);
  }
}

TEST(DataQualityKernels, ColumnsOfDifferentLengthsAreCountedInParallel) {
  std::vector<std::vector<double>> columns(20);
  std::vector<ColumnView> views;
  std::vector<std::int64_t> rows;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    columns[i].assign(100 + i, 0.0);
    columns[i].back() = 100.0;
    views.push_back(view_of(columns[i], StorageKind::kFloat));
    rows.push_back(static_cast<std::int64_t>(columns[i].size()));
  }
  const std::vector<std::int64_t> counts = zscore_outlier_counts(views, rows, 3.0);
  for (std::int64_t count : counts) EXPECT_EQ(count, 1);
}

TEST(DataQualityKernels, ValuesInPlaceWithTheirRowOrderCountAsInRowOrder) {
  std::mt19937_64 generator(3);
  std::cauchy_distribution<double> heavy(0.0, 1.0);
  std::vector<double> values(5000);
  for (double& value : values) value = heavy(generator);
  values[7] = kNaN;
  std::vector<std::int64_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), generator);
  std::vector<double> ordered;
  for (std::int64_t row : order) ordered.push_back(values[static_cast<std::size_t>(row)]);
  const std::vector<ColumnView> views = {view_of(values, StorageKind::kFloat), view_of(ordered, StorageKind::kFloat)};
  const std::vector<std::int64_t> rows = {5000, 5000};
  const std::vector<std::span<const std::int64_t>> orders = {order, {}};
  const std::vector<std::int64_t> counts = zscore_outlier_counts(views, rows, 3.0, orders);
  EXPECT_GT(counts[0], 0);
  EXPECT_EQ(counts[0], counts[1]);
}

TEST(DataQualityKernels, CategoriesOfOnlyOneDatasetAreFoundAtTheirFirstRows) {
  // base rows: a b a - c ; comparison rows: b d d  (codes a=0 b=1 c=2 d=3, - missing)
  const std::vector<std::int64_t> codes = {0, 1, 0, -1, 2, 1, 3, 3};
  const CategoryComparison compared = compare_category_codes(codes, 5, 4);
  EXPECT_EQ(compared.base_count, 4);  // a, b, c and the missing value
  EXPECT_EQ(compared.comparison_count, 2);
  EXPECT_EQ(compared.missing, (std::vector<std::int64_t>{0, 4, 3}));
  EXPECT_EQ(compared.unknown, (std::vector<std::int64_t>{1}));
}

TEST(DataQualityKernels, EqualCategoriesAndAMissingValueOnBothSidesFindNothing) {
  const std::vector<std::int64_t> codes = {0, -1, 1, 1, 0, -1};
  const CategoryComparison compared = compare_category_codes(codes, 3, 2);
  EXPECT_EQ(compared.base_count, 3);
  EXPECT_EQ(compared.comparison_count, 3);
  EXPECT_TRUE(compared.missing.empty());
  EXPECT_TRUE(compared.unknown.empty());
}

TEST(DataQualityKernels, TextCategoriesAreComparedByTextInTheOrderOfTheRows) {
  // Each side's dictionary has its own codes; rows are read in the order given.
  const std::vector<std::string_view> base_texts = {"c", "a", "None", "b", "a", "nan"};
  const std::vector<std::uint8_t> base_missing = {0, 0, 1, 0, 0, 1};
  const std::vector<std::string_view> comparison_texts = {"d", "a", "e", "d"};
  const datasets::TableColumn base = datasets::TableColumn::factorise("f", base_texts, base_missing);
  const datasets::TableColumn comparison = datasets::TableColumn::factorise("f", comparison_texts);
  const std::vector<std::int64_t> base_rows = {5, 3, 1, 0, 2, 4};  // b, a, c in row order; nan first missing
  const std::vector<std::int64_t> comparison_rows = {2, 3, 1, 0};
  const TextCategoryComparison compared = compare_text_categories(base, base_rows, comparison, comparison_rows);
  EXPECT_EQ(compared.base_count, 4);
  EXPECT_EQ(compared.comparison_count, 3);
  std::vector<std::string> missing, unknown;
  for (std::int32_t entry : compared.missing) missing.push_back(base.dictionary()[entry]);
  for (std::int32_t entry : compared.unknown) unknown.push_back(comparison.dictionary()[entry]);
  EXPECT_EQ(missing, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(unknown, (std::vector<std::string>{"e", "d"}));
  EXPECT_EQ(compared.missing_row, 5);
  EXPECT_EQ(compared.unknown_row, -1);
  // A missing value on both sides is no difference.
  const TextCategoryComparison same = compare_text_categories(base, base_rows, base, base_rows);
  EXPECT_TRUE(same.missing.empty() && same.unknown.empty());
  EXPECT_EQ(same.missing_row, -1);
}

}  // namespace
}  // namespace pellar::core::snapshots
