#include "core/algorithms/split_sweep.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "core/algorithms/accuracy_sweep.hpp"
#include "core/algorithms/drift_bins.hpp"
#include "core/algorithms/drift_bins_sweep.hpp"

namespace pellar::core::algorithms {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SplitSweep, BetterSideTakesTheScoredTheNumberAndTheLeftOnTies) {
  struct Case {
    std::optional<double> left;
    std::optional<double> right;
    bool maximize;
    BetterSide expected;
  };
  const Case cases[] = {
      {1.0, 2.0, true, BetterSide::kRight},   {1.0, 2.0, false, BetterSide::kLeft},
      {2.0, 2.0, true, BetterSide::kLeft},    {2.0, 2.0, false, BetterSide::kLeft},
      {std::nullopt, 1.0, true, BetterSide::kRight}, {1.0, std::nullopt, false, BetterSide::kLeft},
      {kNaN, 1.0, true, BetterSide::kRight},  {1.0, kNaN, true, BetterSide::kLeft},
      {std::nullopt, std::nullopt, true, BetterSide::kRight},
  };
  for (const Case& c : cases) EXPECT_EQ(better_side(c.left, c.right, c.maximize), c.expected);
}

TEST(SplitSweep, SortedPositionsKeepMissingApartAndTiesInRowOrder) {
  const std::vector<double> values{3.0, kNaN, 1.0, 3.0, 2.0, kNaN};
  const std::vector<std::int64_t> positions{0, 1, 2, 3, 5};
  const SortedSide side = sort_positions(values, positions);
  EXPECT_EQ(side.rows, (std::vector<std::int64_t>{2, 0, 3}));
  EXPECT_EQ(side.values, (std::vector<double>{1.0, 3.0, 3.0}));
  EXPECT_EQ(side.missing, (std::vector<std::int64_t>{1, 5}));
  EXPECT_EQ(side.left_count(2.5), 1U);
  EXPECT_EQ(side.left_count(3.0), 3U);
}

// Random split values (some missing) and rows, and thresholds in no order with repeats.
struct RandomFrame {
  std::vector<double> split;
  std::vector<std::int64_t> positions;
  std::vector<double> thresholds;

  RandomFrame(std::mt19937& rng, std::size_t rows) {
    std::uniform_int_distribution<int> value(0, 9);
    for (std::size_t i = 0; i < rows; ++i) {
      split.push_back(value(rng) == 0 ? kNaN : static_cast<double>(value(rng)));
      if (value(rng) < 7) positions.push_back(static_cast<std::int64_t>(i));
    }
    for (int i = 0; i < 6; ++i) thresholds.push_back(static_cast<double>(value(rng)) - 0.5 * (i % 2));
    thresholds.push_back(thresholds.front());
  }

  // The present rows on each side of `threshold`, in row order.
  void sides(double threshold, std::vector<std::int64_t>& left, std::vector<std::int64_t>& right) const {
    for (std::int64_t row : positions) {
      const double v = split[static_cast<std::size_t>(row)];
      if (std::isnan(v)) continue;
      (v <= threshold ? left : right).push_back(row);
    }
  }
};

void expect_same(const SplitSides& swept, const SplitSides& counted) {
  EXPECT_EQ(swept.left_rows, counted.left_rows);
  EXPECT_EQ(swept.right_rows, counted.right_rows);
  EXPECT_EQ(swept.left_scored, counted.left_scored);
  EXPECT_EQ(swept.right_scored, counted.right_scored);
  EXPECT_EQ(swept.left.has_value(), counted.left.has_value());
  EXPECT_EQ(swept.right.has_value(), counted.right.has_value());
  EXPECT_EQ(swept.split.has_value(), counted.split.has_value());
  const auto same = [](const std::optional<double>& a, const std::optional<double>& b) {
    return !a || !b || *a == *b || (std::isnan(*a) && std::isnan(*b));
  };
  EXPECT_TRUE(same(swept.left, counted.left));
  EXPECT_TRUE(same(swept.right, counted.right));
  EXPECT_TRUE(same(swept.split, counted.split));
}

