#pragma once

#include <optional>

#include "core/algorithms/py/pellar_base_decision_tree.hpp"
#include "core/algorithms/rate_gap_sweep.hpp"

namespace pellar::core::algorithms::py {

// A small native concrete tree, for checking the native sweep against the generic search
// and for measuring the two. Without disjoint masks its node score is the share of rows
// whose target (the y column named by the "target" setting, else y's first column) is
// set (non-zero), and a split scores the gap between the two sides' shares. With disjoint
// masks the node score is the gap between the node's share of x rows and of y rows, and a
// split scores that gap on its left side. Everything is counted, so the sweep and the
// hook agree bit for bit.
class RateGapDecisionTree : public PellarBaseDecisionTree {
 public:
  RateGapDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples, std::int64_t max_depth,
                      PellarSettings settings);

  PELLAR_CONCRETE_TREE_OPERATIONS;
  const SplitSweeper* split_sweeper() const override { return &*sweeper_; }

 private:
  std::optional<RateGapSweeper> sweeper_;
};

}  // namespace pellar::core::algorithms::py
