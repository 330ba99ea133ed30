#include "core/calculation_handlers/histogram.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <string_view>
#include <vector>

#include "common/errors.hpp"

namespace pellar::core::calculation_handlers {
namespace {

TEST(Histogram, PositionsDivideFirstAndMultiplyAfter) {
  EXPECT_EQ(percent_positions(20)[11], 55.00000000000001);
  EXPECT_EQ(percent_positions(4), (std::vector<double>{0.0, 25.0, 50.0, 75.0, 100.0}));
}

TEST(Histogram, DefaultBucketCountGrowsWithTheLogarithm) {
  EXPECT_EQ(default_bucket_count(723), 10);
  EXPECT_EQ(default_bucket_count(724), 11);
  EXPECT_EQ(default_bucket_count(1447), 11);
  EXPECT_EQ(default_bucket_count(1448), 12);
  EXPECT_EQ(default_bucket_count(1), 10);
}

TEST(Histogram, EqualWidthEdgesEndExactlyAtTheExtremes) {
  std::vector<double> positions = percent_positions(10);
  scale_range(positions, 0.0, 29.0);
  EXPECT_EQ(positions.back(), 28.999999999999996);
  const std::vector<double> edges = equal_width_edges(10, 0.0, 29.0);
  EXPECT_EQ(edges.front(), 0.0);
  EXPECT_EQ(edges.back(), 29.0);
  std::vector<double> values(30);
  std::iota(values.begin(), values.end(), 0.0);
  const std::vector<std::int64_t> counts = bucket_counts(values, edges);
  EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), std::int64_t{0}), 30);
}

TEST(Histogram, LinearPercentilesInterpolateBetweenSortedValues) {
  const std::vector<double> sorted = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(percentile_of_sorted(sorted, 25.0), 2.75);
  EXPECT_EQ(percentile_of_sorted(sorted, 50.0), 4.5);
  EXPECT_EQ(percentile_of_sorted(sorted, 75.0), 6.25);
  EXPECT_EQ(percentile_of_sorted(sorted, 100.0), 8.0);
  EXPECT_EQ(quantile_of_sorted(sorted, 0.0), 1.0);
}

TEST(Histogram, QuantilesBySelectionEqualThoseOfTheSortedValues) {
  std::vector<double> values;
  for (int i = 0; i < 1001; ++i) values.push_back(static_cast<double>((i * 7919) % 1009) / 7.0);
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  std::vector<double> fractions;
  for (double position : percent_positions(17)) fractions.push_back(position / 100.0);
  const std::vector<double> selected = quantiles_of(values, fractions);
  for (std::size_t i = 0; i < fractions.size(); ++i) EXPECT_EQ(selected[i], quantile_of_sorted(sorted, fractions[i]));
  const std::vector<double> with_nan = {1.0, NAN, 2.0};
  EXPECT_TRUE(std::isnan(quantiles_of(with_nan, fractions)[3]));
}

// The order statistics at `wanted` placed by nth_element, halving at the middle wanted one.
void select_in_place(std::vector<double>& values, const std::vector<std::size_t>& wanted, std::size_t first_wanted,
                     std::size_t end_wanted, std::size_t begin, std::size_t end) {
  if (first_wanted >= end_wanted || begin >= end) return;
  const std::size_t middle = first_wanted + (end_wanted - first_wanted) / 2;
  const std::size_t index = wanted[middle];
  std::nth_element(values.begin() + static_cast<std::ptrdiff_t>(begin),
                   values.begin() + static_cast<std::ptrdiff_t>(index),
                   values.begin() + static_cast<std::ptrdiff_t>(end));
  select_in_place(values, wanted, first_wanted, middle, begin, index);
  select_in_place(values, wanted, middle + 1, end_wanted, index + 1, end);
}

