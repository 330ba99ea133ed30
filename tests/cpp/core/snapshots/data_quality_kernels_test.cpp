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
#include <thread>
#include <utility>
#include <vector>

namespace pellar::core::snapshots {
namespace {

using datasets::TableColumn;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();

TEST(DataQualityKernels, NaNIsEmptyAndSignedZerosAreZero) {
  const CellTally tally = tally_cells(TableColumn::own_float64("x", {0.0, -0.0, kNaN, 1.5, kNaN}));
  EXPECT_EQ(tally.empty, 2);
  EXPECT_EQ(tally.zero, 2);
}

TEST(DataQualityKernels, EachColumnTypeHasItsEmptyAndZeroCells) {
  // A float column of another width reaches the table widened; a boolean column borrows its bytes.
  const std::vector<std::uint8_t> flags = {0, 1, 1, 0};
  const std::vector<std::string_view> texts = {"a", "", "0", "a"};
  const std::vector<std::uint8_t> missing = {0, 1, 0, 0};
  const std::vector<TableColumn> columns = {
      TableColumn::own_int64("ints", {0, 3, 0, -1}),
      TableColumn::own_float64("floats", {0.0, static_cast<double>(std::nanf("")), 2.0, 0.0}),
      TableColumn::borrow_bool("flags", flags.data(), 4, 1),
      TableColumn::own_datetime("times", {0, kNaT, 5, kNaT}),
      TableColumn::factorise("texts", texts, missing),
  };
  struct Expected {
    std::int64_t empty;
    std::int64_t zero;
  };
  const Expected expected[] = {{0, 2}, {1, 2}, {0, 2}, {2, 0}, {1, 0}};
  const std::vector<CellTally> tallies = tally_columns(columns);
  ASSERT_EQ(tallies.size(), columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    EXPECT_EQ(tallies[i].empty, expected[i].empty) << columns[i].name();
    EXPECT_EQ(tallies[i].zero, expected[i].zero) << columns[i].name();
  }
}

TEST(DataQualityKernels, FractionalValuesAreThoseWithAFractionalPart) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    TableColumn column;
    bool expected;
  };
  const Case cases[] = {
      {"whole floats", TableColumn::own_float64("x", {0.0, -3.0, 2.0, kNaN, 1e300}), false},
      {"a negative fraction", TableColumn::own_float64("x", {1.0, -0.5}), true},
      {"a tiny fraction", TableColumn::own_float64("x", {2.0, 1.0 + 1e-15}), true},
      {"an infinity", TableColumn::own_float64("x", {1.0, -kInf}), true},
      {"only missing values", TableColumn::own_float64("x", {kNaN, kNaN}), false},
      {"no rows", TableColumn::own_float64("x", {}), false},
      {"integers", TableColumn::own_int64("x", {1, 2, 3}), false},
      {"date-times", TableColumn::own_datetime("x", {1, kNaT}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_fractional_values(c.column), c.expected) << c.name;
}

TEST(DataQualityKernels, ZScoresUseThePopulationDeviation) {
  struct Case {
    std::vector<double> values;
    double threshold;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 10}, 1.6, 1},  // std 4.33: 10 lies 1.73 away (1.5 with n - 1)
      {{-1, 1}, 1.0, 0},        // exactly at the threshold
      {{-1, 1}, 0.0, 2},
      {{5, 5, 5}, -1.0, 0},           // constant column
      {{kNaN, kNaN}, 0.0, 0},         // nothing present
      {{7}, -1.0, 0},                 // one value
      {{0, kNaN, 0, 10, 0}, 1.6, 1},  // missing values skipped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count_zscore_outliers(TableColumn::own_float64("x", c.values), c.threshold), c.expected);
  }
}