TEST(SplitSweep, AccuracySweepCountsWhatEachSideCountsAlone) {
  for (unsigned seed = 0; seed < 20; ++seed) {
    std::mt19937 rng(seed);
    const RandomFrame frame(rng, 40 + seed * 7);
    std::vector<std::uint8_t> hits;
    for (std::size_t i = 0; i < frame.split.size(); ++i) hits.push_back(static_cast<std::uint8_t>(rng() % 2));
    const AccuracySweeper sweeper(hits, 5 + seed % 4 * 6, seed % 2 == 0);
    const RowMask rows = RowMask::from_positions(static_cast<std::int64_t>(frame.split.size()), frame.positions);
    const std::vector<SplitSides> swept =
        sweep_thresholds(sweeper, SweepNode{rows, rows, false}, frame.split, frame.split, frame.thresholds);
    ASSERT_EQ(swept.size(), frame.thresholds.size());
    for (std::size_t c = 0; c < swept.size(); ++c) {
      std::vector<std::int64_t> left;
      std::vector<std::int64_t> right;
      frame.sides(frame.thresholds[c], left, right);
      expect_same(swept[c], sweeper.sides(sweeper.count(left), sweeper.count(right)));
    }
  }
}

TEST(SplitSweep, DriftBinsSweepCountsWhatEachSideCountsAlone) {
  for (unsigned seed = 0; seed < 24; ++seed) {
    std::mt19937 rng(seed);
    const RandomFrame base(rng, 50 + seed * 5);
    const RandomFrame comparison(rng, 40 + seed * 3);
    std::normal_distribution<double> normal(0.0, 2.0);
    std::vector<double> base_scores;
    std::vector<double> comparison_scores;
    for (std::size_t i = 0; i < base.split.size(); ++i) base_scores.push_back(i % 11 == 3 ? kNaN : normal(rng));
    for (std::size_t i = 0; i < comparison.split.size(); ++i) comparison_scores.push_back(normal(rng) + 1.0);
    DriftBinning binning;
    binning.jensen = seed % 3 == 0;
    binning.base_scores = base_scores;
    binning.comparison_scores = comparison_scores;
    if (seed % 2 == 0) {
      binning.fixed_edges = true;
      binning.edges = {-4.0, -1.0, 0.0, 0.0, 1.5, 5.0};
      for (double s : base_scores) binning.base_buckets.push_back(bucket_of(s, binning.edges));
      for (double s : comparison_scores) binning.comparison_buckets.push_back(bucket_of(s, binning.edges));
    } else {
      binning.bins = seed % 4 == 1 ? 0 : 3;
    }
    const DriftBinsSweeper sweeper(binning, 4 + seed % 5 * 4, seed % 3 != 1);
    const RowMask x_rows = RowMask::from_positions(static_cast<std::int64_t>(base.split.size()), base.positions);
    const RowMask y_rows =
        RowMask::from_positions(static_cast<std::int64_t>(comparison.split.size()), comparison.positions);
    const std::vector<SplitSides> swept =
        sweep_thresholds(sweeper, SweepNode{x_rows, y_rows, true}, base.split, comparison.split, base.thresholds);
    for (std::size_t c = 0; c < swept.size(); ++c) {
      std::vector<std::int64_t> base_left, base_right, comparison_left, comparison_right;
      base.sides(base.thresholds[c], base_left, base_right);
      comparison.sides(base.thresholds[c], comparison_left, comparison_right);
      expect_same(swept[c], sweeper.sides(sweeper.count_side(base_left, comparison_left),
                                          sweeper.count_side(base_right, comparison_right)));
    }
  }
}

TEST(SplitSweep, SidesUnderTwoRowsScoreNothing) {
  const std::vector<std::uint8_t> hits{1, 0, 1, 1};
  const AccuracySweeper sweeper(hits, 2, true);
  const SplitSides sides = sweeper.sides({1, 1}, {3, 2});
  EXPECT_FALSE(sides.left_scored || sides.right_scored || sides.split.has_value());
  EXPECT_EQ(sides.left_rows, 1);
  EXPECT_EQ(sides.right_rows, 3);
}

}  // namespace
}  // namespace pellar::core::algorithms
