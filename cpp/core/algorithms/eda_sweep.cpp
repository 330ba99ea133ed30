#include "core/algorithms/eda_sweep.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/algorithms/ks_sweep.hpp"
#include "core/measures/hellinger.hpp"

namespace pellar::core::algorithms {

double eda_split_score(std::int64_t left_rows, std::int64_t right_rows, double left, double right) {
  if (!eda_sides_scored(left_rows, right_rows)) return 0.0;
  double score = 0.0;
  score = score > left ? score : left;
  score = score > right ? score : right;
  return score;
}

namespace {

// The target values of a node's rows as slots of a count vector: for KS the node's distinct
// ranks (ascending), for Hellinger every category code of the whole target.
class SideSlots {
 public:
  SideSlots(const EdaTarget& target, std::span<const std::int64_t> rows, std::span<const std::int64_t> more)
      : target_(target) {
    if (target.distance == EdaTarget::Distance::kHellinger) {
      slots_ = target.counts.size();
      return;
    }
    ranks_.reserve(rows.size() + more.size());
    for (std::int64_t row : rows) ranks_.push_back(target.rank[static_cast<std::size_t>(row)]);
    for (std::int64_t row : more) ranks_.push_back(target.rank[static_cast<std::size_t>(row)]);
    std::sort(ranks_.begin(), ranks_.end());
    ranks_.erase(std::unique(ranks_.begin(), ranks_.end()), ranks_.end());
    slots_ = ranks_.size();
  }

  std::size_t size() const { return slots_; }

  /// The slot of a frame row's target value.
  std::size_t slot(std::int64_t row) const {
    if (target_.distance == EdaTarget::Distance::kHellinger) {
      return static_cast<std::size_t>(target_.code[static_cast<std::size_t>(row)]);
    }
    const std::int64_t rank = target_.rank[static_cast<std::size_t>(row)];
    return static_cast<std::size_t>(std::lower_bound(ranks_.begin(), ranks_.end(), rank) - ranks_.begin());
  }

  /// The slot of each of `rows`, in order.
  std::vector<std::uint32_t> slots_of(std::span<const std::int64_t> rows) const {
    std::vector<std::uint32_t> out;
    out.reserve(rows.size());
    for (std::int64_t row : rows) out.push_back(static_cast<std::uint32_t>(slot(row)));
    return out;
  }

  /// The distance from the whole target of a side of `k` rows whose counts per slot
  /// `count(slot)` gives.
  template <class Count>
  double distance(std::int64_t k, Count count, std::vector<std::int64_t>& scratch) const {
    if (target_.distance == EdaTarget::Distance::kHellinger) {
      scratch.resize(slots_);
      for (std::size_t s = 0; s < slots_; ++s) scratch[s] = count(s);
      return measures::hellinger_from_counts(target_.counts, target_.rows, scratch, k);
    }
    WholeKsWalk walk(target_.at_or_below, target_.rows, k);
    if (k > 0) {
      for (std::size_t s = 0; s < slots_; ++s) {
        const std::int64_t c = count(s);
        if (c > 0) walk.add(ranks_[s], c);
      }
    }
    return walk.result().statistic;
  }

 private:
  EdaTarget target_;
  std::vector<std::int64_t> ranks_;
  std::size_t slots_ = 0;
};

class EdaContinuousSweep final : public ContinuousSweep {
 public:
  EdaContinuousSweep(const EdaTarget& target, const SortedSide& x)
      : ks_(target.distance == EdaTarget::Distance::kKs),
        slots_(target, x.rows, {}),
        slot_of_(slots_.slots_of(x.rows)),
        total_(slots_.size(), 0) {
    for (std::uint32_t s : slot_of_) ++total_[s];
  }