TEST(DataQualityKernels, IntegerAndBooleanColumnsAreReadAsNumbers) {
  const std::vector<std::uint8_t> flags = {0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(count_zscore_outliers(TableColumn::own_int64("n", {0, 0, 0, 10}), 1.6), 1);
  EXPECT_EQ(count_zscore_outliers(TableColumn::borrow_bool("b", flags.data(), 8, 1), 2.0), 1);
  // Unsigned 64-bit values above the signed range keep their size: 2^63 and 2^63 + 2^12
  // lie one deviation either side of their mean.
  TableColumn wide = TableColumn::own_int64(
      "u", {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min() + 4096});
  wide.set_source(datasets::StorageKind::kUnsigned, 8);
  EXPECT_EQ(wide.number(0), 9223372036854775808.0);
  EXPECT_EQ(count_zscore_outliers(wide, 0.5), 2);
}

// Forty clean normal columns tested together report no outlier (about 0.27% of each column
// lies beyond 3 deviations, and one of forty would cross a bound of 1% of its own); a column of
// uniform ages with one value in a hundred set to 999 is found, its planted values alone.
TEST(DataQualityKernels, CleanNormalColumnsTestedTogetherHaveNoOutliersAndPlantedAgesAreFound) {
  constexpr std::int64_t kRows = 50'000;
  std::mt19937_64 random(11);
  std::normal_distribution<double> normal(100.0, 15.0);
  std::uniform_int_distribution<int> age(18, 90);
  std::bernoulli_distribution planted(0.01);
  std::vector<TableColumn> columns;
  std::int64_t planted_count = 0;
  for (int c = 0; c < 40; ++c) {
    std::vector<double> values(kRows);
    for (double& value : values) value = normal(random);
    columns.push_back(TableColumn::own_float64("x", std::move(values)));
  }
  std::vector<double> ages(kRows);
  for (double& value : ages) {
    const bool plant = planted(random);
    planted_count += plant ? 1 : 0;
    value = plant ? 999.0 : age(random);
  }
  columns.push_back(TableColumn::own_float64("age", std::move(ages)));
  const std::vector<std::int64_t> counts = zscore_outlier_counts(columns, 3.0);
  for (std::size_t c = 0; c + 1 < counts.size(); ++c) EXPECT_EQ(counts[c], 0) << c;
  EXPECT_EQ(counts.back(), planted_count);
  EXPECT_GT(planted_count, 0);
}

TEST(DataQualityKernels, ValuesBeyondTheBoundOfAColumnWhoseExtremesAreExpectedAreNoOutliers) {
  // Each column holds values beyond the bound; only where its extremes are not expected (its
  // bulk is not a constant, 0/1 flags or event counts) are they outliers.
  constexpr std::size_t kRows = 4'000;
  std::mt19937_64 random(5);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::poisson_distribution<int> events(4.0);
  struct Case {
    const char* what;
    std::vector<double> values;
    bool found;
  };
  std::vector<Case> cases = {{"normal with planted extremes", {}, true},
                             {"event counts", {}, false},
                             {"flags with rare ones", {}, false},
                             {"a clean normal column", {}, false}};
  for (std::size_t i = 0; i < kRows; ++i) {
    cases[0].values.push_back(i % 1000 == 0 ? 40.0 : normal(random));
    cases[1].values.push_back(static_cast<double>(events(random)));
    cases[2].values.push_back(i % 500 == 0 ? 1.0 : 0.0);
    cases[3].values.push_back(normal(random));
  }
  cases[1].values[7] = 16.0;  // beyond the bound for 4,000 counts of mean 4, as counts reach by chance
  for (const Case& c : cases) {
    const std::int64_t count = count_zscore_outliers(TableColumn::own_float64("x", c.values), 3.0);
    EXPECT_EQ(count > 0, c.found) << c.what;
  }
  EXPECT_EQ(count_zscore_outliers(TableColumn::own_float64("x", cases[0].values), 3.0), 4);
}

TEST(DataQualityKernels, ColumnsOfDifferentLengthsAreCountedInParallel) {
  std::vector<TableColumn> columns;
  for (std::size_t i = 0; i < 20; ++i) {
    std::vector<double> values(100 + i, 0.0);
    values.back() = 100.0;
    columns.push_back(TableColumn::own_float64("x", std::move(values)));
  }
  const std::vector<std::int64_t> counts = zscore_outlier_counts(columns, 3.0);
  ASSERT_EQ(counts.size(), columns.size());
  for (std::int64_t count : counts) EXPECT_EQ(count, 1);
}

TEST(DataQualityKernels, ValuesInPlaceWithTheirRowOrderCountAsInRowOrder) {
  std::mt19937_64 generator(3);
  std::cauchy_distribution<double> heavy(0.0, 1.0);
  std::vector<double> values(5000);
  for (double& value : values) value = heavy(generator);
  values[7] = kNaN;
  // A Cauchy tail's own largest values are no outliers on the log scale of their distance from the
  // median; a value a billion times the body's spread is, whichever order the rows come in.
  values[11] = 1.0e9;
  std::vector<std::int64_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), generator);
  std::vector<double> ordered;
  for (std::int64_t row : order) ordered.push_back(values[static_cast<std::size_t>(row)]);
  const std::vector<TableColumn> columns = {TableColumn::own_float64("in place", values),
                                            TableColumn::own_float64("ordered", ordered)};
  const std::vector<std::span<const std::int64_t>> orders = {order, {}};
  const std::vector<std::int64_t> counts = zscore_outlier_counts(columns, 3.0, orders);
  EXPECT_GT(counts[0], 0);
  EXPECT_EQ(counts[0], counts[1]);
}

