/*
 * Pins the numeric kernels behind the metrics with small inputs whose results can be worked out by
 * hand. The early tests cover plain arrays: exact conversion to double, equality counts, rates,
 * membership, outcome changes and neighbour shares. The embedding tests feed rows through small
 * helpers into summaries, component squares or a permutation test, then check drift, box overlap,
 * spread and p-values. The last tests compare sets of integers over narrow and wide spans.
 * Throughout, an undefined ratio is expected as NaN or an empty optional, and mismatched lengths
 * mostly as InvalidArgument.
 */
#include "core/metrics/metric_kernels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.hpp"

namespace pellar::core::metrics {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Above 2^53 neighbouring integers can share one double, so equality on doubles would merge
// distinct values. The conversion reports false there instead of rounding.
TEST(MetricKernels, NumbersReadAsDoublesOnlyBelowTwoToTheFiftyThird) {
  for (const char* kind : {"b", "i", "u", "f"}) EXPECT_TRUE(is_numeric_kind(kind)) << kind;
  for (const char* kind : {"O", "U", "M", "c", ""}) EXPECT_FALSE(is_numeric_kind(kind)) << kind;

  // The limit itself is refused, because 2^53 + 1 also rounds to 2^53 and the two could not be
  // told apart. The largest accepted magnitude is 2^53 - 1.
  constexpr std::int64_t kLimit = std::int64_t{1} << 53;
  std::vector<double> out;
  EXPECT_TRUE(integers_as_doubles(std::vector<std::int64_t>{-(kLimit - 1), 0, kLimit - 1}, out));
  EXPECT_EQ(out, (std::vector<double>{-static_cast<double>(kLimit - 1), 0.0, static_cast<double>(kLimit - 1)}));
  // One value out of range refuses the whole array, even though the 1 before it would convert.
  EXPECT_FALSE(integers_as_doubles(std::vector<std::int64_t>{1, kLimit}, out));
  EXPECT_FALSE(integers_as_doubles(std::vector<std::int64_t>{-kLimit}, out));
  EXPECT_TRUE(integers_as_doubles(std::vector<std::uint64_t>{7}, out));
  EXPECT_FALSE(integers_as_doubles(std::vector<std::uint64_t>{static_cast<std::uint64_t>(kLimit) + 1}, out));

  // NaN does not count as out of range, and -9007199254740991 is -(2^53 - 1), the last value
  // inside it. One step further down is refused.
  EXPECT_TRUE(within_exact_integers(std::vector<double>{1.0, -9007199254740991.0, kNaN}));
  EXPECT_FALSE(within_exact_integers(std::vector<double>{1.0, -9007199254740992.0}));
  EXPECT_TRUE(within_exact_integers({}));
}

// Positions 0, 1 and 3 agree, which gives 3. Position 4 holds NaN on both sides and adds nothing.
TEST(MetricKernels, CountsEqualPositionsAndNaNEqualsNothing) {
  const std::vector<double> pred{1, 1, 1, 0, kNaN};
  const std::vector<double> label{1, 1, 0, 0, kNaN};
  EXPECT_EQ(count_equal(pred, label), 3);
  EXPECT_THROW(count_equal(pred, std::vector<double>{1}), common::InvalidArgument);
}

// Of the rows labelled 1 both are predicted 1, giving 2/2. Of the two labelled 0 one is predicted
// 0, giving 1/2. No row is labelled 2, so that rate is NaN rather than 0.
TEST(MetricKernels, RatesAreHitsOverActualAndNaNWithoutActual) {
  const std::vector<double> pred{1, 1, 1, 0};
  const std::vector<double> label{1, 1, 0, 0};
  EXPECT_EQ(rate(rate_counts(pred, label, 1.0)), 1.0);
  EXPECT_EQ(rate(rate_counts(pred, label, 0.0)), 0.5);
  EXPECT_TRUE(std::isnan(rate(rate_counts(pred, label, 2.0))));
}

// One flag is expected per value, 1 where the value equals some member.
struct IsinCase {
  std::vector<double> values;
  std::vector<double> members;
  std::vector<std::uint8_t> flags;
};

// The cases use three and ten members so that short and long member lists must agree. In both,
// -0.0 matches the member 0.0, while NaN matches nothing even when it is a member.
TEST(MetricKernels, IsinFollowsNumericEqualityForFewAndManyMembers) {
  const std::vector<IsinCase> cases = {
      {{1, 2, 3, kNaN, -0.0}, {2, kNaN, 0.0}, {0, 1, 0, 0, 1}},
      {{1, 2, 3, 10, -0.0}, {0, 2, 4, 5, 6, 7, 8, 9, 10, kNaN}, {0, 1, 0, 1, 1}},
      {{}, {1}, {}},
  };
  for (const IsinCase& c : cases) EXPECT_EQ(isin_flags(c.values, c.members), c.flags);
}

// Row 0 leaves the positive outcome and rows 2 and 3 leave the negative one, hence 1 and 2. The
// totals are signed: positives go from 2 to 3, which is +1, and negatives from 2 to 1, which is
// -1.
TEST(MetricKernels, OutcomeChangesOfTheWorkedExample) {
  // initial 1 1 0 0 2, final 0 1 1 1 2, positive 1, negative 0
  const std::vector<std::uint8_t> ip{1, 1, 0, 0, 0}, in{0, 0, 1, 1, 0}, fp{0, 1, 1, 1, 0}, fn{1, 0, 0, 0, 0};
  OutcomeChanges changes = outcome_changes(ip, in, fp, fn);
  EXPECT_EQ(changes.pos_outcome_changed, 1);
  EXPECT_EQ(changes.neg_outcome_changed, 2);
  EXPECT_EQ(changes.count_all_pos_changed, 1);
  EXPECT_EQ(changes.count_all_neg_changed, -1);
}

TEST(MetricKernels, NeighbourhoodsOfAllRowsAverageEverything) {
  const std::vector<double> pred{1, 0, 1, 0};
  // A flat list with four indices per row: row 0 owns entries 0 to 3, row 1 entries 4 to 7, and so
  // on. Every block holds all four rows, so each neighbourhood averages 0.5 and each prediction
  // lies 0.5 away from it.
  const std::vector<std::int64_t> all{0, 1, 2, 3, 1, 0, 2, 3, 2, 0, 1, 3, 3, 0, 1, 2};
  EXPECT_EQ(neighbourhood_consistency(pred, all, 4), 0.5);
  const std::vector<std::uint8_t> selected{1, 0, 0, 0}, counterfactual{0, 0, 0, 1}, none{0, 0, 0, 0};
  // Row 0 is the one selected row, and row 3, the counterfactual, is among its neighbours: 1 of 1.
  EXPECT_EQ(counterfactual_share(selected, counterfactual, all, 4), 1.0);
  EXPECT_EQ(counterfactual_share(selected, none, all, 4), 0.0);
  // With no row selected the share has a zero denominator and comes back as NaN, unlike the 0.0
  // for a selected row without a counterfactual.
  EXPECT_TRUE(std::isnan(counterfactual_share(none, counterfactual, all, 4)));
}

TEST(MetricKernels, FlaggedShareIsTheShareOfSetFlags) {
  struct Case {
    std::vector<std::uint8_t> flags;
    double share;
  };
  const Case cases[] = {{{1, 0, 1, 1}, 0.75}, {{0, 0}, 0.0}, {{1}, 1.0}};
  for (const Case& c : cases) EXPECT_EQ(flagged_share(c.flags), c.share);
  // No flags means no share, so NaN keeps an empty input apart from one where nothing is set.
  EXPECT_TRUE(std::isnan(flagged_share({})));
}

TEST(MetricKernels, GroupCounterfactualsAreThePrivilegedPositiveNeighboursOfTheUnprivilegedNegatives) {
  // Rows 0 and 1 are unprivileged; row 0 and 2 predicted negative, row 1 and 3 positive.
  const std::vector<std::uint8_t> negative{1, 0, 1, 0}, positive{0, 1, 0, 1};
  // A row must satisfy both masks of its pair: row 0 is the one that is negative and unprivileged,
  // row 3 the one that is positive and privileged.
  const std::vector<std::uint8_t> unprivileged{1, 1, 0, 0}, privileged{0, 0, 1, 1};
  // Row 0's neighbours are rows 0 and 3 (privileged, positive); row 2's do not matter.
  const std::vector<std::int64_t> neighbours{0, 3, 1, 2, 2, 0, 3, 1};
  EXPECT_EQ(group_counterfactual_share(negative, unprivileged, positive, privileged, neighbours, 2), 1.0);
  // Without a privileged row no counterfactual exists.
  const std::vector<std::uint8_t> nobody{0, 0, 0, 0};
  EXPECT_EQ(group_counterfactual_share(negative, unprivileged, positive, nobody, neighbours, 2), 0.0);
  // Without an unprivileged negative row there is nothing to compare.
  EXPECT_TRUE(std::isnan(group_counterfactual_share(negative, nobody, positive, privileged, neighbours, 2)));
  // A mask shorter than the others is refused instead of being read as all zeros.
  EXPECT_THROW(group_counterfactual_share(negative, {}, positive, privileged, neighbours, 2), common::InvalidArgument);
}

// Rows are added one at a time. The first one fixes the length, so rows of mixed lengths make this
// helper throw.
EmbeddingSummary summary(const std::vector<std::vector<double>>& rows) {
  EmbeddingSummary s;
  for (const auto& row : rows) s.add(row);
  return s;
}

struct BoxCase {
  std::vector<std::vector<double>> base;
  std::vector<std::vector<double>> comparison;
  double drift;
  double iou;
  bool identical;
};

// Drift is the mean absolute difference of the centroids: in the second case (0.5, 0.5) and (2.5,
// 0.5) differ by 2 and 0, so 1.0. Overlap divides by the box enclosing both sets, not by their
// union: in the first case the shared square has area 1 and the enclosing one 3 by 3, hence 1/9.
// The third case is flat in one component, and its zero volume must still give 0 rather than NaN.
TEST(MetricKernels, EncodingDriftAndBoxOverlapOfTheWorkedCases) {
  const std::vector<BoxCase> cases = {
      {{{0, 0}, {2, 2}}, {{1, 1}, {3, 3}}, 1.0, 1.0 / 9.0, false},
      {{{0, 0}, {1, 1}}, {{2, 0}, {3, 1}}, 1.0, 0.0, false},
      {{{0, 5}, {1, 5}}, {{2, 5}, {3, 5}}, 1.0, 0.0, false},
      {{{0, 1}, {1, 2}}, {{0, 1}, {1, 2}}, 0.0, 1.0, true},
  };
  for (const BoxCase& c : cases) {
    EmbeddingSummary base = summary(c.base), comparison = summary(c.comparison);
    EXPECT_DOUBLE_EQ(encoding_drift(base, comparison), c.drift);
    BoxOverlap overlap = hypercube_iou(base, comparison);
    EXPECT_NEAR(overlap.value, c.iou, 1e-15);
    EXPECT_EQ(overlap.identical, c.identical);
  }
}

TEST(MetricKernels, BoxOverlapKeepsNaNAndNeverRoundsDistinctBoxesToOne) {
  // A single NaN in one component makes the overlap NaN, so missing data cannot pass as a box that
  // does or does not overlap.
  EXPECT_TRUE(std::isnan(hypercube_iou(summary({{kNaN, 1}, {0, 0}}), summary({{0, 0}, {1, 1}})).value));
  // 1 + 1e-17 rounds to exactly 1.0 as a double, so both sets span the same box.
  BoxOverlap close = hypercube_iou(summary({{0}, {1}}), summary({{0}, {1 + 1e-17}, {1}}));
  EXPECT_TRUE(close.identical);
  // Here the bound is the next double after 1.0. The boxes differ by that one step, and the value
  // must stay below 1.0.
  BoxOverlap near = hypercube_iou(summary({{0}, {1}}), summary({{0}, {1.0000000000000002}}));
  EXPECT_FALSE(near.identical);
  EXPECT_LT(near.value, 1.0);
}

// The length is checked both within a summary and between two of them, and a summary without rows
// has no centroid to compare.
TEST(MetricKernels, EmbeddingsOfTwoLengthsOrNoRowsAreRefused) {
  EmbeddingSummary s = summary({{0, 1}});
  EXPECT_THROW(s.add(std::vector<double>{1}), common::InvalidArgument);
  EXPECT_THROW(encoding_drift(EmbeddingSummary{}, s), common::InvalidArgument);
  EXPECT_THROW(hypercube_iou(s, summary({{1}})), common::InvalidArgument);
}

// Passes pointers into the rows without copying them, so the rows must live until the call
// returns. The first row gives the length for all of them.
ComponentSquares squares(const std::vector<std::vector<double>>& rows) {
  std::vector<const double*> vectors;
  for (const auto& row : rows) vectors.push_back(row.data());
  return component_squares(vectors, rows.empty() ? 0 : rows[0].size());
}

TEST(MetricKernels, PooledSpreadIsTheMeanWithinSetDeviationOfTheComponents) {
  // Component 0: deviations (-1, 1) and (-2, 0, 2): squares 2 and 8 over 2 + 3 - 2 = 3
  // degrees of freedom; component 1: constant at different levels, no spread.
  const ComponentSquares base = squares({{1, 7}, {3, 7}});
  const ComponentSquares comparison = squares({{10, -4}, {12, -4}, {14, -4}});
  EXPECT_EQ(base.rows, 2u);
  EXPECT_EQ(base.squares, (std::vector<double>{2.0, 0.0}));
  EXPECT_EQ(comparison.squares, (std::vector<double>{8.0, 0.0}));
  const std::optional<double> spread = pooled_component_spread(base, comparison);
  ASSERT_TRUE(spread.has_value());
  EXPECT_DOUBLE_EQ(*spread, std::sqrt(10.0 / 3.0) / 2.0);
  // The unit scales with the components: a tenth of the numbers, a tenth of the spread.
  const std::optional<double> tenth =
      pooled_component_spread(squares({{0.1, 0.7}, {0.3, 0.7}}), squares({{1.0, -0.4}, {1.2, -0.4}, {1.4, -0.4}}));
  // The decimal inputs are not exact in binary, so the comparison allows a small absolute error.
  EXPECT_NEAR(*tenth, *spread / 10.0, 1e-15);
  // Components far from 0 keep their deviations.
  EXPECT_DOUBLE_EQ(*pooled_component_spread(squares({{1e9 + 1}, {1e9 + 3}}), squares({{1e9 + 1}, {1e9 + 3}})),
                   std::sqrt(4.0 / 2.0));
  // One item a side leaves no degree of freedom; other lengths and non-finite squares no unit.
  EXPECT_FALSE(pooled_component_spread(squares({{1, 2}}), squares({{3, 4}})).has_value());
  // The base has two components and the other set one, so there is nothing to pool component by
  // component.
  EXPECT_FALSE(pooled_component_spread(base, squares({{1}, {2}})).has_value());
  EXPECT_FALSE(pooled_component_spread(base, ComponentSquares{3, {kNaN, 0.0}}).has_value());
  // Constant components give a spread of 0.0, not an empty result. Code that divides by the spread
  // has to handle zero separately from a missing value.
  EXPECT_EQ(*pooled_component_spread(squares({{1}, {1}}), squares({{2}, {2}})), 0.0);
}

// An empty refusal means that the two sets can be compared.
struct RefusalCase {
  std::vector<std::vector<double>> base;
  std::vector<std::vector<double>> comparison;
  std::string refusal;
};

// The sentences are compared word for word, including "1 item" against "0 items". Missing and
// infinite values are counted by component, and the position named is the first bad component,
// counted from 0.
TEST(MetricKernels, DriftScansRefuseSetsTheyCannotCompareWithASentence) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<RefusalCase> cases = {
      {{{0, 1}, {1, 2}}, {{0, 1}, {2, 3}}, ""},
      {{{0, 1}, {1, 2}},
       {{0, 1}},
       "The comparison embeddings hold 1 item; a drift scan compares two sets of at least 2 items each."},
      {{},
       {{0, 1}, {1, 2}},
       "The base embeddings hold 0 items; a drift scan compares two sets of at least 2 items each."},
      {{{0, 1}, {1, 2}},
       {{0}, {1}},
       "The base embeddings have 2 components and the comparison embeddings 1: embed both sets with the same model "
       "before the drift scan."},
      {{{0, 1, 2}, {1, kNaN, 2}},
       {{0, 1, 2}, {1, 2, 3}},
       "The base embeddings hold missing or infinite values in 1 of 3 components (the first at position 1): fill or "
       "drop those items before the drift scan."},
      {{{0, 1, 2}, {1, 2, 3}},
       {{kNaN, 1, inf}, {1, 2, 3}},
       "The comparison embeddings hold missing or infinite values in 2 of 3 components (the first at position 0): "
       "fill or drop those items before the drift scan."},
  };
  for (const RefusalCase& c : cases) {
    EXPECT_EQ(embedding_sets_refusal(summary(c.base), summary(c.comparison)), c.refusal);
  }
}

