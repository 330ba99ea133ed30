#include "core/algorithms/eda_sweep.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "core/algorithms/ks_sweep.hpp"
#include "core/measures/hellinger.hpp"

namespace pellar::core::algorithms {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A whole target of `rows` values with ties (ranks 0 to `top`), as ranks and codes, and one
// feature column with missing values: what the EDA tree hands its sweeper.
struct Fixture {
  std::vector<std::int64_t> rank;
  std::vector<std::int64_t> at_or_below;
  std::vector<std::int64_t> counts;
  TreeColumn column;
  TreeColumn categories;

  explicit Fixture(std::int64_t rows, unsigned seed, int top = 30) {
    std::mt19937 engine(seed);
    std::uniform_int_distribution<int> value(0, top);
    std::uniform_int_distribution<int> feature(0, 60);
    std::uniform_int_distribution<int> group(0, 3);
    for (std::int64_t row = 0; row < rows; ++row) rank.push_back(value(engine));
    at_or_below.assign(static_cast<std::size_t>(top) + 1, 0);
    for (std::int64_t r : rank) ++at_or_below[static_cast<std::size_t>(r)];
    counts = at_or_below;
    for (std::size_t r = 1; r < at_or_below.size(); ++r) at_or_below[r] += at_or_below[r - 1];
    column.numeric = true;
    categories.numeric = true;
    for (std::int64_t row = 0; row < rows; ++row) {
      const int f = feature(engine);
      column.values.push_back(f % 11 == 0 ? kNaN : static_cast<double>(f));
      const int g = group(engine);
      categories.values.push_back(g == 3 && row % 2 == 0 ? kNaN : static_cast<double>(g));
    }
    column.reset_order();
    categories.reset_order();
  }

  std::vector<double> whole_cdf;

  // With `shares`, the whole's distribution function as a table; else the sweeps divide.
  EdaTarget target(EdaTarget::Distance distance, bool shares = true) {
    whole_cdf = eda_whole_cdf(at_or_below, static_cast<std::int64_t>(rank.size()));
    EdaTarget out;
    if (shares) out.whole_cdf = whole_cdf;
    out.distance = distance;
    out.rows = static_cast<std::int64_t>(rank.size());
    out.rank = rank;
    out.at_or_below = at_or_below;
    out.code = rank;  // the values' ranks serve as their category codes
    out.counts = counts;
    return out;
  }

