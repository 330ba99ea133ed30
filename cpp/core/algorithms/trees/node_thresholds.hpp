#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms::trees {

// The thresholds a dataset tree tries on a continuous feature of a node, as the library's
// datasets answer `all_identical` and `quantiles`: the quantiles of the node's present
// values at the tree's fractions, distinct and ascending.

struct NodeThresholds {
  /// False when the node holds no present value, or one distinct value and no missing one.
  bool splits = false;
  std::vector<double> thresholds;
};

/// The thresholds of the node's values `node_values` (NaN for a missing one) at `fractions`.
NodeThresholds node_thresholds(std::span<const double> node_values, std::span<const double> fractions);

/// The values of `rows` (positions in `values`).
std::vector<double> values_at(RowValues values, std::span<const std::int64_t> rows);

}  // namespace pellar::core::algorithms::trees
