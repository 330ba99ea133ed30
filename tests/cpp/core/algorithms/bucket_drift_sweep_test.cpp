#include "core/algorithms/bucket_drift_sweep.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "core/algorithms/drift_bins.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "core/calculation_handlers/numeric_shares.hpp"
#include "core/measures/drift_kernels.hpp"
#include "core/algorithms/row_mask.hpp"
#include "core/algorithms/split_sweep.hpp"
#include "sweep_checks.hpp"

namespace pellar::core::algorithms {
namespace {

TEST(BucketSlots, PutsEachValueInItsBucketAndMissingValuesAfterThem) {
  const std::vector<double> edges{0.0, 1.0, 2.0, 4.0};
  struct Case {
    double value;
    std::int32_t slot;
  };
  // After the three buckets: missing, -inf, +inf, finite below, finite above.
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {{0.0, 0},  {0.5, 0}, {1.0, 1}, {3.9, 2},  {4.0, 2},
                        {-0.1, 6}, {4.5, 7}, {NAN, 3}, {-inf, 4}, {inf, 5}};
  std::vector<double> values;
  for (const Case& c : cases) values.push_back(c.value);
  const std::vector<std::int32_t> slots = bucket_slots(values, edges);
  ASSERT_EQ(slots.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(slots[i], cases[i].slot) << values[i];
}

TEST(BucketDrift, SideAndNodeScoresFollowTheRowFloors) {
  // Base rows 0..3 in buckets 0 0 1 (missing); comparison rows 0..2 in buckets 1 1 0.
  BucketCodes codes{{0, 0, 1, 2}, {1, 1, 0}, 2, &measures::psi};
  BucketDriftSweeper sweeper(codes);
  const std::vector<std::int64_t> base_counts{2, 1, 1, 0, 0, 0, 0};
  const std::vector<std::int64_t> comparison_counts{1, 2, 0, 0, 0, 0, 0};
  const std::vector<std::int64_t> two{2, 1};
  const std::vector<std::int64_t> one{1, 2};
  const std::optional<double> expected = binned_drift(one, 3, two, 3, &measures::psi);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(*sweeper.side_score(comparison_counts, 3, base_counts, 4), *expected);
  EXPECT_FALSE(sweeper.side_score(comparison_counts, 3, base_counts, 1).has_value());
  EXPECT_FALSE(sweeper.side_score(comparison_counts, 0, base_counts, 4).has_value());
  // A node's score takes the base rows first, as the measure does.
  const std::vector<std::int64_t> all_base{0, 1, 2, 3};
  const std::vector<std::int64_t> all_comparison{0, 1, 2};
  BucketDriftSweeper::NodeDrift node = sweeper.node_drift(all_base, all_comparison);
  EXPECT_FALSE(node.needs_measure);
  EXPECT_EQ(*node.value, *binned_drift(two, 3, one, 3, &measures::psi));
  node = sweeper.node_drift(std::vector<std::int64_t>{0}, all_comparison);
  EXPECT_FALSE(node.needs_measure);
  EXPECT_FALSE(node.value.has_value());
  // Only missing scores in the base rows: the measure decides.
  node = sweeper.node_drift(std::vector<std::int64_t>{3, 3}, all_comparison);
  EXPECT_TRUE(node.needs_measure);
}

// Infinite scores beyond the edges join the outer buckets where no finite score of the side
// lies beyond them, as the histogram of the side's rows counts them.
TEST(BucketDrift, InfiniteScoresJoinTheOuterBucketsWhereTheEdgesReachTheSidesFiniteScores) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> edges{0.0, 1.0, 2.0};
  struct Case {
    std::vector<double> base;
    std::vector<double> comparison;
  };
  const Case cases[] = {
      {{0.5, 1.5, inf, -inf, NAN}, {0.5, 0.7, 1.5, inf}},     // every finite score within
      {{0.5, 1.5, inf, 3.0}, {0.5, 0.7, 1.5, inf, -inf}},     // a finite score above the edges
      {{-2.0, 0.5, 1.5, -inf}, {0.5, 1.9, -inf, -inf, inf}},  // one below
  };
  for (const Case& c : cases) {
    BucketDriftSweeper sweeper(
        BucketCodes{bucket_slots(c.base, edges), bucket_slots(c.comparison, edges), 2, &measures::psi});
    std::vector<std::int64_t> base_rows(c.base.size());
    std::iota(base_rows.begin(), base_rows.end(), 0);
    std::vector<std::int64_t> comparison_rows(c.comparison.size());
    std::iota(comparison_rows.begin(), comparison_rows.end(), 0);
    const calculation_handlers::OuterInfinities outer =
        calculation_handlers::outer_infinities(calculation_handlers::value_range(c.base, c.comparison), edges);
    const std::vector<double> expected = calculation_handlers::bucket_shares(c.base, edges, outer);
    const std::vector<double> actual = calculation_handlers::bucket_shares(c.comparison, edges, outer);
    const BucketDriftSweeper::NodeDrift node = sweeper.node_drift(base_rows, comparison_rows);
    ASSERT_TRUE(node.value.has_value());
    EXPECT_DOUBLE_EQ(*node.value, *measures::psi(expected, actual));
  }
}

TEST(BucketDrift, CombinesSidesByTheMinimumSizeAndTheDirection) {
  BucketDriftSweeper sweeper(BucketCodes{{}, {}, 1, &measures::psi});
  struct Case {
    std::int64_t min_samples;
    bool maximize;
    std::int64_t left_rows, right_rows;
    std::optional<double> left, right, expected;
  };
  const Case cases[] = {
      {2, true, 5, 5, 0.1, 0.3, 0.3},           // the greater side
      {2, false, 5, 5, 0.1, 0.3, 0.1},          // the smaller side
      {2, true, 5, 5, 0.2, 0.2, 0.2},           // a tie keeps the left side
      {2, true, 5, 5, std::nullopt, 0.3, 0.3},  // a side without a score gives way
      {6, true, 8, 5, 0.1, 0.3, 0.1},           // only the left side is big enough
      {2, true, 1, 5, 0.1, 0.3, std::nullopt},  // under two rows: no split
  };
  for (const Case& c : cases) {
    sweeper.min_samples = c.min_samples;
    sweeper.maximize = c.maximize;
    EXPECT_EQ(sweeper.combined(c.left, c.right, c.left_rows, c.right_rows), c.expected)
        << c.min_samples << " " << c.left_rows << " " << c.right_rows;
  }
}

// The same sweeps, but with sides always laid out (never from slots).
class LaidOutOnly : public SplitSweeper {
 public:
  explicit LaidOutOnly(const BucketDriftSweeper& inner) : inner_(inner) {}
  bool slotted_sides() const override { return true; }
  std::unique_ptr<ContinuousSweep> continuous_sweep(const SweepNode& node, const SortedSide& x,
                                                    const SortedSide& y) const override {
    return inner_.continuous_sweep(node, x, y);
  }
  std::unique_ptr<CategoricalSweep> categorical_sweep(const SweepNode& node, const GroupedSide& x,
                                                      const GroupedSide& y) const override {
    return inner_.categorical_sweep(node, x, y);
  }

