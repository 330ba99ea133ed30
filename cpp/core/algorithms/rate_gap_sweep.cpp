/*
 * Scores candidate splits by the absolute difference of two shares. The sweeper chooses by the
 * node: with disjoint masks it builds a sweep that compares group sizes of both frames through
 * `share_gap`; otherwise a counted sweep over the x side uses `SetCounter`, whose `sides` calls
 * `rate_gap`. Both formulas answer nothing when a denominator is zero, so an empty side yields no
 * score rather than NaN.
 */
#include "core/algorithms/rate_gap_sweep.hpp"

namespace pellar::core::algorithms {

namespace {

// Disjoint masks: the left side's share of the rows the split divides (the node's rows holding a
// value) among the x rows, against its share among the y rows.
class ShareGapContinuous : public ContinuousSweep {
 public:
  ShareGapContinuous(const SortedSide& x, const SortedSide& y)
      : x_rows_(static_cast<std::int64_t>(x.rows.size())), y_rows_(static_cast<std::int64_t>(y.rows.size())) {}
  // The first argument is unused, since the sizes of the two left sides settle the score: 3 of 10
  // x rows against 1 of 5 y rows gives |0.3 - 0.2| = 0.1.
  std::optional<double> score(double, std::size_t x_left, std::size_t y_left) override {
    return share_gap(static_cast<std::int64_t>(x_left), x_rows_, static_cast<std::int64_t>(y_left), y_rows_);
  }

 private:
  std::int64_t x_rows_;
  std::int64_t y_rows_;
};

class ShareGapCategorical : public CategoricalSweep {
 public:
  ShareGapCategorical(const GroupedSide& x, const GroupedSide& y)
      : x_(x),
        y_(y),
        x_rows_(static_cast<std::int64_t>(x.rows.size())),
        y_rows_(static_cast<std::int64_t>(y.rows.size())) {}
  std::optional<double> score(std::size_t x_group, std::optional<std::size_t> y_group) override {
    const auto x_part = static_cast<std::int64_t>(x_.group(x_group).size());
    // A category with no y group counts as zero y rows, not as a missing score: 4 of 10 x rows
    // then score 0.4, provided y has rows at all.
    const std::int64_t y_part = y_group ? static_cast<std::int64_t>(y_.group(*y_group).size()) : 0;
    return share_gap(x_part, x_rows_, y_part, y_rows_);
  }

 private:
  // Held by reference because `score` reads the group sizes at each call, so both sides must
  // outlive the sweep. The row totals below are copied once.
  const GroupedSide& x_;
  const GroupedSide& y_;
  std::int64_t x_rows_;
  std::int64_t y_rows_;
};

}  // namespace

std::optional<double> rate_gap(const SetCounts& left, const SetCounts& right) {
  if (left.rows == 0 || right.rows == 0) return std::nullopt;
  return std::fabs(static_cast<double>(left.marked) / static_cast<double>(left.rows) -
                   static_cast<double>(right.marked) / static_cast<double>(right.rows));
}

std::optional<double> share_gap(std::int64_t x_part, std::int64_t x_rows, std::int64_t y_part, std::int64_t y_rows) {
  if (x_rows == 0 || y_rows == 0) return std::nullopt;
  return std::fabs(static_cast<double>(x_part) / static_cast<double>(x_rows) -
                   static_cast<double>(y_part) / static_cast<double>(y_rows));
}

std::unique_ptr<ContinuousSweep> RateGapSweeper::continuous_sweep(const SweepNode& node, const SortedSide& x,
                                                                  const SortedSide& y) const {
  if (node.disjoint) return std::make_unique<ShareGapContinuous>(x, y);
  return std::make_unique<CountedContinuousSweep<SetCounter>>(counter_, x);
}

std::unique_ptr<CategoricalSweep> RateGapSweeper::categorical_sweep(const SweepNode& node, const GroupedSide& x,
                                                                    const GroupedSide& y) const {
  if (node.disjoint) return std::make_unique<ShareGapCategorical>(x, y);
  return std::make_unique<CountedCategoricalSweep<SetCounter>>(counter_, x);
}

}  // namespace pellar::core::algorithms
