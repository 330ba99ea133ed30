/*
 * Checks the numeric kernels that bin a feature and that turn two samples into comparable classes.
 * The histogram tests pass given or measured statistics to the edge calculation and then count
 * values against the resulting edges. The quantile tests compare bin numbers with ones worked out
 * by hand or by a plain search over sorted values. The class tests hand over both samples
 * together, because they share one class numbering: each side gets an index per row and a count
 * per class, and a class unseen on one side stays there with count 0. Where two columns have no
 * common order, an empty optional is expected.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string_view>

#include "core/datasets/bin_breakpoints.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "core/datasets/column_statistics.hpp"
#include "core/datasets/conditional_probs.hpp"

namespace pellar::core::datasets {
namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

TEST(BinBreakpoints, ScottsRuleGivesARealBinCountCoveringTheMaximum) {
  // The fields are samples, deviation, minimum and maximum. The width is 3.49 * 1.0 / cbrt(1000) =
  // 0.349, and 5 / 0.349 = 14.3 rounds up to 15 bins. The edges keep that exact width, so the last
  // one is 15 * 0.349 = 5.235, past the maximum of 5.
  const std::vector<double> edges = histogram_bin_breakpoints({1000, 1.0, 0.0, 5.0}, "scott");
  ASSERT_EQ(edges.size(), 16U);
  EXPECT_NEAR(edges[1], 0.349, 1e-12);
  EXPECT_NEAR(edges.back(), 5.235, 1e-12);
  // The rule name is case-sensitive: "Rice" gives the 16 edges of Scott's rule here, where "rice"
  // would give 21.
  EXPECT_EQ(histogram_bin_breakpoints({1000, 1.0, 0.0, 5.0}, "Rice").size(), 16U);
}

TEST(BinBreakpoints, RiceRuleUsesTheCubeRootOfTheSamples) {
  // Twice the cube root of 1000 is 20 bins, hence 21 edges 0.25 apart. The deviation of 0 has no
  // effect under this rule, although it collapses Scott's rule to one bin.
  const std::vector<double> edges = histogram_bin_breakpoints({1000, 0.0, 0.0, 5.0}, "rice");
  ASSERT_EQ(edges.size(), 21U);
  EXPECT_EQ(edges[1], 0.25);
  EXPECT_EQ(edges.back(), 5.0);
  struct Case {
    std::int64_t samples;
    std::size_t bins;
  };
  // Perfect cubes make the expected count exact, as in 2 * cbrt(27) = 6. A root that came out
  // slightly too large before rounding up would add a bin and show here.
  for (Case c : {Case{1, 2}, Case{8, 4}, Case{27, 6}}) {
    EXPECT_EQ(histogram_bin_breakpoints({c.samples, 0.0, 0.0, 1.0}, "rice").size(), c.bins + 1);
  }
  // Without samples there is no range to divide, so the result is a single NaN edge and not an
  // empty vector.
  const std::vector<double> empty = histogram_bin_breakpoints({0, 0.0, 0.0, 0.0}, "rice");
  ASSERT_EQ(empty.size(), 1U);
  EXPECT_TRUE(std::isnan(empty[0]));
}

TEST(BinBreakpoints, ZeroOrMissingSpreadGivesOneBin) {
  // Scott's width is proportional to the deviation, so 0 or NaN gives no usable width. The two
  // extremes then become the edges, even when they are equal.
  EXPECT_EQ(histogram_bin_breakpoints({5, 0.0, 3.0, 3.0}, "scott"), (std::vector<double>{3.0, 3.0}));
  EXPECT_EQ(histogram_bin_breakpoints({5, NAN, 1.0, 2.0}, "scott"), (std::vector<double>{1.0, 2.0}));
}

// The edges of a feature holding infinite cells are those of its finite values alone: the
// same extremes and deviation, over the rows of both datasets.
TEST(BinBreakpoints, InfiniteCellsLeaveTheEdgesOfTheFiniteValues) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::mt19937_64 generator(11);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> finite;
  for (int i = 0; i < 3000; ++i) finite.push_back(normal(generator));
  // The sample count is passed in and not derived from the values: 3005 comes back although the
  // vector holds 3000. Keeping it fixed below means a planted cell cannot change the bin width
  // through the count.
  const CombinedFeatureStatistics plain = finite_feature_statistics(finite, 3005);
  EXPECT_EQ(plain.samples, 3005);
  EXPECT_EQ(plain.minimum, *std::min_element(finite.begin(), finite.end()));
  EXPECT_EQ(plain.maximum, *std::max_element(finite.begin(), finite.end()));
  EXPECT_EQ(plain.standard_deviation, population_std_over_threads(finite));
  const std::vector<double> edges = histogram_bin_breakpoints(plain, "scott");
  ASSERT_GT(edges.size(), 10U);
  for (const std::vector<double>& planted :
       {std::vector<double>{kInf}, std::vector<double>{-kInf}, std::vector<double>{kInf, -kInf, kMissing}}) {
    std::vector<double> values = finite;
    // The cells go in at positions 7, 14 and 21, leaving the finite values in their original
    // order. The deviation is compared for exact equality, and a floating-point sum can depend on
    // the order of its terms.
    for (std::size_t i = 0; i < planted.size(); ++i) values.insert(values.begin() + 7 * (i + 1), planted[i]);
    const CombinedFeatureStatistics statistics = finite_feature_statistics(values, 3005);
    EXPECT_EQ(statistics.minimum, plain.minimum);
    EXPECT_EQ(statistics.maximum, plain.maximum);
    EXPECT_EQ(statistics.standard_deviation, plain.standard_deviation);
    EXPECT_EQ(histogram_bin_breakpoints(statistics, "scott"), edges);
    // The edges reach every finite value: the infinities are counted in the outer bins.
    const calculation_handlers::OuterInfinities outer =
        calculation_handlers::outer_infinities(calculation_handlers::value_range(values, {}), edges);
    // Both flags are expected even when the planted cells hold an infinity of one sign, or none on
    // that side. They say that an infinity there may be counted in the outer bin, not that one is
    // present.
    EXPECT_TRUE(outer.below && outer.above);
    const std::vector<std::int64_t> counts = calculation_handlers::bucket_counts(values, edges, outer);
    const std::vector<std::int64_t> finite_counts = calculation_handlers::bucket_counts(finite, edges);
    const bool low = std::find(planted.begin(), planted.end(), -kInf) != planted.end();
    const bool high = std::find(planted.begin(), planted.end(), kInf) != planted.end();
    for (std::size_t b = 0; b < counts.size(); ++b) {
      // Each planted infinity adds one to the first or the last bin. The planted NaN adds nothing,
      // so the third set raises the total by two although it inserts three cells.
      const std::int64_t extra = (b == 0 && low ? 1 : 0) + (b + 1 == counts.size() && high ? 1 : 0);
      EXPECT_EQ(counts[b], finite_counts[b] + extra) << b;
    }
  }
  // The first of equal zero extremes is kept, as the datasets read them; nothing finite: NaN.
  EXPECT_TRUE(std::signbit(finite_feature_statistics(std::vector<double>{-0.0, 0.0, kInf}, 3).minimum));
  // The two zeros compare equal, so an equality check could not tell which was kept; the sign bit
  // can.
  EXPECT_FALSE(std::signbit(finite_feature_statistics(std::vector<double>{0.0, -0.0, kInf}, 3).maximum));
  const CombinedFeatureStatistics none = finite_feature_statistics(std::vector<double>{kInf, -kInf, kMissing}, 3);
  EXPECT_TRUE(std::isnan(none.minimum) && std::isnan(none.maximum) && std::isnan(none.standard_deviation));
}

TEST(ConditionalProbs, ValuesGetTheNumberOfQuantileEdgesBelowThem) {
  const std::vector<double> values = {0, 0, 0, 0, 0, 0, 0, 0, 3, 4};
  const std::vector<std::int64_t> bins = quantile_bin_numbers(values, values, 10);
  // Ten bins have ten lower edges, the quantiles at 0, 0.1 and so on to 0.9. Eight of them are 0,
  // and an edge equal to the value counts, so 0 lands in bin 8. The value 4 has all ten edges at
  // or below it.
  EXPECT_EQ(bins[0], 8);
  EXPECT_EQ(bins[9], 10);
  // With one bin the sole edge is the minimum, which no value lies under, so all of them get bin
  // 1.
  const std::vector<std::int64_t> single = quantile_bin_numbers(values, values, 1);
  for (std::int64_t bin : single) EXPECT_EQ(bin, 1);
}

TEST(ConditionalProbs, BinsOfManyValuesAreThoseOfTheFullySortedValues) {
  // Enough values that the edges' order statistics are selected within sampled brackets.
  constexpr std::size_t kRows = 300000;
  std::mt19937_64 generator(7);
  std::normal_distribution<double> normal;
  std::vector<std::pair<const char*, std::vector<double>>> cases;
  // Values are produced in ascending row order, so the cases that draw from the shared generator
  // are repeatable. Adding or reordering cases changes the numbers that later ones draw.
  auto make = [&](const char* what, auto value) {
    std::vector<double> values(kRows);
    for (std::size_t i = 0; i < kRows; ++i) values[i] = value(i);
    cases.emplace_back(what, std::move(values));
  };
  make("normal", [&](std::size_t) { return normal(generator); });
  make("five values", [&](std::size_t) { return static_cast<double>(generator() % 5); });
  make("ascending", [&](std::size_t i) { return static_cast<double>(i); });
  // Integer division gives each value to three neighbouring rows, so this case has ties as well as
  // descending order.
  make("descending", [&](std::size_t i) { return -static_cast<double>(i / 3); });
  make("constant", [&](std::size_t) { return 2.5; });
  make("one value and a tail", [&](std::size_t i) { return i % 50 == 0 ? normal(generator) : 1.0; });
  make("gaps and infinities", [&](std::size_t i) {
    if (i % 7 == 0) return kMissing;
    if (i % 1001 == 0) return (i % 2 == 0 ? 1.0 : -1.0) * std::numeric_limits<double>::infinity();
    return normal(generator);
  });
  for (const auto& [what, values] : cases) {
    const std::vector<double> sorted = calculation_handlers::sorted_without_nan(values);
    for (int bins : {1, 4, 10, 37}) {
      std::vector<double> edges;
      // The maximum is not an edge: j stops at bins - 1, so the edges are the lower bounds of the
      // bins. The search below then returns 1 to bins for present values, which leaves 0 free for
      // missing ones.
      for (int j = 0; j < bins; ++j)
        edges.push_back(calculation_handlers::quantile_of_sorted(sorted, double(j) / bins));
      const std::vector<std::int64_t> found = quantile_bin_numbers(values, values, bins);
      // Mismatches are summed so that a failure prints one message per case and bin count instead
      // of up to 300000.
      std::size_t differing = 0;
      for (std::size_t i = 0; i < kRows; ++i) {
        const std::int64_t expected =
            std::isnan(values[i]) ? 0 : std::upper_bound(edges.begin(), edges.end(), values[i]) - edges.begin();
        differing += found[i] != expected ? 1 : 0;
      }
      EXPECT_EQ(differing, 0U) << what << ", " << bins << " bins";
    }
  }
}

TEST(ConditionalProbs, MatrixHoldsTargetSharesWithinEachFeatureClass) {
  // Rows (A,0), (A,1), (B,1), (B,1); a third feature class without rows.
  const std::vector<std::int64_t> target = {0, 1, 1, 1};
  const std::vector<std::int64_t> feature = {0, 0, 1, 1};
  const std::vector<std::int64_t> counts = {2, 2, 0};
  // The result is stored by rows of target class, with one column per feature class. Feature class
  // 0 has two rows split between the targets, giving 0.5 and 0.5; class 1 has both rows in target
  // 1, giving 0 and 1. The class without rows yields 0 in both places, not the NaN of 0 / 0.
  const std::vector<double> matrix = conditional_matrix(target, feature, counts, 2);
  EXPECT_EQ(matrix, (std::vector<double>{0.5, 0.0, 0.0, 0.5, 1.0, 0.0}));
}

// Builds a text column; leaving out the flags means that no cell is missing. The plain-text mark
// is set by hand because factorising alone does not give it: a factorised column without the mark
// is declined by value_classes in the last test of this group.
TableColumn texts(std::vector<std::string_view> values, std::vector<std::uint8_t> missing = {}) {
  if (missing.empty()) missing.assign(values.size(), 0);
  TableColumn column = TableColumn::factorise("f", values, missing);
  column.set_plain_texts(true);
  return column;
}

TEST(ConceptClasses, BinnedClassesKeepEveryBinAndPutMissingValuesFirst) {
  // Ties: eight equal values fill the edges up to bin 8; bins 1..7 stay as empty classes.
  const std::vector<double> first = {0, 0, 0, 0, 0, 0, 0, 0, 3, 4};
  const std::vector<double> second = {0, 4};
  const PairClasses tied = binned_classes(first, second, 10);
  // With no missing value on either side, a class is the bin number minus 1. The pooled values
  // hold nine zeros, so 0 falls in bin 8 and becomes class 7, while 3 and 4 become classes 8 and
  // 9.
  EXPECT_EQ(tied.classes, 10U);
  EXPECT_EQ(tied.first.index, (std::vector<std::int64_t>{7, 7, 7, 7, 7, 7, 7, 7, 8, 9}));
  EXPECT_EQ(tied.first.counts, (std::vector<std::int64_t>{0, 0, 0, 0, 0, 0, 0, 8, 1, 1}));
  EXPECT_EQ(tied.second.counts, (std::vector<std::int64_t>{0, 0, 0, 0, 0, 0, 0, 1, 0, 1}));
  // The bins are those of both samples' values together, as quantile_bin_numbers gives them.
  std::vector<double> all(first);
  all.insert(all.end(), second.begin(), second.end());
  const std::vector<std::int64_t> bins = quantile_bin_numbers(second, all, 10);
  EXPECT_EQ(tied.second.index, (std::vector<std::int64_t>{bins[0] - 1, bins[1] - 1}));

  // A missing value in either sample adds class 0 (bin 0) before the bins.
  const PairClasses missing = binned_classes(std::vector<double>{1, 2, 3, 4}, std::vector<double>{kMissing, 2}, 2);
  // Two bins plus the missing class. Bin numbers now serve as classes unchanged, where the case
  // above subtracts 1, so the same bin has a different class depending on whether a value is
  // missing.
  EXPECT_EQ(missing.classes, 3U);
  // Edges 1 and 2 (the median of 1, 2, 2, 3, 4).
  EXPECT_EQ(missing.first.index, (std::vector<std::int64_t>{1, 2, 2, 2}));
  EXPECT_EQ(missing.second.index, (std::vector<std::int64_t>{0, 2}));
  // The first sample has no missing value, yet its counts start with a 0 for class 0 so that both
  // vectors line up.
  EXPECT_EQ(missing.first.counts, (std::vector<std::int64_t>{0, 1, 3}));
  EXPECT_EQ(missing.second.counts, (std::vector<std::int64_t>{1, 0, 1}));
}

TEST(ConceptClasses, NumbersOfEveryKindAreOneClassPerValueInNumericOrder) {
  // Python's keys: True == 1 == 1.0 and 0.0 == -0.0, numbers sorted numerically, None last.
  const std::vector<std::uint8_t> truths = {1, 0, 1};
  const TableColumn flags = TableColumn::borrow_bool("f", truths.data(), 3, 1);
  const TableColumn floats = TableColumn::own_float64("f", {1.0, -0.0, kMissing, 10.0, 2.5, 0.0});
  const TableColumn integers = TableColumn::own_int64("f", {9, -3, 1, 0});
  const TableColumn spread = TableColumn::own_int64("f", {100000, 0, 100000});
  struct Case {
    const TableColumn* first;
    const TableColumn* second;
    std::size_t classes;
    std::vector<std::int64_t> first_index;
    std::vector<std::int64_t> second_index;
  };
  const std::vector<Case> cases = {
      // classes 0, 1, 2.5, 10, missing
      {&flags, &floats, 5, {1, 0, 1}, {1, 0, 4, 3, 2, 0}},
      // classes -3, 0, 1, 9
      {&integers, &flags, 4, {3, 0, 2, 1}, {2, 1, 2}},
      // classes -3, 0, 1, 2.5, 9, 10, missing
      {&floats, &integers, 7, {2, 1, 6, 5, 3, 1}, {4, 0, 2, 1}},
      // integers too far apart to be looked up by offset: classes 0, 1, 100000
      {&spread, &flags, 3, {2, 0, 2}, {1, 0, 1}},
  };
  for (const Case& c : cases) {
    const std::optional<PairClasses> classes = value_classes(*c.first, *c.second);
    // This must stop the test on an empty optional, since the lines below dereference it.
    ASSERT_TRUE(classes.has_value());
    EXPECT_EQ(classes->classes, c.classes);
    EXPECT_EQ(classes->first.index, c.first_index);
    EXPECT_EQ(classes->second.index, c.second_index);
  }
  // Dereferencing without a check relies on the loop above, whose first case is this same pair.
  const PairClasses counted = *value_classes(flags, floats);
  EXPECT_EQ(counted.first.counts, (std::vector<std::int64_t>{1, 2, 0, 0, 0}));
  // Class 0 counts two cells because -0.0 and 0.0 are one value.
  EXPECT_EQ(counted.second.counts, (std::vector<std::int64_t>{2, 1, 1, 1, 1}));
}

TEST(ConceptClasses, TextsAreOrderedByCodePointWithMissingCellsLast) {
  // The escape is the UTF-8 form of U+00E9. Its first byte, 0xC3, follows "z" when bytes are
  // compared as unsigned, which matches code point order; compared as signed chars it would come
  // before "B". The cell reading "None" is missing through its flag, so its text takes no part in
  // the order.
  const TableColumn first = texts({"b", "\xc3\xa9", "B", "None", "a"}, {0, 0, 0, 1, 0});
  const TableColumn second = texts({"a", "z", "a"});
  const std::optional<PairClasses> classes = value_classes(first, second);
  ASSERT_TRUE(classes.has_value());
  // B < a < b < z < e-acute (U+00E9), then the missing cells.
  EXPECT_EQ(classes->classes, 6U);
  EXPECT_EQ(classes->first.index, (std::vector<std::int64_t>{2, 4, 0, 5, 1}));
  EXPECT_EQ(classes->second.index, (std::vector<std::int64_t>{1, 3, 1}));
  // A class seen in one sample only is an empty class of the other.
  EXPECT_EQ(classes->first.counts, (std::vector<std::int64_t>{1, 1, 1, 0, 1, 1}));
  EXPECT_EQ(classes->second.counts, (std::vector<std::int64_t>{0, 2, 0, 1, 0, 0}));

  // Texts beside a number column without present values: its cells are the missing class.
  const TableColumn gaps = TableColumn::own_float64("f", {kMissing, kMissing});
  // A number column is accepted beside texts here because all its cells are NaN and there is
  // nothing to order against the words. With present numbers the pair is declined, as the next
  // test shows.
  const std::optional<PairClasses> beside = value_classes(gaps, second);
  ASSERT_TRUE(beside.has_value());
  EXPECT_EQ(beside->classes, 3U);
  EXPECT_EQ(beside->first.index, (std::vector<std::int64_t>{2, 2}));
  EXPECT_EQ(beside->second.index, (std::vector<std::int64_t>{0, 1, 0}));
}

TEST(ConceptClasses, ValuesWithoutACommonNativeOrderAreLeftToTheCaller) {
  const TableColumn words = texts({"a", "b"});
  TableColumn written = TableColumn::factorise("f", std::vector<std::string_view>{"1", "a"});  // not all texts
  const TableColumn numbers = TableColumn::own_float64("f", {1.0, 2.0});
  // 2^53 + 1 has no exact double, so converting it for comparison with the float column would
  // merge it with a neighbouring integer.
  const TableColumn huge = TableColumn::own_int64("f", {(std::int64_t{1} << 53) + 1, 0});
  TableColumn unsigned_huge = TableColumn::own_int64("f", {-1, 0});
  // The stored -1 stands for 2^64 - 1 once the source is marked as unsigned with 8 bytes. Without
  // this mark it would be an ordinary small negative integer, which is accepted.
  unsigned_huge.set_source(StorageKind::kUnsigned, 8);
  const TableColumn dates = TableColumn::own_datetime("f", {0, 1});
  struct Case {
    const char* what;
    const TableColumn* first;
    const TableColumn* second;
  };
  for (const Case& c :
       {Case{"texts beside numbers", &words, &numbers}, Case{"objects written as texts", &written, &words},
        Case{"an integer beyond 2^53", &numbers, &huge},
        Case{"an unsigned integer beyond 2^63", &unsigned_huge, &numbers}, Case{"date-times", &dates, &dates}}) {
    // An empty optional is a normal answer here. The date-time case passes one column as both
    // sides, so even identical data of that type is declined.
    EXPECT_FALSE(value_classes(*c.first, *c.second).has_value()) << c.what;
  }
  // 2^53 itself is exact.
  const TableColumn edge = TableColumn::own_int64("f", {std::int64_t{1} << 53});
  EXPECT_TRUE(value_classes(edge, numbers).has_value());
}

}  // namespace
}  // namespace pellar::core::datasets