 private:
  const BucketDriftSweeper& inner_;
};

// The score of one candidate counted from scratch: each side's buckets in both frames.
std::optional<double> direct_score(const BucketDriftSweeper& sweeper, const TreeColumn& x_split,
                                   const TreeColumn& y_split, bool categorical, double value) {
  const BucketCodes& codes = sweeper.codes();
  struct Side {
    std::vector<std::int64_t> counts;
    std::int64_t rows = 0;
  };
  auto side_of = [&](const TreeColumn& split, const std::vector<std::int32_t>& buckets, bool left) {
    Side side{std::vector<std::int64_t>(codes.width(), 0), 0};
    for (std::size_t r = 0; r < buckets.size(); ++r) {
      const double key = split.values[r];
      const bool on_left = categorical ? key == value : key <= value;
      const bool on_right = categorical ? key == key && key != value : key > value;  // NaN: on neither side
      if (!(left ? on_left : on_right)) continue;
      ++side.rows;
      if (buckets[r] >= 0) ++side.counts[static_cast<std::size_t>(buckets[r])];
    }
    return side;
  };
  const Side xl = side_of(x_split, codes.base, true);
  const Side xr = side_of(x_split, codes.base, false);
  const Side yl = side_of(y_split, codes.comparison, true);
  const Side yr = side_of(y_split, codes.comparison, false);
  return sweeper.combined(sweeper.side_score(yl.counts, yl.rows, xl.counts, xl.rows),
                          sweeper.side_score(yr.counts, yr.rows, xr.counts, xr.rows), xl.rows, xr.rows);
}

TEST(BucketDriftSweep, CandidatesScoreAsCountedFromScratch) {
  std::mt19937 generator(11);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_int_distribution<int> kind(0, 3);
  const std::size_t nx = 420;
  const std::size_t ny = 350;
  const std::vector<double> edges{-2.0, -0.5, 0.0, 0.5, 2.0};
  TreeColumn x_split, y_split, x_kind, y_kind;
  x_split.numeric = y_split.numeric = x_kind.numeric = y_kind.numeric = true;
  std::vector<double> x_scores, y_scores;
  for (std::size_t r = 0; r < nx; ++r) {
    x_split.values.push_back(r % 17 == 0 ? NAN : std::round(normal(generator) * 10.0));
    x_kind.values.push_back(r % 23 == 0 ? NAN : kind(generator));
    x_scores.push_back(r % 31 == 0 ? NAN : normal(generator));
  }
  for (std::size_t r = 0; r < ny; ++r) {
    y_split.values.push_back(r % 13 == 0 ? NAN : std::round(normal(generator) * 10.0));
    y_kind.values.push_back(kind(generator));
    // The comparison shifts its scores where the kind is 2 and the split value is high.
    const double shift = y_kind.values[r] == 2 && y_split.values[r] > 3 ? 1.5 : 0.0;
    y_scores.push_back(r % 37 == 0 ? NAN : normal(generator) + shift);
  }
  for (TreeColumn* column : {&x_split, &y_split, &x_kind, &y_kind}) column->reset_order();
  for (const measures::ShareKernel kernel : {&measures::psi, &measures::jensen_shannon_kernel}) {
    BucketDriftSweeper sweeper(
        BucketCodes{bucket_slots(x_scores, edges), bucket_slots(y_scores, edges), edges.size() - 1, kernel});
    const LaidOutOnly laid_out(sweeper);
    for (const bool maximize : {false, true}) {
      for (const std::int64_t min_samples : {2, 60}) {
        for (const bool memo_kept : {false, true}) {
          sweeper.maximize = maximize;
          sweeper.min_samples = min_samples;
          RowMask x_rows = RowMask::all(static_cast<std::int64_t>(nx));
          RowMask y_rows = RowMask::all(static_cast<std::int64_t>(ny));
          NodeMemo memo;
          SweepNode node{x_rows, y_rows, true};
          if (memo_kept) node.memo = &memo;
          const auto split_direct = [&](bool categorical, double value) {
            return direct_score(sweeper, x_split, y_split, categorical, value);
          };
          checks::expect_swept_as_direct(sweeper, node, x_split, y_split, false, min_samples, 0, split_direct);
          checks::expect_swept_as_direct(laid_out, node, x_split, y_split, false, min_samples, 0, split_direct);
          checks::expect_swept_as_direct(sweeper, node, x_kind, y_kind, true, min_samples, 4,
                                         [&](bool categorical, double value) {
                                           return direct_score(sweeper, x_kind, y_kind, categorical, value);
                                         });
        }
      }
    }
  }
}

}  // namespace
}  // namespace pellar::core::algorithms
