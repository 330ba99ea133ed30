#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/algorithms/split_sweep.hpp"
#include "core/measures/measure_registry.hpp"
#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms {

// The drift of a numeric score feature binned over given breakpoints in the drift trees
// over frames, as a sweep: each row of the base (x) and comparison (y) frame holds its
// bucket, and a side of a candidate is scored by the population stability index (or
// Jensen-Shannon distance) of the bucket shares of its comparison rows against those of
// its base rows, from counts that move as the candidates grow. A missing score counts as a
// row of its side but takes no part in the shares.

/// The buckets of the score feature: one slot per row of each frame, a bucket, or one of the
/// slots after the buckets (`BucketSlot`), which the counts keep too.
struct BucketCodes {
  std::vector<std::int32_t> base;
  std::vector<std::int32_t> comparison;
  std::size_t bins = 0;
  /// The measure's share kernel (its row's).
  measures::ShareKernel kernel = &measures::psi;
  /// The slots of a row's counts: the buckets and those after them.
  std::size_t width() const;
};

/// The slots after the buckets, `bins` + each: a missing value; -inf and +inf beyond the
/// edges; a finite value below the first edge and one above the last. An infinity is counted
/// in the outer bucket on its side where no finite value of the side's rows lies beyond that
/// edge (`calculation_handlers::outer_infinities`), else in no bucket.
enum class BucketSlot : std::int32_t { kMissing, kBelowInfinite, kAboveInfinite, kBelowFinite, kAboveFinite, kCount };

/// The slot of each of `values` among `edges` (ascending, at least two).
std::vector<std::int32_t> bucket_slots(RowValues values, std::span<const double> edges);

class BucketDriftSweeper : public SplitSweeper {
 public:
  explicit BucketDriftSweeper(BucketCodes codes) : codes_(std::move(codes)) {}

  /// The sweeps count the rows left of each cut in any order, and add up per slot.
  bool slotted_sides() const override { return true; }
  bool sweeps_slots() const override { return true; }
  std::unique_ptr<ContinuousSweep> slot_sweep(const SweepNode& node, const RankedSlots& x,
                                              const RankedSlots& y) const override;
  std::unique_ptr<ContinuousSweep> continuous_sweep(const SweepNode& node, const SortedSide& x,
                                                    const SortedSide& y) const override;
  std::unique_ptr<CategoricalSweep> categorical_sweep(const SweepNode& node, const GroupedSide& x,
                                                      const GroupedSide& y) const override;

  /// A side's score from its bucket counts (comparison first): nothing under two base rows
  /// or without comparison rows, else the drift of its comparison rows against its base rows.
  std::optional<double> side_score(std::span<const std::int64_t> comparison_bins, std::int64_t comparison_rows,
                                   std::span<const std::int64_t> base_bins, std::int64_t base_rows) const;
  /// The split score of two scored sides with `num_lhs` and `num_rhs` base rows: nothing
  /// when a side has fewer than two, else a side alone when only it reaches `min_samples`,
  /// else the better one.
  std::optional<double> combined(std::optional<double> left, std::optional<double> right, std::int64_t num_lhs,
                                 std::int64_t num_rhs) const;

  /// A node's own score from its rows in both frames, the measure's arguments in its order
  /// (base first): nothing under two base rows or without comparison rows; the drift of its
  /// buckets, unless a frame has no present score there (`needs_measure`: the measure
  /// itself decides).
  struct NodeDrift {
    bool needs_measure = false;
    std::optional<double> value;
  };
  NodeDrift node_drift(std::span<const std::int64_t> base_rows, std::span<const std::int64_t> comparison_rows) const;

  const BucketCodes& codes() const { return codes_; }
  /// The settings, which the tree may change between growths.
  std::int64_t min_samples = 2;
  bool maximize = true;

 private:
  BucketCodes codes_;
};

}  // namespace pellar::core::algorithms
