#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pellar::core::algorithms {

// The tables the concept-drift tree compares when it scores a node through its values: in
// each sample, the shares of the target's classes among the rows of every class of the
// score feature, and which of those classes a measure can compare.

/// One sample's table: `shares[t * features + f]` is the share of target class t among the
/// rows of feature class f, NaN where class f has no row.
struct ConceptTable {
  std::size_t targets = 0;
  std::size_t features = 0;
  std::vector<double> shares;

  /// The shares of feature class `f`, one per target class.
  std::vector<double> column(std::size_t f) const;
  /// Whether every share of feature class `f` is known (none is NaN).
  bool known(std::size_t f) const;
};

/// The table of one sample from each row's target class and feature class (both in range).
ConceptTable concept_table(std::span<const std::int64_t> target_ids, std::span<const std::int64_t> feature_ids,
                           std::size_t targets, std::size_t features);

}  // namespace pellar::core::algorithms