// The first base_rows rows form the base set and the rest the comparison. The call draws 199
// splits with seed 0, so the smallest possible p-value is 1/200. Rows must not be empty, since the
// first one supplies the length.
EmbeddingChance chance_of(const std::vector<std::vector<double>>& rows, std::size_t base_rows, double level = 0.05) {
  std::vector<const double*> vectors;
  for (const auto& row : rows) vectors.push_back(row.data());
  return embedding_chance(vectors, rows.front().size(), base_rows, 199, level, 0);
}

TEST(MetricKernels, ChanceOfTheEncodingMetricsIsAPermutationTest) {
  // Identical sets: every split is at least as far apart.
  const std::vector<std::vector<double>> same = {{0, 1}, {1, 0}, {2, 2}, {0, 1}, {1, 0}, {2, 2}};
  // All 199 splits count as at least as far apart, and the observed split counts too: (199 + 1) /
  // (199 + 1) = 1.
  EmbeddingChance none = chance_of(same, 3);
  EXPECT_DOUBLE_EQ(none.drift_pvalue, 1.0);
  EXPECT_DOUBLE_EQ(none.iou_pvalue, 1.0);
  // Two sets far apart: only splits that keep them apart (1 in C(20, 10) / 2) are as far.
  std::vector<std::vector<double>> apart;
  for (int i = 0; i < 10; ++i) apart.push_back({0.1 * i, 0.05 * i});
  for (int i = 0; i < 10; ++i) apart.push_back({5 + 0.1 * i, 5 + 0.05 * i});
  EmbeddingChance found = chance_of(apart, 10);
  // No drawn split reaches the observed distance, which leaves (0 + 1) / (199 + 1). A split that
  // keeps the sets apart has a chance of 2 in 184756 per draw, and the fixed seed keeps the
  // outcome stable.
  EXPECT_DOUBLE_EQ(found.drift_pvalue, 1.0 / 200.0);
  EXPECT_DOUBLE_EQ(found.iou_pvalue, 1.0 / 200.0);
  // Same seed, same p-values; interleaved sets are within chance, and the splits stop early
  // with the same verdict at the level.
  std::vector<std::vector<double>> mixed;
  for (int i = 0; i < 20; ++i) mixed.push_back({std::sin(i * 1.7), std::cos(i * 2.3)});
  EmbeddingChance first = chance_of(mixed, 10), again = chance_of(mixed, 10);
  EXPECT_EQ(first.drift_pvalue, again.drift_pvalue);
  EXPECT_EQ(first.iou_pvalue, again.iou_pvalue);
  EXPECT_GT(first.drift_pvalue, 0.05);
  EXPECT_GT(first.iou_pvalue, 0.05);
  EmbeddingChance all = chance_of(mixed, 10, 1.0);  // a level that draws every split
  EXPECT_GT(all.drift_pvalue, 0.05);
  EXPECT_GT(all.iou_pvalue, 0.05);
}

