#include "core/algorithms/bucket_drift_sweep.hpp"

#include <cmath>

#include "core/algorithms/drift_bins.hpp"
#include "core/algorithms/side_scores.hpp"
#include "core/algorithms/trees/category_ids.hpp"
#include "core/calculation_handlers/histogram.hpp"

namespace pellar::core::algorithms {

std::size_t BucketCodes::width() const { return bins + static_cast<std::size_t>(BucketSlot::kCount); }

namespace {

using Counts = std::vector<std::int64_t>;

std::int64_t slot_count(std::span<const std::int64_t> counts, std::size_t bins, BucketSlot slot) {
  return counts[bins + static_cast<std::size_t>(slot)];
}

// The drift of one side's comparison rows against its base rows (their present counts given):
// the buckets, the infinities beyond the edges joining the outer ones where no finite value of
// the side lies beyond them there.
std::optional<double> side_drift(const BucketCodes& codes, std::span<const std::int64_t> comparison,
                                 std::int64_t comparison_present, std::span<const std::int64_t> base,
                                 std::int64_t base_present) {
  const std::size_t bins = codes.bins;
  auto both = [&](BucketSlot slot) { return slot_count(comparison, bins, slot) + slot_count(base, bins, slot); };
  const calculation_handlers::OuterInfinities outer =
      calculation_handlers::outer_infinities(calculation_handlers::FiniteBeyond{
          .below = both(BucketSlot::kBelowFinite) > 0, .above = both(BucketSlot::kAboveFinite) > 0});
  const bool below = outer.below && both(BucketSlot::kBelowInfinite) > 0;
  const bool above = outer.above && both(BucketSlot::kAboveInfinite) > 0;
  if (!below && !above) {
    return binned_drift(comparison.first(bins), comparison_present, base.first(bins), base_present, codes.kernel);
  }
  Counts comparison_bins(comparison.begin(), comparison.begin() + static_cast<std::ptrdiff_t>(bins));
  Counts base_bins(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(bins));
  if (below) {
    comparison_bins.front() += slot_count(comparison, bins, BucketSlot::kBelowInfinite);
    base_bins.front() += slot_count(base, bins, BucketSlot::kBelowInfinite);
  }
  if (above) {
    comparison_bins.back() += slot_count(comparison, bins, BucketSlot::kAboveInfinite);
    base_bins.back() += slot_count(base, bins, BucketSlot::kAboveInfinite);
  }
  return binned_drift(comparison_bins, comparison_present, base_bins, base_present, codes.kernel);
}

void add_buckets(std::span<const std::int64_t> rows, std::span<const std::int32_t> buckets, Counts& counts) {
  for (std::int64_t row : rows) {
    const std::int32_t bucket = buckets[static_cast<std::size_t>(row)];
    if (bucket >= 0) ++counts[static_cast<std::size_t>(bucket)];
  }
}

// `total` less `part`, written into `rest` (kept between candidates, so no allocation).
const Counts& minus_into(const Counts& total, const Counts& part, Counts& rest) {
  rest.resize(total.size());
  for (std::size_t i = 0; i < total.size(); ++i) rest[i] = total[i] - part[i];
  return rest;
}

// The bucket counts of all of a node's base and comparison rows, which every column's sweep
// starts from.
struct NodeBuckets {
  Counts x;
  Counts y;
};

// The bucket counts of a node's rows whose split value is present (`x.missing` and
// `y.missing` are the others): the node's counts less those of the missing rows when the
// search keeps a memo, else counted.
void present_buckets(const BucketCodes& codes, const SweepNode& node, const SortedSide& x, const SortedSide& y,
                     Counts& x_total, Counts& y_total) {
  if (node.memo == nullptr) {
    add_buckets(x.rows, codes.base, x_total);
    add_buckets(y.rows, codes.comparison, y_total);
    return;
  }
  const NodeBuckets& all = node.memo->get<NodeBuckets>([&] {
    NodeBuckets made{Counts(codes.width(), 0), Counts(codes.width(), 0)};
    add_buckets(node.x_rows.positions(), codes.base, made.x);
    add_buckets(node.y_rows.positions(), codes.comparison, made.y);
    return made;
  });
  x_total = all.x;
  y_total = all.y;
  Counts x_missing(x_total.size(), 0);
  Counts y_missing(y_total.size(), 0);
  add_buckets(x.missing, codes.base, x_missing);
  add_buckets(y.missing, codes.comparison, y_missing);
  for (std::size_t b = 0; b < x_total.size(); ++b) x_total[b] -= x_missing[b];
  for (std::size_t b = 0; b < y_total.size(); ++b) y_total[b] -= y_missing[b];
}

// The running counts of a continuous sweep: the left side's buckets grow with the cut, the
// right side is the other present rows, as the engine's "> value" child holds them.
struct RunningSides {
  RunningSides(const BucketDriftSweeper& sweeper, std::size_t x_present, std::size_t y_present)
      : sweeper(sweeper),
        x_present(x_present),
        y_present(y_present),
        x_left(sweeper.codes().width(), 0),
        y_left(sweeper.codes().width(), 0),
        x_total(sweeper.codes().width(), 0),
        y_total(sweeper.codes().width(), 0) {}

