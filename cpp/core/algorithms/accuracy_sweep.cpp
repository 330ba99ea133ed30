#include "core/algorithms/accuracy_sweep.hpp"

namespace pellar::core::algorithms {

namespace {

// Continuous candidates: the left counts grow with the split value; the right side is the
// other present rows.
class AccuracyContinuous : public ContinuousSweep {
 public:
  AccuracyContinuous(const AccuracySweeper& sweeper, const SortedSide& x)
      : sweeper_(sweeper), x_(x), total_(sweeper.count(x.rows)) {}

  std::optional<double> score(double split_value, std::size_t x_left, std::size_t y_left) override {
    return sides(split_value, x_left, y_left).split;
  }

  SplitSides sides(double, std::size_t x_left, std::size_t) override {
    for (; done_ < x_left; ++done_) {
      left_.rows += 1;
      left_.hits += sweeper_.hit(x_.rows[done_]);
    }
    return sweeper_.sides(left_, {total_.rows - left_.rows, total_.hits - left_.hits});
  }

 private:
  const AccuracySweeper& sweeper_;
  const SortedSide& x_;
  HitCounts total_;
  HitCounts left_;
  std::size_t done_ = 0;
};

// Categorical candidates: one category's rows against every other row of the node.
class AccuracyCategorical : public CategoricalSweep {
 public:
  AccuracyCategorical(const AccuracySweeper& sweeper, const GroupedSide& x) : sweeper_(sweeper), x_(x) {
    total_ = sweeper.count(x.rows);
    const HitCounts missing = sweeper.count(x.missing);
    total_.rows += missing.rows;
    total_.hits += missing.hits;
  }

  std::optional<double> score(std::size_t x_group, std::optional<std::size_t>) override {
    const HitCounts left = sweeper_.count(x_.group(x_group));
    return sweeper_.sides(left, {total_.rows - left.rows, total_.hits - left.hits}).split;
  }

 private:
  const AccuracySweeper& sweeper_;
  const GroupedSide& x_;
  HitCounts total_;
};

}  // namespace

std::unique_ptr<ContinuousSweep> AccuracySweeper::continuous_sweep(const SweepNode&, const SortedSide& x,
                                                                   const SortedSide&) const {
  return std::make_unique<AccuracyContinuous>(*this, x);
}

std::unique_ptr<CategoricalSweep> AccuracySweeper::categorical_sweep(const SweepNode&, const GroupedSide& x,
                                                                     const GroupedSide&) const {
  return std::make_unique<AccuracyCategorical>(*this, x);
}

HitCounts AccuracySweeper::count(std::span<const std::int64_t> rows) const {
  HitCounts counts;
  for (std::int64_t row : rows) {
    ++counts.rows;
    counts.hits += hits_[static_cast<std::size_t>(row)];
  }
  return counts;
}

HitCounts AccuracySweeper::count_flags(std::span<const std::uint8_t> mask) const {
  HitCounts counts;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == 0) continue;
    ++counts.rows;
    counts.hits += hits_[i];
  }
  return counts;
}

SplitSides AccuracySweeper::sides(HitCounts left, HitCounts right) const {
  SplitSides out;
  out.left_rows = left.rows;
  out.right_rows = right.rows;
  if (left.rows < 2 || right.rows < 2) return out;
  const bool left_ok = left.rows >= min_samples_;
  const bool right_ok = right.rows >= min_samples_;
  out.left_scored = left_ok || !right_ok;
  out.right_scored = right_ok || !left_ok;
  if (out.left_scored) out.left = static_cast<double>(left.hits) / static_cast<double>(left.rows);
  if (out.right_scored) out.right = static_cast<double>(right.hits) / static_cast<double>(right.rows);
  out.split = better_side_score(out, maximize_);
  return out;
}

}  // namespace pellar::core::algorithms
