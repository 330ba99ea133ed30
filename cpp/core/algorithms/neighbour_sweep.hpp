#pragma once

#include <cstdint>
#include <memory>

#include "core/algorithms/split_sweep.hpp"
#include "core/metrics/neighbour_sides.hpp"

namespace pellar::core::algorithms {

// The sweeps of a metric tree that scores each side by its neighbourhood consistency. A
// side's value depends on all of its rows at once (they are prepared, scaled and searched
// together), so nothing carries over from one candidate to the next: a sweep is told every
// candidate of its column first and scores all of their sides at once, on worker threads.
// A side under `min_samples` rows beside one that reaches it is not scored (the split takes
// the other side alone), nor the sides of a candidate with a side of under 2 rows.
//
// The sides are those of the tree's generic split: a continuous candidate's left side holds
// the present values <= the cut and its right side the present values above it (a row
// whose value is missing is on neither side); a categorical candidate's left side holds one
// category and its right side the rows of the node's other categories (a missing value is on
// neither side).

struct NeighbourScoring {
  const metrics::SideConsistency* sides = nullptr;
  std::int64_t min_samples = 0;
  bool maximize = false;
};

std::unique_ptr<ContinuousSweep> neighbour_continuous_sweep(const NeighbourScoring& scoring, const SortedSide& x);
std::unique_ptr<CategoricalSweep> neighbour_categorical_sweep(const NeighbourScoring& scoring, const GroupedSide& x);

}  // namespace pellar::core::algorithms