  // The split score once `x_left` and `y_left` hold the rows left of the cut.
  std::optional<double> score(std::size_t x_cut, std::size_t y_cut) {
    const auto num_lhs = static_cast<std::int64_t>(x_cut);
    const auto num_rhs = static_cast<std::int64_t>(x_present - x_cut);
    if (num_lhs < 2 || num_rhs < 2) return std::nullopt;
    const auto y_lhs = static_cast<std::int64_t>(y_cut);
    const auto y_rhs = static_cast<std::int64_t>(y_present - y_cut);
    const std::optional<double> left = sweeper.side_score(y_left, y_lhs, x_left, num_lhs);
    const std::optional<double> right =
        sweeper.side_score(minus_into(y_total, y_left, y_right), y_rhs, minus_into(x_total, x_left, x_right), num_rhs);
    return sweeper.combined(left, right, num_lhs, num_rhs);
  }

  const BucketDriftSweeper& sweeper;
  std::size_t x_present, y_present;
  Counts x_left, y_left, x_total, y_total, x_right, y_right;
};

// Continuous candidates over laid-out sides: the rows left of each cut join the left side.
class LaidOutSweep : public ContinuousSweep {
 public:
  LaidOutSweep(const BucketDriftSweeper& sweeper, const SweepNode& node, const SortedSide& x, const SortedSide& y)
      : codes_(sweeper.codes()), x_(x), y_(y), sides_(sweeper, x.rows.size(), y.rows.size()) {
    present_buckets(codes_, node, x_, y_, sides_.x_total, sides_.y_total);
  }
  std::optional<double> score(double, std::size_t x_left, std::size_t y_left) override {
    add_buckets(std::span<const std::int64_t>(x_.rows).subspan(x_done_, x_left - x_done_), codes_.base, sides_.x_left);
    add_buckets(std::span<const std::int64_t>(y_.rows).subspan(y_done_, y_left - y_done_), codes_.comparison,
                sides_.y_left);
    x_done_ = x_left;
    y_done_ = y_left;
    return sides_.score(x_left, y_left);
  }

