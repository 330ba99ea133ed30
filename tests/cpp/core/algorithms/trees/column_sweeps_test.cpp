/*
 * Checks the steps around a node's column sweeps: refusing columns that can't be split as asked,
 * describing continuous candidates as text, running a callback per column, and sweeping a whole
 * plan of columns. The plan test uses sweep_column on one column as the reference, and expects
 * sweep_planned to leave the same keys, values and scores in each searched entry.
 */
#include "core/algorithms/trees/column_sweeps.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "core/algorithms/accuracy_sweep.hpp"

#include "tree_column_fixtures.hpp"

namespace pellar::core::algorithms::trees {
namespace {

using fixtures::kNaN;
using fixtures::values_column;

TEST(ColumnSweeps, CheckSplitColumnRefusesUnorderedCategoriesAndContinuousTexts) {
  TreeColumn texts;
  texts.encoded = true;
  texts.ordered = false;
  const TreeColumn numbers = values_column({1.0, 2.0});
  struct Case {
    const TreeColumn* column;
    bool categorical;
    bool continuous;
    bool refused;
  };
  // The unordered texts are refused as soon as either kind of split is asked for and accepted when
  // neither is; the numbers pass for both kinds.
  const Case cases[] = {
      {&texts, true, false, true},    {&texts, false, true, true},    {&texts, false, false, false},
      {&numbers, true, false, false}, {&numbers, false, true, false},
  };
  for (const Case& c : cases) {
    if (c.refused) {
      EXPECT_THROW(check_split_column(*c.column, c.categorical, c.continuous, "a"), common::TypeMismatch);
    } else {
      EXPECT_NO_THROW(check_split_column(*c.column, c.categorical, c.continuous, "a"));
    }
  }
  // EXPECT_THROW looks only at the type, so the message is read in a catch. The first case above
  // already requires this same call to throw, so the catch is reached.
  try {
    check_split_column(texts, true, false, "city");
  } catch (const common::TypeMismatch& error) {
    EXPECT_STREQ(error.what(), "the values of column city do not compare with each other");
  }
}

TEST(ColumnSweeps, ContinuousCandidateLinesDescribeTheGridAndTheValues) {
  ContinuousCandidates candidates;
  candidates.grid.step = 0.25;
  candidates.grid.points = {0.25, 0.5, 0.75};
  candidates.values = {1.0, 2.5};
  EXPECT_EQ(continuous_candidate_lines("age", candidates),
            (std::vector<std::string>{"Quantile Step = 0.25", "Quantiles = [0.25, 0.5, 0.75]",
                                      "age split values =  [1.0, 2.5] , 2"}));
  // The flag and the value counts add one line in third place, between the quantiles and the split
  // values, which makes four lines instead of three.
  candidates.median_at_maximum = true;
  candidates.value_counts = {{1.0, 3}, {2.5, 1}};
  const std::vector<std::string> lines = continuous_candidate_lines("age", candidates);
  ASSERT_EQ(lines.size(), 4U);
  EXPECT_EQ(lines[2], "Split Issues on age = {1.0: 3, 2.5: 1}");
}

TEST(ColumnSweeps, ForEachColumnRunsEveryColumnOnceOnSmallAndLargeNodes) {
  for (std::int64_t samples : {std::int64_t{10}, kParallelSweepRows}) {
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
      // The counters are atomic because the callback may run on several threads at once. They
      // start at zero, so a skipped column would show 0 and a repeated one 2 or more.
      std::vector<std::atomic<int>> runs(count);
      for_each_column(count, samples, [&](std::size_t k) { ++runs[k]; });
      for (const std::atomic<int>& run : runs) EXPECT_EQ(run.load(), 1);
    }
  }
}

// The planned sweep of a node's columns gives each column what sweeping it alone gives,
// on nodes small enough to run inline and large enough to run in parallel.
TEST(ColumnSweeps, SweepPlannedScoresEachColumnAsItsOwnSweep) {
  for (std::size_t rows : {std::size_t{300}, std::size_t{kParallelSweepRows + 500}}) {
    // Seeding with the row count makes the data the same on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(static_cast<unsigned>(rows));
    std::vector<std::uint8_t> hits(rows);
    for (auto& hit : hits) hit = static_cast<std::uint8_t>(rng() % 2);
    std::vector<TreeColumn> columns;
    for (int c = 0; c < 4; ++c) {
      std::vector<double> values(rows);
      // About one value in eleven is missing. The others are whole numbers below 5 + 20 * c, so
      // column 0 has at most 5 distinct values and column 3 at most 65, which gives many ties as
      // well as longer candidate lists.
      for (double& value : values) value = rng() % 11 == 0 ? kNaN : static_cast<double>(rng() % (5 + 20 * c));
      columns.push_back(values_column(std::move(values)));
    }
    std::vector<std::int64_t> positions;
    // About one row in five is left out, so the node is a true subset and a sweep that read rows
    // outside it could give other scores.
    for (std::size_t r = 0; r < rows; ++r) {
      if (rng() % 5 != 0) positions.push_back(static_cast<std::int64_t>(r));
    }
    const RowMask node = RowMask::from_positions(static_cast<std::int64_t>(rows), positions);
    const AccuracySweeper sweeper(hits, 5, true);
    std::vector<PlannedSweep> plan(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) {
      plan[c].column = c;
      // Odd columns are categorical and column 2 is not searched, which leaves column 0 as the
      // continuous sweep and columns 1 and 3 as the categorical ones.
      plan[c].categorical = c % 2 == 1;
      plan[c].searched = c != 2;
      // The plan keeps pointers into columns, so that vector must not grow from here on: a
      // reallocation would leave them dangling.
      plan[c].x_column = &columns[c];
      plan[c].y_column = &columns[c];
    }
    sweep_planned(sweeper, node, node, false, 5, node.count(), plan);
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (!plan[c].searched) {
        EXPECT_TRUE(plan[c].swept.scores.empty());
        continue;
      }
      // The reference must get the same node on both sides, the same flags and the same minimum of
      // 5 as the planned call, or the two results would not be comparable.
      const ColumnSweep alone =
          sweep_column(sweeper, SweepNode{node, node, false}, columns[c], columns[c], plan[c].categorical, 5);
      EXPECT_EQ(plan[c].swept.keys, alone.keys);
      EXPECT_EQ(plan[c].swept.continuous.values, alone.continuous.values);
      ASSERT_EQ(plan[c].swept.scores.size(), alone.scores.size());
      // Without this, two empty score lists would agree and the loop below would compare nothing.
      EXPECT_FALSE(alone.scores.empty());
      for (std::size_t k = 0; k < alone.scores.size(); ++k) {
        EXPECT_EQ(plan[c].swept.scores[k].has_value(), alone.scores[k].has_value());
        // NaN is not equal to itself, so where the reference score is NaN only the presence of a
        // score is compared.
        if (alone.scores[k] && !std::isnan(*alone.scores[k])) {
          EXPECT_EQ(*plan[c].swept.scores[k], *alone.scores[k]);
        }
      }
    }
  }
}

}  // namespace
}  // namespace pellar::core::algorithms::trees
