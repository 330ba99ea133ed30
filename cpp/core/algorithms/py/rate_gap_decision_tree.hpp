#pragma once

#include "core/algorithms/py/pellar_base_decision_tree.hpp"
#include "core/algorithms/split_sweep.hpp"

namespace pellar::core::algorithms::py {

// A small native concrete tree, for checking the native sweep against the generic search
// and for measuring the two. Without disjoint masks its node score is the share of rows
// whose target (the y column named by the "target" setting, else y's first column) is
// set (non-zero), and a split scores the gap between the two sides' shares. With disjoint
// masks the node score is the gap between the node's share of x rows and of y rows, and a
// split scores that gap on its left side. Everything is counted, so the sweep and the
// hook agree bit for bit.
class RateGapDecisionTree : public PellarBaseDecisionTree, public SplitSweeper {
 public:
  RateGapDecisionTree(nb::handle x, nb::handle y, std::int64_t min_samples, std::int64_t max_depth,
                      PellarSettings settings);

  nb::object calculate_score(nb::handle node) override;
  nb::object score_split(nb::handle node, const std::string& split_feature, nb::handle split_function,
                         nb::handle split_value, const std::string& split_symbol) override;
  std::string get_title() override;
  const SplitSweeper* split_sweeper() const override { return this; }

  std::unique_ptr<ContinuousSweep> continuous_sweep(const SweepNode& node, const SortedSide& x,
                                                    const SortedSide& y) const override;
  std::unique_ptr<CategoricalSweep> categorical_sweep(const SweepNode& node, const GroupedSide& x,
                                                      const GroupedSide& y) const override;

  /// Whether the target is set at row `row` of y.
  bool is_set(std::int64_t row) const;
  std::int64_t count_set(std::span<const std::int64_t> rows) const;

 private:
  const TreeColumn* target_ = nullptr;
};

}  // namespace pellar::core::algorithms::py