  // Every cut in ascending order, the left side's counts advanced from cut to cut. A KS cut
  // that cannot beat the best earlier cut of the column is not walked: moving d rows from one
  // side to the other moves each side's distribution function by at most d / (its rows), so
  // each side's statistic by at most that much from the last cut walked. Such a cut answers
  // minus infinity; only the search's choice (the first best cut) and the scores that can
  // take it are exact.
  void plan(std::span<const std::size_t> x_lefts) override {
    scores_.assign(x_lefts.size(), 0.0);
    next_ = 0;
    std::vector<std::int64_t> left(slots_.size(), 0);
    std::vector<std::int64_t> scratch;
    std::size_t done = 0;
    double best = -std::numeric_limits<double>::infinity();
    bool walked = false;  // a cut with both sides scored was walked: the bound's base
    double base_left = 0.0;
    double base_right = 0.0;
    std::size_t base_cut = 0;
    for (std::size_t k = 0; k < x_lefts.size(); ++k) {
      const std::size_t x_left = x_lefts[k];
      const auto left_rows = static_cast<std::int64_t>(x_left);
      const auto right_rows = static_cast<std::int64_t>(slot_of_.size() - x_left);
      if (!eda_sides_scored(left_rows, right_rows)) {
        scores_[k] = 0.0;
        best = std::max(best, 0.0);
        continue;
      }
      if (ks_ && walked && x_left >= base_cut) {
        const auto moved = static_cast<double>(x_left - base_cut);
        const double bound = std::max({0.0, base_left + moved / static_cast<double>(left_rows),
                                       base_right + moved / static_cast<double>(right_rows)});
        if (bound + kBoundMargin < best) {
          scores_[k] = -std::numeric_limits<double>::infinity();
          continue;
        }
      }
      if (x_left < done) {
        std::fill(left.begin(), left.end(), 0);
        done = 0;
      }
      for (; done < x_left; ++done) ++left[slot_of_[done]];
      const double l = slots_.distance(left_rows, [&](std::size_t s) { return left[s]; }, scratch);
      const double r = slots_.distance(right_rows, [&](std::size_t s) { return total_[s] - left[s]; }, scratch);
      scores_[k] = eda_split_score(left_rows, right_rows, l, r);
      if (!std::isnan(scores_[k])) best = std::max(best, scores_[k]);
      walked = !std::isnan(l) && !std::isnan(r);
      base_left = l;
      base_right = r;
      base_cut = x_left;
    }
  }

  std::optional<double> score(double, std::size_t, std::size_t) override { return scores_.at(next_++); }

 private:
  // Far above the rounding of the statistics and of the bound.
  static constexpr double kBoundMargin = 1e-9;

  bool ks_;
  SideSlots slots_;
  std::vector<std::uint32_t> slot_of_;
  std::vector<std::int64_t> total_;
  std::vector<double> scores_;
  std::size_t next_ = 0;
};

class EdaCategoricalSweep final : public CategoricalSweep {
 public:
  EdaCategoricalSweep(const EdaTarget& target, const GroupedSide& x)
      : x_(x),
        slots_(target, x.rows, x.missing),
        slot_of_(slots_.slots_of(x.rows)),
        total_(slots_.size(), 0),
        left_(slots_.size(), 0) {
    for (std::uint32_t s : slot_of_) ++total_[s];
    for (std::int64_t row : x.missing) ++total_[slots_.slot(row)];
    rows_ = static_cast<std::int64_t>(x.rows.size() + x.missing.size());
  }

  std::optional<double> score(std::size_t x_group, std::optional<std::size_t>) override {
    const std::size_t begin = x_.offsets[x_group];
    const std::size_t end = x_.offsets[x_group + 1];
    const auto left_rows = static_cast<std::int64_t>(end - begin);
    const std::int64_t right_rows = rows_ - left_rows;
    if (!eda_sides_scored(left_rows, right_rows)) return 0.0;
    for (std::size_t i = begin; i < end; ++i) ++left_[slot_of_[i]];
    const double left = slots_.distance(left_rows, [&](std::size_t s) { return left_[s]; }, scratch_);
    const double right = slots_.distance(right_rows, [&](std::size_t s) { return total_[s] - left_[s]; }, scratch_);
    for (std::size_t i = begin; i < end; ++i) left_[slot_of_[i]] = 0;
    return eda_split_score(left_rows, right_rows, left, right);
  }

 private:
  const GroupedSide& x_;
  SideSlots slots_;
  std::vector<std::uint32_t> slot_of_;
  std::vector<std::int64_t> total_;
  std::vector<std::int64_t> left_;
  std::vector<std::int64_t> scratch_;
  std::int64_t rows_ = 0;
};

}  // namespace

std::unique_ptr<ContinuousSweep> EdaSweeper::continuous_sweep(const SweepNode&, const SortedSide& x,
                                                              const SortedSide&) const {
  return std::make_unique<EdaContinuousSweep>(target_, x);
}

std::unique_ptr<CategoricalSweep> EdaSweeper::categorical_sweep(const SweepNode&, const GroupedSide& x,
                                                                const GroupedSide&) const {
  return std::make_unique<EdaCategoricalSweep>(target_, x);
}

}  // namespace pellar::core::algorithms