TEST(DataQualityKernels, ColumnsCountTheSameAloneInParallelAndOnSeveralThreadsAtOnce) {
  // Counts beside 97% zeros with a count planted ten times the largest, clean log-normal amounts
  // of sigma 1.5 beside 90% zeros and a clean Student's t column, 5x10^4 rows each: every copy,
  // counted alone, in parallel with the others or from four threads at once, counts the same.
  constexpr std::size_t kRows = 50'000;
  std::mt19937_64 random(11);
  std::bernoulli_distribution zero_97(0.97);
  std::bernoulli_distribution zero_90(0.9);
  std::poisson_distribution<int> events(4.0);
  std::lognormal_distribution<double> amounts(3.0, 1.5);
  std::student_t_distribution<double> errors(3.0);
  std::vector<double> counts(kRows);
  std::vector<double> wide(kRows);
  std::vector<double> heavy(kRows);
  for (std::size_t i = 0; i < kRows; ++i) {
    counts[i] = zero_97(random) ? 0.0 : static_cast<double>(events(random));
    wide[i] = zero_90(random) ? 0.0 : amounts(random);
    heavy[i] = 10.0 * errors(random);
  }
  counts[1234] = 10.0 * *std::max_element(counts.begin(), counts.end());
  std::vector<TableColumn> columns;
  for (int copy = 0; copy < 6; ++copy) {
    columns.push_back(TableColumn::own_float64("counts", counts));
    columns.push_back(TableColumn::own_float64("wide", wide));
    columns.push_back(TableColumn::own_float64("heavy", heavy));
  }
  std::vector<std::int64_t> alone;
  for (std::size_t c = 0; c < 3; ++c) alone.push_back(count_zscore_outliers(columns[c], 3.0, {}, columns.size()));
  EXPECT_GE(alone[0], 1);
  const auto expect_alone = [&](const std::vector<std::int64_t>& found) {
    ASSERT_EQ(found.size(), columns.size());
    for (std::size_t c = 0; c < found.size(); ++c) EXPECT_EQ(found[c], alone[c % 3]) << c;
  };
  for (int again = 0; again < 3; ++again) expect_alone(zscore_outlier_counts(columns, 3.0));
  std::vector<std::vector<std::int64_t>> at_once(4);
  std::vector<std::thread> threads;
  for (auto& found : at_once) threads.emplace_back([&columns, &found] { found = zscore_outlier_counts(columns, 3.0); });
  for (std::thread& thread : threads) thread.join();
  for (const auto& found : at_once) expect_alone(found);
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

TEST(DataQualityKernels, EachSideCountsTheRowsOfTheRarestCategoryBothHold) {
  // base rows: a a a b b ; comparison rows: a a b b b c (c on one row, which only it holds)
  const std::vector<std::int64_t> codes = {0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 2};
  const CategoryComparison compared = compare_category_codes(codes, 5, 3);
  EXPECT_EQ(compared.base_side.rarest_shared, 2);
  EXPECT_EQ(compared.comparison_side.rarest_shared, 2);
  EXPECT_EQ(compared.comparison_side.singletons, 1);
}

TEST(DataQualityKernels, EqualCategoriesAndAMissingValueOnBothSidesFindNothing) {
  const std::vector<std::int64_t> codes = {0, -1, 1, 1, 0, -1};
  const CategoryComparison compared = compare_category_codes(codes, 3, 2);
  EXPECT_EQ(compared.base_count, 3);
  EXPECT_EQ(compared.comparison_count, 3);
  EXPECT_TRUE(compared.missing.empty());
  EXPECT_TRUE(compared.unknown.empty());
}

TEST(DataQualityKernels, TextCategoriesAreComparedByTextAndTheFirstMissingValueInTheOrderOfTheRows) {
  // Each side's dictionary has its own codes; the first missing value is the first in the
  // rows' order given, the categories found are listed in dictionary order.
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
  EXPECT_EQ(missing, (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(unknown, (std::vector<std::string>{"d", "e"}));
  EXPECT_EQ(compared.missing_row, 5);
  EXPECT_EQ(compared.unknown_row, -1);
  // Of the categories both hold (a alone), the base holds 2 rows and the comparison 1.
  EXPECT_EQ(compared.base_side.rarest_shared, 2);
  EXPECT_EQ(compared.comparison_side.rarest_shared, 1);
  // A missing value on both sides is no difference.
  const TextCategoryComparison same = compare_text_categories(base, base_rows, base, base_rows);
  EXPECT_TRUE(same.missing.empty() && same.unknown.empty());
  EXPECT_EQ(same.missing_row, -1);
  // Rows in another order find another missing value first (the "None" at row 2).
  const std::vector<std::int64_t> reordered = {2, 3, 1, 0, 5, 4};
  EXPECT_EQ(compare_text_categories(base, reordered, comparison, comparison_rows).missing_row, 2);
}

TEST(DataQualityKernels, LeakageIsAMeasureBeyondTheThresholdEitherSide) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value, threshold;
    LeakageVerdict expected;
  };
  const Case cases[] = {
      {0.95, 0.9, LeakageVerdict::kLeaks},     {-0.95, 0.9, LeakageVerdict::kLeaks},
      {0.9, 0.9, LeakageVerdict::kWithin},     {-0.9, 0.9, LeakageVerdict::kWithin},
      {0.0, 0.0, LeakageVerdict::kWithin},     {kInf, 0.9, LeakageVerdict::kLeaks},
      {kNaN, 0.9, LeakageVerdict::kUndefined}, {kNaN, kNaN, LeakageVerdict::kUndefined},
      {0.5, kNaN, LeakageVerdict::kWithin},    {0.1, -1.0, LeakageVerdict::kLeaks},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judge_leakage(c.value, c.threshold), c.expected) << c.value << " against " << c.threshold;
  }
}

