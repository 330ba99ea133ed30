#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "core/algorithms/split_sweep.hpp"
#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms::checks {

// What the sweeps' tests check the same way: every candidate the engine's search scores
// with a sweeper holds the score counted from scratch for its split value.

/// Sweeps the node's split column (`x_split` and `y_split` over both frames) with `sweeper`
/// and compares each candidate with `direct(categorical, value)`; a continuous column must
/// give at least one score, a categorical one `groups` candidates.
template <class Direct>
void expect_swept_as_direct(const SplitSweeper& sweeper, const SweepNode& node, const TreeColumn& x_split,
                            const TreeColumn& y_split, bool categorical, std::int64_t min_samples, std::size_t groups,
                            Direct direct) {
  const ColumnSweep swept = sweep_column(sweeper, node, x_split, y_split, categorical, min_samples);
  if (categorical) {
    ASSERT_EQ(swept.scores.size(), groups);
  } else {
    ASSERT_FALSE(swept.scores.empty());
  }
  std::size_t scored = 0;
  for (std::size_t k = 0; k < swept.scores.size(); ++k) {
    const double value = categorical ? swept.keys[k] : swept.continuous.values[k];
    const std::optional<double> counted = direct(categorical, value);
    ASSERT_EQ(swept.scores[k].has_value(), counted.has_value()) << k;
    if (counted) {
      EXPECT_EQ(*swept.scores[k], *counted) << k;
      ++scored;
    }
  }
  if (!categorical) {
    EXPECT_GT(scored, 0U);
  }
}

}  // namespace pellar::core::algorithms::checks