TEST(Histogram, QuantilesOfLongRunsAreTheSortedOnesBitForBit) {
  // Long runs are selected from a sample's brackets: every shape (ties, signed zeros, a
  // sorted or reversed run that defeats a regular sample, heavy tails) gives the sorted
  // run's quantiles to the bit.
  std::mt19937_64 random(17);
  std::normal_distribution<double> normal;
  const std::size_t n = 200'003;
  std::vector<std::vector<double>> runs(7, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    runs[0][i] = normal(random);
    runs[1][i] = std::floor(normal(random) * 3.0);                                          // few values, many ties
    runs[2][i] = (random() % 2 == 0 ? 1.0 : -1.0) * 0.0 + (random() % 3 == 0 ? 1.0 : 0.0);  // signed zeros
    runs[3][i] = static_cast<double>(i);                                                    // sorted
    runs[4][i] = static_cast<double>(n - i) * ((i % 4096 == 0) ? 1e9 : 1.0);  // reversed, spiked on the sample
    runs[5][i] = std::exp(normal(random) * 4.0);                              // heavy right tail
    runs[6][i] = i % 2 == 0 ? -0.0 : 0.0;
  }
  // With the extremes (which no bracket holds), and without them (the brackets answer).
  for (const std::vector<double>& fractions : std::vector<std::vector<double>>{
           {0.0, 0.01, 0.125, 0.25, 0.5, 0.75, 0.875, 0.99, 1.0}, {0.125, 0.5, 0.875}, {0.01, 0.25, 0.5, 0.75, 0.99}}) {
    for (std::size_t r = 0; r < runs.size(); ++r) {
      std::vector<double> sorted = runs[r];
      std::stable_sort(sorted.begin(), sorted.end());
      // A zero's sign is where a full selection leaves it.
      std::vector<double> selection = runs[r];
      const std::vector<std::size_t> wanted = quantile_positions(n, fractions);
      select_in_place(selection, wanted, 0, wanted.size(), 0, n);
      const std::vector<double> selected = quantiles_of(runs[r], fractions);
      for (std::size_t i = 0; i < fractions.size(); ++i) {
        const double expected = quantile_of_sorted(sorted, fractions[i]);
        EXPECT_EQ(selected[i], expected) << r << " " << fractions[i];
        EXPECT_EQ(std::bit_cast<std::uint64_t>(selected[i]),
                  std::bit_cast<std::uint64_t>(quantile_of_sorted(selection, fractions[i])))
            << r << " " << fractions[i];
      }
    }
  }
  // One NaN among them makes every quantile NaN, as on a short run.
  runs[0][n / 3] = NAN;
  for (double quantile : quantiles_of(runs[0], std::vector<double>{0.125, 0.5, 0.875}))
    EXPECT_TRUE(std::isnan(quantile));
}

TEST(Histogram, CountsCloseTheLastBucketAndRefuseDecreasingEdges) {
  const std::vector<double> values = {7, 7, 7, 7};
  const std::vector<double> equal_edges(11, 7.0);
  const std::vector<std::int64_t> counts = bucket_counts(values, equal_edges);
  ASSERT_EQ(counts.size(), 10U);
  EXPECT_EQ(counts.back(), 4);
  EXPECT_EQ(std::accumulate(counts.begin(), counts.end() - 1, std::int64_t{0}), 0);
  const std::vector<double> decreasing = {0.0, 2.0, 1.0};
  EXPECT_THROW(bucket_counts(values, decreasing), common::InvalidArgument);
}

// Each value in the bucket of the last edge at or below it (the last bucket closed), as
// numpy.histogram counts; an infinity beyond the edges in the outer bucket on its side where
// `outer` counts it there.
std::vector<std::int64_t> counted_one_by_one(const std::vector<double>& values, const std::vector<double>& edges,
                                             OuterInfinities outer = {}) {
  std::vector<std::int64_t> counts(edges.size() - 1, 0);
  for (double value : values) {
    if (outer.below && value == -std::numeric_limits<double>::infinity() && value < edges.front()) ++counts.front();
    if (outer.above && value == std::numeric_limits<double>::infinity() && value > edges.back()) ++counts.back();
    if (!(value >= edges.front()) || value > edges.back()) continue;
    std::size_t bucket = 0;
    for (std::size_t i = 0; i < edges.size(); ++i) {
      if (edges[i] <= value) bucket = i;
    }
    ++counts[std::min(bucket, counts.size() - 1)];
  }
  return counts;
}