 private:
  const BucketCodes& codes_;
  const SortedSide& x_;
  const SortedSide& y_;
  RunningSides sides_;
  std::size_t x_done_ = 0;
  std::size_t y_done_ = 0;
};

// Continuous candidates from the bucket counts of each slot between the cuts: the left side
// of the k-th cut is slots 0..k. The counts are those the sweep over laid-out sides adds
// up, so every score is the same.
class SlotSweep : public ContinuousSweep {
 public:
  SlotSweep(const BucketDriftSweeper& sweeper, const RankedSlots& x, const RankedSlots& y)
      : width_(sweeper.codes().width()),
        x_slots_(counts_by_slot(x, sweeper.codes().base)),
        y_slots_(counts_by_slot(y, sweeper.codes().comparison)),
        sides_(sweeper, x.present, y.present) {
    for (std::size_t slot = 0; slot < x.slots; ++slot) {
      for (std::size_t b = 0; b < width_; ++b) {
        sides_.x_total[b] += x_slots_[slot * width_ + b];
        sides_.y_total[b] += y_slots_[slot * width_ + b];
      }
    }
  }
  std::optional<double> score(double, std::size_t x_left, std::size_t y_left) override {
    // The cuts come in order, each once: this one's slot joins the left side.
    for (std::size_t b = 0; b < width_; ++b) {
      sides_.x_left[b] += x_slots_[next_slot_ * width_ + b];
      sides_.y_left[b] += y_slots_[next_slot_ * width_ + b];
    }
    ++next_slot_;
    return sides_.score(x_left, y_left);
  }

 private:
  // Slot by bucket: the rows of each slot per bucket of the score feature (and per slot
  // after the buckets: missing scores, values beyond the edges).
  Counts counts_by_slot(const RankedSlots& side, std::span<const std::int32_t> buckets) const {
    Counts counts(side.slots * width_, 0);
    for (std::int64_t row : side.positions) {
      const std::int32_t rank = side.ranks[static_cast<std::size_t>(row)];
      const std::int32_t bucket = buckets[static_cast<std::size_t>(row)];
      if (rank < 0 || bucket < 0) continue;
      ++counts[side.slot_of_rank[static_cast<std::size_t>(rank)] * width_ + static_cast<std::size_t>(bucket)];
    }
    return counts;
  }

  std::size_t width_;
  Counts x_slots_, y_slots_;
  RunningSides sides_;
  std::size_t next_slot_ = 0;
};

// Categorical candidates: one category against the rows of every other category.
class CategorySweep : public CategoricalSweep {
 public:
  CategorySweep(const BucketDriftSweeper& sweeper, const SweepNode&, const GroupedSide& x, const GroupedSide& y)
      : sweeper_(sweeper),
        codes_(sweeper.codes()),
        x_(x),
        y_(y),
        x_total_(codes_.width(), 0),
        y_total_(codes_.width(), 0) {
    // The rows holding a category, each on one side or the other (a missing value is on
    // neither).
    add_buckets(x_.rows, codes_.base, x_total_);
    add_buckets(y_.rows, codes_.comparison, y_total_);
  }
  std::optional<double> score(std::size_t x_group, std::optional<std::size_t> y_group) override {
    Counts x_left(codes_.width(), 0);
    Counts y_left(codes_.width(), 0);
    add_buckets(x_.group(x_group), codes_.base, x_left);
    std::int64_t y_lhs = 0;
    if (y_group) {
      add_buckets(y_.group(*y_group), codes_.comparison, y_left);
      y_lhs = static_cast<std::int64_t>(y_.group(*y_group).size());
    }
    const auto num_lhs = static_cast<std::int64_t>(x_.group(x_group).size());
    const auto num_rhs = static_cast<std::int64_t>(x_.rows.size()) - num_lhs;
    if (num_lhs < 2 || num_rhs < 2) return std::nullopt;
    const auto y_rhs = static_cast<std::int64_t>(y_.rows.size()) - y_lhs;
    Counts x_right, y_right;
    const std::optional<double> left = sweeper_.side_score(y_left, y_lhs, x_left, num_lhs);
    const std::optional<double> right = sweeper_.side_score(minus_into(y_total_, y_left, y_right), y_rhs,
                                                            minus_into(x_total_, x_left, x_right), num_rhs);
    return sweeper_.combined(left, right, num_lhs, num_rhs);
  }

