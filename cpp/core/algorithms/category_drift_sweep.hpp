#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/algorithms/split_sweep.hpp"
#include "core/measures/measure_registry.hpp"

namespace pellar::core::algorithms {

// The drift of a categorical score feature (texts, a yes/no label, coded categories) in the
// drift trees over frames, as a sweep: each row of the base (x) and comparison (y) frame
// holds a category code, and a side of a candidate is scored by the population stability
// index (or Jensen-Shannon distance) of the shares of the categories of its comparison rows
// against those of its base rows. The measures list the categories present in either
// sample in the order they first appear (the first sample's rows, then the second's), and
// sum in that order; the sweep keeps each category's first row on each side so that it
// sums in the same order and its scores are the measure's, bit for bit.

/// The categories of the score feature: one code per row of each frame, in
/// [0, categories); a missing value is a category of its own, like any other.
struct CategoryCodes {
  std::vector<std::int32_t> base;
  std::vector<std::int32_t> comparison;
  std::int32_t categories = 0;
  /// The measure's share kernel (its row's).
  measures::ShareKernel kernel = &measures::psi;
};

/// One sample as the measure sees it: per category, its rows and its first row position
/// (`kNever` when absent), and the rows in all.
struct CategorySample {
  static constexpr std::int64_t kNever = INT64_MAX;
  std::vector<std::int64_t> counts;
  std::vector<std::int64_t> first;
  std::int64_t rows = 0;

  explicit CategorySample(std::int32_t categories = 0)
      : counts(static_cast<std::size_t>(categories), 0), first(static_cast<std::size_t>(categories), kNever) {}
  void add(std::int32_t code, std::int64_t position);
};

/// The drift of `actual` against `expected`, from the shares of the categories present in
/// either, ordered as the measures order them; nothing when a sample is empty.
std::optional<double> category_drift(const CategorySample& expected, const CategorySample& actual,
                                     measures::ShareKernel kernel);

/// The sample of the rows `positions` of `codes`.
CategorySample category_sample(std::span<const std::int32_t> codes, std::span<const std::int64_t> positions,
                               std::int32_t categories);

class CategoryDriftSweeper : public SplitSweeper {
 public:
  explicit CategoryDriftSweeper(CategoryCodes codes) : codes_(std::move(codes)) {}

  std::unique_ptr<ContinuousSweep> continuous_sweep(const SweepNode& node, const SortedSide& x,
                                                    const SortedSide& y) const override;
  std::unique_ptr<CategoricalSweep> categorical_sweep(const SweepNode& node, const GroupedSide& x,
                                                      const GroupedSide& y) const override;

  /// A side's score: nothing under two base rows or without comparison rows, else the drift
  /// of the base rows against the comparison rows (the comparison sample first).
  std::optional<double> side_score(const CategorySample& comparison, const CategorySample& base) const;
  /// The split score of a candidate from the samples of its left side and of the rest, on
  /// the base (x) and comparison (y) frames; a side's base rows are its sample's rows.
  std::optional<double> split_score(const CategorySample& x_left, const CategorySample& y_left,
                                    const CategorySample& x_rest, const CategorySample& y_rest) const;
  /// The split score of two scored sides with `base_left` and `base_right` base rows.
  std::optional<double> combined(std::optional<double> left, std::optional<double> right, std::int64_t base_left,
                                 std::int64_t base_right) const;

  const CategoryCodes& codes() const { return codes_; }
  /// The settings, which the tree may change between growths.
  std::int64_t min_samples = 2;
  bool maximize = true;

 private:
  CategoryCodes codes_;
};

}  // namespace pellar::core::algorithms