TEST(Histogram, GuessedBucketsEqualTheSearchForEveryKindOfEdges) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::vector<double>> edge_sets = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 0, 0, 1, 1, 5, 10}, {0, 0.001, 0.002, 9.99, 10}, {-inf, -1, 0, 1, inf},
      {1e-300, 2e-300, 3e-300},           {-1e300, 0, 1e300},
  };
  std::vector<double> values;
  for (int i = -30; i <= 130; ++i) values.push_back(static_cast<double>(i) / 10.0);
  values.insert(values.end(), {-inf, inf, NAN, 1e-300, 2.5e-300, 3e-300, -1e300, 1e300, 0.0015});
  // Enough values for several counting threads.
  std::vector<double> many;
  for (int copy = 0; copy < 500; ++copy) many.insert(many.end(), values.begin(), values.end());
  for (const std::vector<double>& edges : edge_sets) {
    for (const OuterInfinities outer : {OuterInfinities{}, OuterInfinities{true, false}, OuterInfinities{true, true}}) {
      EXPECT_EQ(bucket_counts(values, edges, outer), counted_one_by_one(values, edges, outer));
      EXPECT_EQ(bucket_counts(many, edges, outer), counted_one_by_one(many, edges, outer));
    }
  }
}

TEST(Histogram, InfinitiesBeyondTheEdgesFallInTheOuterBuckets) {
  const double inf = std::numeric_limits<double>::infinity();
  const OuterInfinities both{true, true};
  struct Case {
    std::vector<double> values;
    std::vector<double> edges;
    OuterInfinities outer;
    std::vector<std::int64_t> counts;
  };
  const std::vector<Case> cases = {
      {{inf, 0.5, 1.5, NAN}, {0.0, 1.0, 2.0}, both, {1, 2}},
      {{-inf, 0.5, 1.5, NAN}, {0.0, 1.0, 2.0}, both, {2, 1}},
      {{-inf, inf, inf, 0.5, 2.0}, {0.0, 1.0, 2.0}, both, {2, 3}},
      {{-inf, inf, 1.0}, {1.0, 1.0}, both, {3}},                // one bucket takes both infinities
      {{-inf, inf, 5.0, -5.0}, {0.0, 1.0, 2.0}, both, {1, 1}},  // finite values outside are dropped
      {{-inf, inf, 0.0}, {-inf, 0.0, inf}, both, {1, 2}},       // infinite edges count them as numpy does
      {{-inf, inf, 0.0}, {-inf, 0.0, inf}, {}, {1, 2}},
      {{-inf, inf, inf, 0.5}, {0.0, 1.0, 2.0}, {}, {1, 0}},  // dropped as numpy drops them
      {{-inf, inf, inf, 0.5}, {0.0, 1.0, 2.0}, {false, true}, {1, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bucket_counts(c.values, c.edges, c.outer), c.counts);
    std::vector<double> many;
    for (int copy = 0; copy < 40000; ++copy) many.insert(many.end(), c.values.begin(), c.values.end());
    std::vector<std::int64_t> scaled = c.counts;
    for (std::int64_t& count : scaled) count *= 40000;
    EXPECT_EQ(bucket_counts(many, c.edges, c.outer), scaled);
  }
}

// The infinities are counted in an outer bucket only where no finite value of the samples lies
// beyond its edge (none does where the samples hold no finite value).
TEST(Histogram, InfinitiesFallInAnOuterBucketWhereTheEdgesReachEveryFiniteValue) {
  const std::vector<double> edges{0.0, 10.0, 20.0};
  struct Case {
    std::pair<double, double> range;
    bool below;
    bool above;
  };
  const Case cases[] = {
      {{0.0, 20.0}, true, true},  {{2.0, 15.0}, true, true},    {{-1.0, 20.0}, false, true},
      {{0.0, 30.0}, true, false}, {{-5.0, 30.0}, false, false}, {{NAN, NAN}, true, true},
  };
  for (const Case& c : cases) {
    const OuterInfinities outer = outer_infinities(c.range, edges);
    EXPECT_EQ(outer.below, c.below) << c.range.first;
    EXPECT_EQ(outer.above, c.above) << c.range.second;
  }
  EXPECT_FALSE(outer_infinities({0.0, 1.0}, std::vector<double>{}).above);
  // The same rule from whether a finite value lies beyond each edge.
  for (const Case& c : cases) {
    const FiniteBeyond beyond{.below = c.range.first<edges.front(), .above = c.range.second> edges.back()};
    EXPECT_EQ(outer_infinities(beyond).below, c.below) << c.range.first;
    EXPECT_EQ(outer_infinities(beyond).above, c.above) << c.range.second;
  }
}

TEST(Histogram, ValueRangeSkipsNanAndInfinitiesAcrossBothSamples) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> large(200000, 1.0);
  large[123457] = -7.5;
  large[5] = NAN;
  const std::vector<double> small{NAN, 3.0, 2.0};
  EXPECT_EQ(value_range(large, small), std::make_pair(-7.5, 3.0));
  EXPECT_EQ(value_range(small, {}), std::make_pair(2.0, 3.0));
  EXPECT_EQ(value_range(std::vector<double>{-inf, 1.0}, std::vector<double>{inf, 4.0}), std::make_pair(1.0, 4.0));
  large[77] = inf;
  large[78] = -inf;
  EXPECT_EQ(value_range(large, small), std::make_pair(-7.5, 3.0));
  for (const std::vector<double>& nothing_finite : {std::vector<double>{NAN}, std::vector<double>{inf, -inf, NAN}}) {
    const auto none = value_range(nothing_finite, {});
    EXPECT_TRUE(std::isnan(none.first) && std::isnan(none.second));
  }
}

}  // namespace
}  // namespace pellar::core::calculation_handlers