 private:
  const BucketDriftSweeper& sweeper_;
  const BucketCodes& codes_;
  const GroupedSide& x_;
  const GroupedSide& y_;
  Counts x_total_, y_total_;
};

}  // namespace

std::vector<std::int32_t> bucket_slots(RowValues values, std::span<const double> edges) {
  std::vector<std::int32_t> out = trees::bucket_ids(values, edges);
  const auto bins = static_cast<std::int32_t>(edges.size() - 1);
  auto slot = [bins](BucketSlot after) { return bins + static_cast<std::int32_t>(after); };
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (out[i] >= 0) continue;
    const double value = values[i];
    if (std::isnan(value)) {
      out[i] = slot(BucketSlot::kMissing);
    } else if (std::isinf(value)) {
      out[i] = slot(value < 0.0 ? BucketSlot::kBelowInfinite : BucketSlot::kAboveInfinite);
    } else {
      out[i] = slot(value < edges.front() ? BucketSlot::kBelowFinite : BucketSlot::kAboveFinite);
    }
  }
  return out;
}

std::unique_ptr<ContinuousSweep> BucketDriftSweeper::slot_sweep(const SweepNode&, const RankedSlots& x,
                                                                const RankedSlots& y) const {
  return std::make_unique<SlotSweep>(*this, x, y);
}

std::unique_ptr<ContinuousSweep> BucketDriftSweeper::continuous_sweep(const SweepNode& node, const SortedSide& x,
                                                                      const SortedSide& y) const {
  return std::make_unique<LaidOutSweep>(*this, node, x, y);
}

std::unique_ptr<CategoricalSweep> BucketDriftSweeper::categorical_sweep(const SweepNode& node, const GroupedSide& x,
                                                                        const GroupedSide& y) const {
  return std::make_unique<CategorySweep>(*this, node, x, y);
}

std::optional<double> BucketDriftSweeper::side_score(std::span<const std::int64_t> comparison_bins,
                                                     std::int64_t comparison_rows,
                                                     std::span<const std::int64_t> base_bins,
                                                     std::int64_t base_rows) const {
  if (base_rows < 2 || comparison_rows == 0) return std::nullopt;
  const std::size_t bins = codes_.bins;
  return side_drift(codes_, comparison_bins, comparison_rows - slot_count(comparison_bins, bins, BucketSlot::kMissing),
                    base_bins, base_rows - slot_count(base_bins, bins, BucketSlot::kMissing));
}

std::optional<double> BucketDriftSweeper::combined(std::optional<double> left, std::optional<double> right,
                                                   std::int64_t num_lhs, std::int64_t num_rhs) const {
  if (num_lhs < 2 || num_rhs < 2) return std::nullopt;
  return combine_sides(left, right, num_lhs, num_rhs, min_samples, maximize);
}

BucketDriftSweeper::NodeDrift BucketDriftSweeper::node_drift(std::span<const std::int64_t> base_rows,
                                                             std::span<const std::int64_t> comparison_rows) const {
  NodeDrift out;
  const auto base_count = static_cast<std::int64_t>(base_rows.size());
  const auto comparison_count = static_cast<std::int64_t>(comparison_rows.size());
  if (base_count < 2 || comparison_count == 0) return out;
  const std::size_t bins = codes_.bins;
  Counts base(codes_.width(), 0);
  Counts comparison(codes_.width(), 0);
  add_buckets(base_rows, codes_.base, base);
  add_buckets(comparison_rows, codes_.comparison, comparison);
  const std::int64_t base_present = base_count - slot_count(base, bins, BucketSlot::kMissing);
  const std::int64_t comparison_present = comparison_count - slot_count(comparison, bins, BucketSlot::kMissing);
  if (base_present > 0 && comparison_present > 0) {
    // The measure's arguments in its order: base first.
    out.value = side_drift(codes_, base, base_present, comparison, comparison_present);
  }
  out.needs_measure = !out.value;
  return out;
}

}  // namespace pellar::core::algorithms
