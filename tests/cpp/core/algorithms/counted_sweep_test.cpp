/*
 * Holds the column sweep to a plain recount: for each candidate split, the score the sweep reports
 * must equal the score of two sides counted row by row. Frame draws a random table with a node
 * inside it, and SpellingCounter packs the counts of both sides into one number that the first
 * test compares for thresholds and for categories. The second test does the same with the rate
 * gap, and the last pins the gap's arithmetic on small counts.
 */
#include "core/algorithms/counted_sweep.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "core/algorithms/rate_gap_sweep.hpp"

namespace pellar::core::algorithms {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Tally {
  std::int64_t rows = 0;
  std::int64_t weight = 0;
  // Field by field: a total of 5 rows weighing 20 less a part of 2 rows weighing 7 leaves 3 rows
  // weighing 13.
  Tally operator-(const Tally& other) const { return {rows - other.rows, weight - other.weight}; }
};

// A counter whose split score spells out both sides' counts, so a test can read back
// exactly which rows the sweep counted on each side.
struct SpellingCounter {
  using Counts = Tally;
  // A view, so the vector behind it must outlive the counter.
  std::span<const std::int64_t> weights;

  void add(Tally& counts, std::int64_t row) const {
    ++counts.rows;
    counts.weight += weights[static_cast<std::size_t>(row)];
  }
  SplitSides sides(const Tally& left, const Tally& right) const {
    SplitSides out;
    out.left_rows = left.rows;
    out.right_rows = right.rows;
    // Left 12 rows weighing 40 and right 30 rows weighing 95 give 95,040,030,012. The terms are
    // whole numbers far below 2^53 for these frames, so the sum is exact in a double and can be
    // compared with ==.
    out.split = static_cast<double>(left.rows) + 1e3 * static_cast<double>(right.rows) +
                1e6 * static_cast<double>(left.weight) + 1e9 * static_cast<double>(right.weight);
    return out;
  }
};

struct Frame {
  TreeColumn split;     // continuous, some missing
  TreeColumn category;  // four categories, some missing
  std::vector<std::int64_t> weights;
  RowMask rows;  // the node: most rows of the frame

  explicit Frame(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> draw(0, 9);
    const std::size_t n = 120 + seed * 13;
    std::vector<std::int64_t> members;
    split.numeric = category.numeric = true;
    for (std::size_t r = 0; r < n; ++r) {
      // The first draw makes one value in ten missing, and the second is taken only for a present
      // value. Adding or reordering a draw changes the rest of the frame for that seed.
      split.values.push_back(draw(rng) == 0 ? kNaN : static_cast<double>(draw(rng)));
      category.values.push_back(draw(rng) == 0 ? kNaN : static_cast<double>(draw(rng) % 4));
      weights.push_back(draw(rng));
      if (draw(rng) < 8) members.push_back(static_cast<std::int64_t>(r));
    }
    split.reset_order();
    category.reset_order();
    rows = RowMask::from_positions(static_cast<std::int64_t>(n), members);
  }

  // The score the counter gives the sides counted directly from the node's rows.
  double direct(const TreeColumn& column, bool categorical, double key) const {
    Tally left, right;
    for (std::int64_t row : rows.positions()) {
      const double value = column.values[static_cast<std::size_t>(row)];
      const std::int64_t w = weights[static_cast<std::size_t>(row)];
      Tally* side = nullptr;
      // A missing value satisfies neither "==" nor "!=", neither "<=" nor ">".
      if (!std::isnan(value)) side = (categorical ? value == key : value <= key) ? &left : &right;
      if (side == nullptr) continue;
      ++side->rows;
      side->weight += w;
    }
    return *SpellingCounter{weights}.sides(left, right).split;
  }
};

TEST(CountedSweep, SidesHoldTheRowsCountedDirectlyWithMissingOnNeitherSide) {
  for (unsigned seed = 0; seed < 12; ++seed) {
    const Frame frame(seed);
    const CountedSweeper<SpellingCounter> sweeper(SpellingCounter{frame.weights});
    const SweepNode node{frame.rows, frame.rows, false};
    for (const bool categorical : {false, true}) {
      const TreeColumn& column = categorical ? frame.category : frame.split;
      // The last argument runs through 2, 12 and 22 as the seed goes up, since % and * bind before
      // the +.
      const ColumnSweep swept = sweep_column(sweeper, node, column, column, categorical, 2 + seed % 3 * 10);
      const std::vector<double>& keys = categorical ? swept.keys : swept.continuous.values;
      // Without this check an empty sweep would pass, because the loop below would have nothing to
      // compare.
      ASSERT_FALSE(swept.scores.empty()) << seed;
      ASSERT_EQ(swept.scores.size(), keys.size());
      for (std::size_t k = 0; k < keys.size(); ++k) {
        ASSERT_TRUE(swept.scores[k].has_value());
        EXPECT_EQ(*swept.scores[k], frame.direct(column, categorical, keys[k]))
            << "seed " << seed << " categorical " << categorical << " key " << keys[k];
      }
    }
  }
}

// The rate gap's two sides are the rows <= value and the rows > value: a row missing the
// value (and so missing from both) counts on neither.
TEST(CountedSweep, RateGapSweepMatchesTheGapOfDirectCounts) {
  for (unsigned seed = 0; seed < 8; ++seed) {
    const Frame frame(seed);
    std::vector<double> target;
    for (std::size_t r = 0; r < frame.weights.size(); ++r) {
      // Rows 0, 11, 22 and so on have no target value, so the sweep also meets rows with a split
      // value but no target. The others hold 0, 1 or 2.
      target.push_back(r % 11 == 0 ? kNaN : static_cast<double>(frame.weights[r] % 3));
    }
    const RateGapSweeper sweeper(target);
    const ColumnSweep swept =
        sweep_column(sweeper, SweepNode{frame.rows, frame.rows, false}, frame.split, frame.split, false, 5);
    for (std::size_t k = 0; k < swept.scores.size(); ++k) {
      std::vector<std::int64_t> left, right;
      for (std::int64_t row : frame.rows.positions()) {
        const double value = frame.split.values[static_cast<std::size_t>(row)];
        // Two separate tests instead of an else: a NaN fails both comparisons, while an else would
        // put the row on the right.
        if (value <= swept.continuous.values[k]) left.push_back(row);
        if (value > swept.continuous.values[k]) right.push_back(row);
      }
      // Both sides go through the sweeper's own count, so a mismatch points at which rows the
      // sweep put on a side, not at how a row is counted.
      const std::optional<double> direct = rate_gap(sweeper.count(left), sweeper.count(right));
      ASSERT_EQ(swept.scores[k].has_value(), direct.has_value());
      if (direct) {
        EXPECT_EQ(*swept.scores[k], *direct);
      }
    }
  }
}

TEST(CountedSweep, RateGapIsNothingWithAnEmptySide) {
  EXPECT_FALSE(rate_gap({0, 0}, {4, 2}).has_value());
  EXPECT_FALSE(rate_gap({4, 2}, {0, 0}).has_value());
  // 1 of 4 against 2 of 2: 0.25 and 1.0 lie 0.75 apart.
  EXPECT_DOUBLE_EQ(*rate_gap({4, 1}, {2, 2}), 0.75);
  EXPECT_FALSE(share_gap(1, 0, 1, 2).has_value());
  EXPECT_DOUBLE_EQ(*share_gap(1, 2, 1, 4), 0.25);
}

}  // namespace
}  // namespace pellar::core::algorithms