namespace pellar::core::calculation_handlers {
namespace {

TEST(CategoryCounts, FollowTheFirstAppearanceOverBothSamples) {
  const std::vector<std::int64_t> first = {7, 3, 7, 7};
  const std::vector<std::int64_t> second = {5, 3, 9};
  const CategoryCounts counts = category_counts(first, second);
  EXPECT_EQ(counts.first, (std::vector<std::int64_t>{3, 1, 0, 0}));  // 7, 3, 5, 9
  EXPECT_EQ(counts.second, (std::vector<std::int64_t>{0, 1, 1, 1}));
}

TEST(CategoryCounts, TextsAreEqualByTheirBytes) {
  const std::vector<std::string_view> first = {"a", "b", "a"};
  const std::vector<std::string_view> second = {"c", "a", "é"};
  const CategoryCounts counts = category_counts(first, second);
  EXPECT_EQ(counts.first, (std::vector<std::int64_t>{2, 1, 0, 0}));
  EXPECT_EQ(counts.second, (std::vector<std::int64_t>{1, 0, 1, 1}));
  const CategoryCounts empty =
      category_counts(std::span<const std::string_view>{}, std::span<const std::string_view>{});
  EXPECT_TRUE(empty.first.empty() && empty.second.empty());
}

TEST(CategoryCounts, MissingValuesAreOneCategoryOnBothSides) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN never equals itself, yet every missing cell of either side counts in one category,
  // placed where the first of them appears; 0.0 and -0.0 are one number.
  const std::vector<double> first = {1.0, nan, 0.0, nan};
  const std::vector<double> second = {nan, -0.0, 2.0};
  const CategoryCounts numbers = category_counts(first, second);
  EXPECT_EQ(numbers.first, (std::vector<std::int64_t>{1, 2, 1, 0}));  // 1, missing, 0, 2
  EXPECT_EQ(numbers.second, (std::vector<std::int64_t>{0, 1, 1, 1}));

  const std::vector<std::string_view> texts_first = {"a", "", "a"};
  const std::vector<std::uint8_t> missing_first = {0, 1, 0};
  const std::vector<std::string_view> texts_second = {"", ""};
  const std::vector<std::uint8_t> missing_second = {1, 0};  // an empty text is a value, not a gap
  const CategoryCounts texts = category_counts(texts_first, texts_second, missing_first, missing_second);
  EXPECT_EQ(texts.first, (std::vector<std::int64_t>{2, 1, 0}));  // "a", missing, ""
  EXPECT_EQ(texts.second, (std::vector<std::int64_t>{0, 1, 1}));
}

TEST(CategoryCounts, TableColumnsCountTheirGapsAsOneCategory) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A count column with gaps (floats) against one without (integers): 3 and 3.0 are one category.
  const datasets::TableColumn floats = datasets::TableColumn::own_float64("calls", {3.0, nan, 1.0, nan});
  const datasets::TableColumn integers = datasets::TableColumn::own_int64("calls", {1, 3, 3});
  const std::optional<CategoryCounts> numbers = table_category_counts(floats, {}, integers, {});
  ASSERT_TRUE(numbers);
  EXPECT_EQ(numbers->first, (std::vector<std::int64_t>{1, 2, 1}));  // 3, missing, 1
  EXPECT_EQ(numbers->second, (std::vector<std::int64_t>{2, 0, 1}));