TEST(DataQualityKernels, TheCorrelationRoleFollowsTheKindsOfBothColumns) {
  struct Case {
    bool feature_categorical, other_categorical, binary;
    CorrelationRole expected;
  };
  const Case cases[] = {
      {false, false, false, CorrelationRole::kContinuousContinuous},
      {false, false, true, CorrelationRole::kContinuousContinuous},
      {true, true, false, CorrelationRole::kCategoricalCategorical},
      {true, true, true, CorrelationRole::kCategoricalCategorical},
      {true, false, false, CorrelationRole::kCategoricalContinuous},
      {false, true, false, CorrelationRole::kCategoricalContinuous},
      {true, false, true, CorrelationRole::kBinaryContinuous},
      {false, true, true, CorrelationRole::kBinaryContinuous},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(correlation_role(c.feature_categorical, c.other_categorical, c.binary), c.expected)
        << c.feature_categorical << c.other_categorical << c.binary;
  }
}

TEST(DataQualityKernels, AnUnknownCorrelationMeasureIsRefusedWithTheMeasuresThatExist) {
  struct Case {
    CorrelationRole role;
    bool spaced;
    const char* refusal;
  };
  const Case cases[] = {
      {CorrelationRole::kContinuousContinuous, false,
       "Unable to find continuous/continuous correlation measure \"x\"; the correlation measures that exist are: "},
      {CorrelationRole::kContinuousContinuous, true,
       "Unable to find continuous/continuous correlation  measure \"x\"; the correlation measures that exist are: "},
      {CorrelationRole::kCategoricalCategorical, true,
       "Unable to find categorical/categorical correlation measure \"x\"; the correlation measures that exist are: "},
      {CorrelationRole::kCategoricalContinuous, false,
       "Unable to find categorical/continuous correlation measure \"x\"; the correlation measures that exist are: "},
      {CorrelationRole::kBinaryContinuous, false,
       "Unable to find binary/continuous correlation measure \"x\"; the correlation measures that exist are: "},
  };
  for (const Case& c : cases) {
    const std::string said = unknown_correlation_measure(c.role, c.spaced, "x", {"pearsons", "cramersv"});
    EXPECT_EQ(said.rfind(c.refusal, 0), 0u) << said;
    EXPECT_NE(said.find("pearsons"), std::string::npos) << said;
    EXPECT_EQ(said.back(), '.');
  }
  // Each role's option and default, in role order.
  EXPECT_STREQ(kCorrelationOptions[static_cast<std::size_t>(CorrelationRole::kBinaryContinuous)].parameter,
               "binary_continuous_measure");
  EXPECT_STREQ(kCorrelationOptions[static_cast<std::size_t>(CorrelationRole::kCategoricalCategorical)].default_measure,
               "cramersv");
}

TEST(DataQualityKernels, MissingFractionAndSparsityShareTheCellsOfTheRows) {
  EXPECT_DOUBLE_EQ(missing_fraction({3, 1}, 4), 0.75);
  EXPECT_DOUBLE_EQ(missing_fraction({0, 4}, 4), 0.0);
  EXPECT_TRUE(std::isnan(missing_fraction({0, 0}, 0)));
  const std::vector<CellTally> tallies = {{1, 1}, {0, 0}, {2, 0}};
  // 4 of 3 x 4 cells are empty or zero.
  EXPECT_DOUBLE_EQ(sparsity_density(tallies, 4), 4.0 / 12.0);
  EXPECT_TRUE(std::isnan(sparsity_density({}, 4)));
  EXPECT_TRUE(std::isnan(sparsity_density(std::vector<CellTally>(3), 0)));
}

}  // namespace
}  // namespace pellar::core::snapshots