  // The distance of the rows `side` from the whole target, computed from scratch.
  double distance(EdaTarget::Distance kind, const std::vector<std::int64_t>& side) const {
    if (kind == EdaTarget::Distance::kKs) {
      std::vector<std::int64_t> ranks;
      for (std::int64_t row : side) ranks.push_back(rank[static_cast<std::size_t>(row)]);
      std::sort(ranks.begin(), ranks.end());
      return ks_statistic_against_whole(at_or_below, static_cast<std::int64_t>(rank.size()), ranks).statistic;
    }
    std::vector<std::int64_t> codes;
    for (std::int64_t row : side) codes.push_back(rank[static_cast<std::size_t>(row)]);
    return measures::hellinger_from_counts(counts, static_cast<std::int64_t>(rank.size()),
                                           measures::category_counts(codes, static_cast<std::int64_t>(counts.size())),
                                           static_cast<std::int64_t>(side.size()));
  }
};

// The split score from scratch: a side under 2 rows makes the score 0.0; else each side of
// `min_samples` rows or more scores its distance times sqrt(n m / (n + m)) (n its rows, m
// the whole's), and the score is the largest of 0.0 and those.
double brute_score(const Fixture& data, EdaTarget::Distance kind, const std::vector<std::int64_t>& left,
                   const std::vector<std::int64_t>& right, std::int64_t min_samples) {
  if (left.size() < 2 || right.size() < 2) return 0.0;
  const auto m = static_cast<double>(data.rank.size());
  double best = 0.0;
  for (const auto* side : {&left, &right}) {
    if (static_cast<std::int64_t>(side->size()) < min_samples) continue;
    const auto n = static_cast<double>(side->size());
    best = std::max(best, data.distance(kind, *side) * std::sqrt(n * m / (n + m)));
  }
  return best;
}

// Against a whole of 12 rows a side of 4 rows weighs sqrt(3), one of 6 rows 2, one of 12
// rows sqrt(6): a side's distance counts in units of its chance spread, so the larger side
// can win with the smaller distance, and a side too small to be a segment counts for nothing.
TEST(EdaSweep, SplitScoreWeighsEachSideBySampleSizeAndDropsSidesBelowTheSegmentSize) {
  struct Case {
    std::int64_t left_rows, right_rows;
    double left, right;
    std::int64_t min_samples;
    double expected;
  };
  const double root3 = std::sqrt(3.0);
  const Case cases[] = {
      {4, 6, 0.5, 0.40, 2, 0.5 * root3},  // the larger weighted distance
      {4, 6, 0.5, 0.45, 2, 0.9},          // the larger side wins with the smaller distance
      {12, 6, 0.1, 0.2, 2, 0.4},          //
      {4, 6, 0.9, 0.1, 5, 0.2},           // the 4-row side is below the segment size
      {4, 4, 0.9, 0.9, 5, 0.0},           // neither side can be a segment
      {1, 9, 0.7, 0.2, 1, 0.0},           // the 2-row floor holds with any segment size
      {9, 1, 0.7, 0.2, 2, 0.0},           //
      {4, 6, -0.5, -0.1, 2, 0.0},         // never below 0.0
      {4, 6, kNaN, 0.45, 2, 0.9},         // a NaN on the left gives way to the right side
      {6, 4, 0.45, kNaN, 5, 0.9},         // a NaN on a side that does not count is not read
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(eda_split_score(c.left_rows, c.right_rows, c.left, c.right, c.min_samples, 12), c.expected)
        << c.left_rows << " / " << c.right_rows << " rows, min_samples " << c.min_samples;
  }
  EXPECT_TRUE(std::isnan(eda_split_score(4, 6, 0.4, kNaN, 2, 12)));  // a NaN on the right is the score
  EXPECT_DOUBLE_EQ(eda_side_weight(4, 12, 2), root3);
  EXPECT_EQ(eda_side_weight(4, 12, 5), 0.0);
  EXPECT_EQ(eda_side_weight(1, 12, 1), 0.0);
}

// A planted side of a few hundred rows outscores a far smaller tail whose distance chance
// made larger: the tail's weight is its small sample size.
TEST(EdaSweep, APlantedSideOutscoresAChanceTailOfLargerDistance) {
  const std::int64_t whole = 6000;
  // a 40-row tail at the KS distance chance gives it (1.36 / sqrt(40) = 0.215, its 5 % point)
  // and a 1,500-row side of which 214 rows are shifted by 3 standard deviations (about 0.09)
  const double tail = eda_split_score(40, 5960, 0.215, 0.002, 2, whole);
  const double planted = eda_split_score(1500, 4500, 0.09, 0.03, 2, whole);
  EXPECT_GT(planted, 2.0 * tail);
}

// Every threshold's score (the KS sweep may leave a cut that cannot win at minus infinity)
// against the sides formed and scored from scratch: present values <= t left, > t right.
// Whole targets of 400 rows (the exact method's lattice) and of 12,000 (differences in
// doubles), with and without a node memo shared by the sweeps, with a segment size that
// leaves the small sides out, with the whole's distribution function as a table or divided
// out, and nodes of every 1st, 2nd or 16th row: the last, of 750 rows among about 9,000
// distinct targets, finds its rows' slots among its own ranks.
TEST(EdaSweep, ContinuousCutsScoreAsTheSidesFormedFromScratch) {
  struct Case {
    std::int64_t total;
    unsigned seed;
    std::int64_t min_samples;
    int top;
    std::int64_t step;
    bool shares;
  };
  const Case cases[] = {{400, 1u, 2, 30, 2, true},        {400, 2u, 2, 30, 1, false},
                        {400, 3u, 30, 30, 2, true},       {12000, 4u, 2, 30, 1, true},
                        {12000, 5u, 600, 30, 2, false},   {12000, 6u, 2, 20000, 16, true},
                        {12000, 8u, 20, 20000, 16, false}};
  for (const auto kind : {EdaTarget::Distance::kKs, EdaTarget::Distance::kHellinger}) {
    for (const Case& c : cases) {
      const auto [total, seed, min_samples, top, step, shares] = c;
      if (kind == EdaTarget::Distance::kHellinger && top > 30) continue;  // a category per value: no use
      Fixture data(total, seed, top);
      const EdaSweeper sweeper(data.target(kind, shares), min_samples);
      std::vector<std::int64_t> node;
      for (std::int64_t row = 0; row < total; row += step) node.push_back(row);
      const RowMask rows = RowMask::from_positions(total, node);
      std::vector<double> thresholds;
      for (double t = -1.0; t <= 61.0; t += 1.0) thresholds.push_back(t);
      NodeMemo memo;
      const SweepNode swept_node{rows, rows, false, nullptr, seed % 2 == 0 ? &memo : nullptr};
      const std::vector<SplitSides> sides =
          sweep_thresholds(sweeper, swept_node, data.column.values, data.column.values, thresholds);
      double best = -std::numeric_limits<double>::infinity();
      double best_swept = -std::numeric_limits<double>::infinity();
      std::size_t best_at = 0;
      std::size_t best_swept_at = 0;
      for (std::size_t k = 0; k < thresholds.size(); ++k) {
        std::vector<std::int64_t> left, right;
        for (std::int64_t row : node) {
          const double v = data.column.values[static_cast<std::size_t>(row)];
          if (v <= thresholds[k]) left.push_back(row);
          if (v > thresholds[k]) right.push_back(row);
        }
        const double expected = brute_score(data, kind, left, right, min_samples);
        const double swept = *sides[k].split;
        if (kind == EdaTarget::Distance::kHellinger || swept != -std::numeric_limits<double>::infinity()) {
          EXPECT_EQ(swept, expected) << "threshold " << thresholds[k];
        } else {
          EXPECT_LT(expected, best) << "a skipped cut could have won, threshold " << thresholds[k];
        }
        if (expected > best) best = expected, best_at = k;
        if (swept > best_swept) best_swept = swept, best_swept_at = k;
      }
      EXPECT_EQ(best_swept, best);
      EXPECT_EQ(best_swept_at, best_at);
    }
  }
}

// Each category against the node's rows of the other categories: a missing value is on neither side.
TEST(EdaSweep, CategoriesScoreAgainstTheRowsOfTheOtherCategories) {
  for (const auto kind : {EdaTarget::Distance::kKs, EdaTarget::Distance::kHellinger}) {
    Fixture data(300, 7);
    const EdaSweeper sweeper(data.target(kind), 10);
    const RowMask rows = RowMask::all(300);
    const ColumnSweep swept =
        sweep_column(sweeper, SweepNode{rows, rows, false}, data.categories, data.categories, true, 10);
    ASSERT_EQ(swept.keys.size(), 4u);
    for (std::size_t g = 0; g < swept.keys.size(); ++g) {
      std::vector<std::int64_t> left, right;
      for (std::int64_t row = 0; row < 300; ++row) {
        const double value = data.categories.values[static_cast<std::size_t>(row)];
        if (std::isnan(value)) continue;
        (value == swept.keys[g] ? left : right).push_back(row);
      }
      EXPECT_EQ(*swept.scores[g], brute_score(data, kind, left, right, 10)) << "category " << swept.keys[g];
    }
  }
}

}  // namespace
}  // namespace pellar::core::algorithms
