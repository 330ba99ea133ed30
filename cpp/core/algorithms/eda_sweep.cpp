#include "core/algorithms/eda_sweep.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "core/algorithms/ks_sweep.hpp"
#include "core/measures/hellinger.hpp"

namespace pellar::core::algorithms {

double eda_side_weight(std::int64_t rows, std::int64_t whole_rows, std::int64_t min_samples) {
  if (rows < std::max<std::int64_t>(min_samples, 2) || whole_rows <= 0) return 0.0;
  const auto n = static_cast<double>(rows);
  const auto m = static_cast<double>(whole_rows);
  return std::sqrt(n * m / (n + m));
}

double eda_split_score(std::int64_t left_rows, std::int64_t right_rows, double left, double right,
                       std::int64_t min_samples, std::int64_t whole_rows) {
  if (!eda_sides_scored(left_rows, right_rows)) return 0.0;
  double score = 0.0;
  // A side too small to be a segment counts for nothing, whatever its distance.
  const double left_weight = eda_side_weight(left_rows, whole_rows, min_samples);
  const double right_weight = eda_side_weight(right_rows, whole_rows, min_samples);
  if (left_weight > 0.0) {
    const double weighted = left * left_weight;
    score = score > weighted ? score : weighted;
  }
  if (right_weight > 0.0) {
    const double weighted = right * right_weight;
    score = score > weighted ? score : weighted;
  }
  return score;
}

namespace {

// The KS slots of a node: its distinct target ranks (ascending), and for a large node the
// slot of each of the whole's ranks that the node holds (the entries of other ranks are left
// unset). A small node finds a rank's slot among its own ranks: what a search holds grows
// with the node's rows, never with the table's, since several searches run at once.
struct KsNodeSlots {
  std::vector<std::int64_t> ranks;
  std::unique_ptr<std::uint32_t[]> slot_of_rank;

  std::uint32_t slot(std::int64_t rank) const {
    if (slot_of_rank) return slot_of_rank[static_cast<std::size_t>(rank)];
    return static_cast<std::uint32_t>(std::lower_bound(ranks.begin(), ranks.end(), rank) - ranks.begin());
  }
};

KsNodeSlots ks_node_slots(const EdaTarget& target, const RowMask& node) {
  KsNodeSlots out;
  const std::span<const std::int64_t> rows = node.positions();
  auto rank_of = [&](std::int64_t row) { return target.rank[static_cast<std::size_t>(row)]; };
  const std::size_t distinct = target.at_or_below.size();
  if (rows.size() * 8 >= distinct) {
    // A large node: its ranks marked over all the whole's ranks and numbered in order.
    out.slot_of_rank.reset(new std::uint32_t[distinct]());
    std::uint32_t* slot = out.slot_of_rank.get();
    for (const std::int64_t row : rows) slot[static_cast<std::size_t>(rank_of(row))] = 1;
    for (std::size_t r = 0; r < distinct; ++r) {
      if (slot[r] == 0) continue;
      slot[r] = static_cast<std::uint32_t>(out.ranks.size());
      out.ranks.push_back(static_cast<std::int64_t>(r));
    }
    return out;
  }
  out.ranks.reserve(rows.size());
  for (const std::int64_t row : rows) out.ranks.push_back(rank_of(row));
  std::sort(out.ranks.begin(), out.ranks.end());
  out.ranks.erase(std::unique(out.ranks.begin(), out.ranks.end()), out.ranks.end());
  return out;
}

// The target values of a node's rows as slots of a count vector: for KS the node's distinct
// ranks (ascending), for Hellinger every category code of the whole target.
class SideSlots {
 public:
  SideSlots(const EdaTarget& target, const SweepNode& node) : target_(target) {
    if (target.distance == EdaTarget::Distance::kHellinger) {
      slots_ = target.counts.size();
      return;
    }
    auto make = [&] { return ks_node_slots(target, node.x_rows); };
    if (node.memo != nullptr) {
      ks_ = &node.memo->get<KsNodeSlots>(make);
    } else {
      own_ = std::make_unique<KsNodeSlots>(make());
      ks_ = own_.get();
    }
    slots_ = ks_->ranks.size();
  }

  std::size_t size() const { return slots_; }

  /// The slot of a node row's target value.
  std::size_t slot(std::int64_t row) const {
    if (target_.distance == EdaTarget::Distance::kHellinger) {
      return static_cast<std::size_t>(target_.code[static_cast<std::size_t>(row)]);
    }
    return ks_->slot(target_.rank[static_cast<std::size_t>(row)]);
  }

  /// The slot of each of `rows`, in order.
  std::vector<std::uint32_t> slots_of(std::span<const std::int64_t> rows) const {
    std::vector<std::uint32_t> out;
    out.reserve(rows.size());
    for (std::int64_t row : rows) out.push_back(static_cast<std::uint32_t>(slot(row)));
    return out;
  }