  // Texts with gaps, read at given rows, matched between two dictionaries by text.
  const std::vector<std::string_view> first_texts = {"x", "nan", "y"};
  const std::vector<std::uint8_t> first_missing = {0, 1, 0};
  datasets::TableColumn first = datasets::TableColumn::factorise("c", first_texts, first_missing);
  first.set_plain_texts(true);
  const std::vector<std::string_view> second_texts = {"None", "y", "y"};
  const std::vector<std::uint8_t> second_missing = {1, 0, 0};
  datasets::TableColumn second = datasets::TableColumn::factorise("c", second_texts, second_missing);
  second.set_plain_texts(true);
  const std::vector<std::int64_t> rows = {2, 1, 1};
  const std::optional<CategoryCounts> texts = table_category_counts(first, rows, second, {});
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->first, (std::vector<std::int64_t>{1, 2}));  // y, missing
  EXPECT_EQ(texts->second, (std::vector<std::int64_t>{2, 1}));
}

TEST(CategoryCounts, CodesOverNumbersCompareAsNumbersAndRowsListedOnceOnlyOrderThem) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Codes over the numbers 3, missing, 1.0 (as a nullable column's texts "3", "<NA>", "1.0").
  const std::vector<std::string_view> texts = {"3", "<NA>", "1.0", "3", "<NA>"};
  const std::vector<std::uint8_t> missing = {0, 1, 0, 0, 1};
  datasets::TableColumn coded = datasets::TableColumn::factorise("calls", texts, missing);
  coded.set_coded_values(datasets::CodedValues::kNumbers, {3.0, nan, 1.0});
  const datasets::TableColumn integers = datasets::TableColumn::own_int64("calls", {1, 3, 7});
  const std::optional<CategoryCounts> counts = table_category_counts(coded, {}, integers, {});
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->first, (std::vector<std::int64_t>{2, 2, 1, 0}));  // 3, missing, 1, 7
  EXPECT_EQ(counts->second, (std::vector<std::int64_t>{1, 0, 1, 1}));

  // Rows listing each stored row once give the categories' order; the counts are the same.
  const std::vector<std::int64_t> order = {2, 4, 0, 1, 3};
  for (bool each_row_once : {false, true}) {
    const std::optional<CategoryCounts> ordered = table_category_counts(coded, order, integers, {}, each_row_once);
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered->first, (std::vector<std::int64_t>{1, 2, 2, 0}));  // 1, missing, 3, 7
    EXPECT_EQ(ordered->second, (std::vector<std::int64_t>{1, 0, 1, 1}));
  }

  // Codes over texts never match codes over numbers.
  datasets::TableColumn words = datasets::TableColumn::factorise("calls", texts, missing);
  words.set_coded_values(datasets::CodedValues::kTexts);
  EXPECT_FALSE(table_category_counts(words, {}, coded, {}));
}

// Integer columns, of a narrow range or a wide one, count what their values as numbers count,
// in the order the rows read them.
TEST(CategoryCounts, IntegerColumnsCountWhatTheirNumbersCount) {
  struct Case {
    std::vector<std::int64_t> first;
    std::vector<std::int64_t> second;
  };
  const Case cases[] = {
      {{5, -2, 5, 0, 7, -2}, {0, 9, 9, -2}},                                                     // narrow, negatives
      {{std::int64_t{1} << 40, 3, 3, -(std::int64_t{1} << 40)}, {3, 8, std::int64_t{1} << 40}},  // wide
      {{4}, {}},
  };
  for (const Case& values : cases) {
    const datasets::TableColumn first = datasets::TableColumn::own_int64("n", values.first);
    const datasets::TableColumn second = datasets::TableColumn::own_int64("n", values.second);
    std::vector<std::int64_t> order(values.first.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int64_t>(order.size() - 1 - i);
    std::vector<double> first_numbers, second_numbers;
    for (std::int64_t row : order)
      first_numbers.push_back(static_cast<double>(values.first[static_cast<std::size_t>(row)]));
    for (std::int64_t value : values.second) second_numbers.push_back(static_cast<double>(value));
    const CategoryCounts expected = category_counts(first_numbers, second_numbers);
    const std::optional<CategoryCounts> counts = table_category_counts(first, order, second, {});
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->first, expected.first);
    EXPECT_EQ(counts->second, expected.second);
  }
}

}  // namespace
}  // namespace pellar::core::calculation_handlers
