#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/algorithms/split_sweep.hpp"

namespace pellar::core::algorithms {

// The split sweeps of a concept-drift tree. Every row has a score-feature class and a
// target class (-1 where either value is missing: the row then counts on no table). A side
// of a candidate keeps a contingency table (target classes x feature classes, every class
// present on both sides) for its base rows and one for its comparison rows; the side score
// is the largest distance, over the feature classes both tables hold, between the target
// distributions within the class (the conditional shares of the tables' columns).

/// The distance between two target distributions of the built-in concept-drift measures.
enum class ConceptDistance { kKlDivergence, kJensenShannon, kEarthMover };

struct ContingencyScoring {
  /// Classes of each base (x) and comparison (y) frame row.
  std::span<const std::int32_t> x_feature;
  std::span<const std::int32_t> x_target;
  std::span<const std::int32_t> y_feature;
  std::span<const std::int32_t> y_target;
  std::size_t features = 0;
  std::size_t targets = 0;
  ConceptDistance distance = ConceptDistance::kKlDivergence;
  std::int64_t min_samples = 2;
  bool maximize = true;
};

/// A node's score from its base rows `x_rows` and comparison rows `y_rows`, as a side of a
/// candidate is scored: nothing with fewer than 2 base rows or no comparison rows counted.
std::optional<double> contingency_node_score(const ContingencyScoring& scoring, std::span<const std::int64_t> x_rows,
                                             std::span<const std::int64_t> y_rows);

std::unique_ptr<ContinuousSweep> contingency_continuous_sweep(const ContingencyScoring& scoring, const SortedSide& x,
                                                              const SortedSide& y);
std::unique_ptr<CategoricalSweep> contingency_categorical_sweep(const ContingencyScoring& scoring, const GroupedSide& x,
                                                                const GroupedSide& y);

}  // namespace pellar::core::algorithms