  /// The distances from the whole target of a candidate's two sides, of `left_rows` and
  /// `right_rows` rows: the left side's counts per slot in `left`, the node's in `total`
  /// (the right side's are the difference). Both sides are walked in one pass over the slots.
  std::pair<double, double> distances(std::int64_t left_rows, std::int64_t right_rows,
                                      std::span<const std::int64_t> left, std::span<const std::int64_t> total,
                                      std::vector<std::int64_t>& scratch) const {
    if (target_.distance == EdaTarget::Distance::kHellinger) {
      const double l = measures::hellinger_from_counts(target_.counts, target_.rows, left, left_rows);
      scratch.resize(slots_);
      for (std::size_t s = 0; s < slots_; ++s) scratch[s] = total[s] - left[s];
      return {l, measures::hellinger_from_counts(target_.counts, target_.rows, scratch, right_rows)};
    }
    WholeKsWalk l(target_.at_or_below, target_.rows, left_rows, target_.whole_cdf);
    WholeKsWalk r(target_.at_or_below, target_.rows, right_rows, target_.whole_cdf);
    // Every slot is told to both walks, an empty one too (it only visits two more ranks of
    // the whole, which leaves both extremes as they are), run by run where a run can hold
    // the statistic.
    const std::vector<std::int64_t>& ranks = ks_->ranks;
    auto rank_of = [&](std::size_t s) { return ranks[s]; };
    const double l_statistic = l.statistic_of_slots(slots_, rank_of, [&](std::size_t s) { return left[s]; });
    const double r_statistic = r.statistic_of_slots(slots_, rank_of, [&](std::size_t s) { return total[s] - left[s]; });
    return {l_statistic, r_statistic};
  }

 private:
  EdaTarget target_;
  const KsNodeSlots* ks_ = nullptr;
  std::unique_ptr<KsNodeSlots> own_;
  std::size_t slots_ = 0;
};

class EdaContinuousSweep final : public ContinuousSweep {
 public:
  EdaContinuousSweep(const EdaTarget& target, std::int64_t min_samples, const SweepNode& node, const SortedSide& x)
      : ks_(target.distance == EdaTarget::Distance::kKs),
        min_samples_(min_samples),
        whole_rows_(target.rows),
        slots_(target, node),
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
        const double bound = std::max({0.0,
                                       (base_left + moved / static_cast<double>(left_rows)) *
                                           eda_side_weight(left_rows, whole_rows_, min_samples_),
                                       (base_right + moved / static_cast<double>(right_rows)) *
                                           eda_side_weight(right_rows, whole_rows_, min_samples_)});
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
      const auto [l, r] = slots_.distances(left_rows, right_rows, left, total_, scratch);
      scores_[k] = eda_split_score(left_rows, right_rows, l, r, min_samples_, whole_rows_);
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
  std::int64_t min_samples_;
  std::int64_t whole_rows_;
  SideSlots slots_;
  std::vector<std::uint32_t> slot_of_;
  std::vector<std::int64_t> total_;
  std::vector<double> scores_;
  std::size_t next_ = 0;
};

class EdaCategoricalSweep final : public CategoricalSweep {
 public:
  EdaCategoricalSweep(const EdaTarget& target, std::int64_t min_samples, const SweepNode& node, const GroupedSide& x)
      : x_(x),
        min_samples_(min_samples),
        whole_rows_(target.rows),
        slots_(target, node),
        slot_of_(slots_.slots_of(x.rows)),
        total_(slots_.size(), 0),
        left_(slots_.size(), 0) {
    // A row missing the value is on neither side: "!=" does not hold for it.
    for (std::uint32_t s : slot_of_) ++total_[s];
    rows_ = static_cast<std::int64_t>(x.rows.size());
  }

  std::optional<double> score(std::size_t x_group, std::optional<std::size_t>) override {
    const std::size_t begin = x_.offsets[x_group];
    const std::size_t end = x_.offsets[x_group + 1];
    const auto left_rows = static_cast<std::int64_t>(end - begin);
    const std::int64_t right_rows = rows_ - left_rows;
    if (!eda_sides_scored(left_rows, right_rows)) return 0.0;
    for (std::size_t i = begin; i < end; ++i) ++left_[slot_of_[i]];
    const auto [left, right] = slots_.distances(left_rows, right_rows, left_, total_, scratch_);
    for (std::size_t i = begin; i < end; ++i) left_[slot_of_[i]] = 0;
    return eda_split_score(left_rows, right_rows, left, right, min_samples_, whole_rows_);
  }

 private:
  const GroupedSide& x_;
  std::int64_t min_samples_;
  std::int64_t whole_rows_;
  SideSlots slots_;
  std::vector<std::uint32_t> slot_of_;
  std::vector<std::int64_t> total_;
  std::vector<std::int64_t> left_;
  std::vector<std::int64_t> scratch_;
  std::int64_t rows_ = 0;
};

}  // namespace

std::vector<double> eda_whole_cdf(std::span<const std::int64_t> at_or_below, std::int64_t rows) {
  std::vector<double> out;
  out.reserve(at_or_below.size());
  for (const std::int64_t c : at_or_below) out.push_back(static_cast<double>(c) / static_cast<double>(rows));
  return out;
}

std::unique_ptr<ContinuousSweep> EdaSweeper::continuous_sweep(const SweepNode& node, const SortedSide& x,
                                                              const SortedSide&) const {
  return std::make_unique<EdaContinuousSweep>(target_, min_samples_, node, x);
}

std::unique_ptr<CategoricalSweep> EdaSweeper::categorical_sweep(const SweepNode& node, const GroupedSide& x,
                                                                const GroupedSide&) const {
  return std::make_unique<EdaCategoricalSweep>(target_, min_samples_, node, x);
}

}  // namespace pellar::core::algorithms
