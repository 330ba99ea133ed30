#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "core/algorithms/split_sweep.hpp"

namespace pellar::core::algorithms {

// The sweeps of scorers whose side score is a function of running counts over the side's
// rows (right predictions, confusion cells, set targets). A counter states how one row adds
// to the counts and how a candidate scores from the counts of its two sides; the sweeps
// here advance the left counts along the sorted rows as the candidates grow and take the
// right counts as the node's total minus the left, so every counted scorer shares one walk.
//
// The right side holds the rows of the tree's other child: a categorical candidate is one
// category against the rows of every other category, a continuous one the rows <= value
// against those > value. A row missing the value is on neither side ("!=" and ">" hold on no
// missing value).

/// The counts of the scorers that mark each row or not (a right prediction, a set target):
/// a side's rows and how many of them are marked.
struct MarkedCounts {
  std::int64_t rows = 0;
  std::int64_t marked = 0;

  MarkedCounts operator-(const MarkedCounts& other) const { return {rows - other.rows, marked - other.marked}; }
};

/// What a counter provides: `Counts` (zero when value-initialized, with `-`), the addition
/// of one frame row, and the candidate from the counts of its left and right sides.
template <class C>
concept RowCounter =
    requires(const C& counter, typename C::Counts& counts, const typename C::Counts& read, std::int64_t row) {
      counter.add(counts, row);
      { read - read } -> std::convertible_to<typename C::Counts>;
      { counter.sides(read, read) } -> std::same_as<SplitSides>;
    };

/// The counts of the frame rows `rows`.
template <RowCounter C>
typename C::Counts count_rows(const C& counter, std::span<const std::int64_t> rows) {
  typename C::Counts counts{};
  for (std::int64_t row : rows) counter.add(counts, row);
  return counts;
}

/// Continuous candidates: the left counts grow along the side's sorted rows.
template <RowCounter C>
class CountedContinuousSweep final : public ContinuousSweep {
 public:
  CountedContinuousSweep(C counter, const SortedSide& x)
      : counter_(std::move(counter)), x_(x), total_(count_rows(counter_, x.rows)) {}

  std::optional<double> score(double split_value, std::size_t x_left, std::size_t y_left) override {
    return sides(split_value, x_left, y_left).split;
  }

  SplitSides sides(double, std::size_t x_left, std::size_t) override {
    for (; done_ < x_left; ++done_) counter_.add(left_, x_.rows[done_]);
    return counter_.sides(left_, total_ - left_);
  }

 private:
  C counter_;
  const SortedSide& x_;
  typename C::Counts total_;
  typename C::Counts left_{};
  std::size_t done_ = 0;
};

/// Categorical candidates: one category's rows against the rows of the node's other categories.
template <RowCounter C>
class CountedCategoricalSweep final : public CategoricalSweep {
 public:
  CountedCategoricalSweep(C counter, const GroupedSide& x)
      : counter_(std::move(counter)), x_(x), total_(count_rows(counter_, x.rows)) {}

  std::optional<double> score(std::size_t x_group, std::optional<std::size_t>) override {
    const typename C::Counts left = count_rows(counter_, x_.group(x_group));
    return counter_.sides(left, total_ - left).split;
  }

 private:
  C counter_;
  const GroupedSide& x_;
  typename C::Counts total_;
};

/// The sweeper of a counted scorer over the x rows of a node (the y rows are not read).
template <RowCounter C>
class CountedSweeper : public SplitSweeper {
 public:
  explicit CountedSweeper(C counter) : counter_(std::move(counter)) {}

  std::unique_ptr<ContinuousSweep> continuous_sweep(const SweepNode&, const SortedSide& x,
                                                    const SortedSide&) const override {
    return std::make_unique<CountedContinuousSweep<C>>(counter_, x);
  }
  std::unique_ptr<CategoricalSweep> categorical_sweep(const SweepNode&, const GroupedSide& x,
                                                      const GroupedSide&) const override {
    return std::make_unique<CountedCategoricalSweep<C>>(counter_, x);
  }

  const C& counter() const { return counter_; }
  /// The counts of the frame rows `rows`.
  typename C::Counts count(std::span<const std::int64_t> rows) const { return count_rows(counter_, rows); }
  /// A candidate from the counts of its two sides.
  SplitSides sides(const typename C::Counts& left, const typename C::Counts& right) const {
    return counter_.sides(left, right);
  }

 private:
  C counter_;
};

}  // namespace pellar::core::algorithms