// Counts distinct comparison values that the base lacks, so {4, 4, 5} against an empty base gives
// 2. The case with both 64-bit limits matters because their difference does not fit in a signed
// 64-bit number.
TEST(MetricKernels, ValuesAbsentFromTheBaseOverNarrowAndWideSpans) {
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kHighest = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::vector<std::int64_t> base;
    std::vector<std::int64_t> comparison;
    std::int64_t absent;
  } cases[] = {
      {{}, {}, 0},
      {{1, 2}, {}, 0},
      {{}, {4, 4, 5}, 2},
      {{0, 1, 2, 3}, {2, 3, 4, 5, 5, 4}, 2},         // repeats counted once
      {{-3, -2}, {-3, -1, -1, 7}, 2},                // a narrow span below zero
      {{kLowest, 0}, {kHighest, kLowest, 1, 1}, 2},  // the widest span: sorted values compared
      {{5, 1'000'000'000}, {1'000'000'000, 6, 5, 7, 6}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(values_absent_from(c.base, c.comparison), c.absent) << c.base.size() << " / " << c.comparison.size();
  }
}

// In the first case the base reduces to -9, 1, 2, 3 and the comparison to 0, 2, 4, 5. Both count
// 4, and dropping the shared 2 leaves the two lists, sorted although the input is not.
TEST(MetricKernels, IntegerCategoriesOfEachSideAreTheirDistinctValuesInAscendingOrder) {
  // A narrow span (a bit per number) and a wide one (sorted values) give the same answers.
  struct Case {
    std::vector<std::int64_t> base, comparison;
    std::int64_t base_count, comparison_count;
    std::vector<std::int64_t> only_in_base, only_in_comparison;
  };
  const std::vector<Case> cases = {
      {{3, 1, 2, 1, -9}, {5, 2, 5, 4, 0}, 4, 4, {-9, 1, 3}, {0, 4, 5}},
      {{5, 1'000'000'000'000}, {1'000'000'000'000, 6, 5, -7}, 2, 4, {}, {-7, 6}},
      {{}, {2, 2}, 0, 1, {}, {2}},
      {{std::numeric_limits<std::int64_t>::min(), 0},
       {std::numeric_limits<std::int64_t>::max(), 0},
       2,
       2,
       {std::numeric_limits<std::int64_t>::min()},
       {std::numeric_limits<std::int64_t>::max()}},
  };
  for (const Case& c : cases) {
    const IntegerCategories found = compare_integer_values(c.base, c.comparison);
    EXPECT_EQ(found.base_count, c.base_count);
    EXPECT_EQ(found.comparison_count, c.comparison_count);
    EXPECT_EQ(found.only_in_base, c.only_in_base);
    EXPECT_EQ(found.only_in_comparison, c.only_in_comparison);
  }
}

}  // namespace
}  // namespace pellar::core::metrics
