#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "core/algorithms/split_sweep.hpp"
#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms {

// The split sweeps of a drift tree scored by the two-sample Kolmogorov-Smirnov p-value of
// the score feature, comparison rows against base rows on each side of a candidate. The
// score values of a node's rows are ranked once per column sweep; each side then counts
// its rows per rank (incrementally along a continuous column) and one walk over the ranks
// gives the statistic. The p-value is the exact one up to `kKsExactMaxSize` rows per
// sample, else the asymptotic one through `asymptotic`.

struct KsScoring {
  /// The score value of each base (x) and comparison (y) frame row, NaN where missing.
  RowValues x_scores;
  RowValues y_scores;
  std::int64_t min_samples = 2;
  bool maximize = false;
  /// The asymptotic p-value of a statistic for samples of n1 (comparison) and n2 (base)
  /// values; also used where the exact computation is unsuccessful (`after_exact`).
  std::function<double(double statistic, std::int64_t n1, std::int64_t n2, bool after_exact)> asymptotic;
  /// Whether a search for the smallest p-value (`maximize` false) may leave out the
  /// p-values of candidates that cannot be the best of their column. Each side's p-value is
  /// first bounded from below (`ks_bounds.hpp`) and worked out only while that bound does
  /// not exceed the best p-value found so far, candidates taken by ascending bound; a
  /// candidate left out scores +infinity, above every p-value, so the search keeps the very
  /// split (and score) it keeps with every p-value worked out. Only for a search that logs
  /// no candidate's score; a search for the largest p-value works out every one.
  bool decisive_only = false;
  /// Counts the side p-values worked out (exact or asymptotic), when given.
  std::atomic<std::int64_t>* worked_out = nullptr;
};

/// The side score: the p-value of the comparison rows' score values (counts per rank `a`,
/// n1 rows) against the base rows' (`b`, n2 rows), missing values (rows not counted in a
/// rank) left out; nothing with fewer than 2 base rows or no comparison rows, NaN when a side
/// has no present value.
std::optional<double> ks_side_pvalue(const KsScoring& scoring, std::span<const std::int64_t> a, std::int64_t n1,
                                     std::span<const std::int64_t> b, std::int64_t n2);

/// The two-sample KS statistic of a whole sample (n values; `at_or_below[r]` of them at or
/// below the r-th smallest distinct value) against a part of it given by the ranks of its
/// values (`part_ranks`, ascending): the largest |F_whole - F_part| over the pooled values,
/// computed as scipy.stats.ks_2samp(whole, part) computes it (same divisions and
/// differences, only at the values where the largest difference can lie; on the exact
/// method's lattice, h / lcm(n, k), up to `kKsExactMaxSize` values per sample).
/// `largest` and `smallest` are the extremes of c_whole * k - c_part * n (k part values) over
/// the same values, for the exact p-value's lattice distance.
struct WholeKs {
  double statistic = 0.0;
  std::int64_t largest = 0;
  std::int64_t smallest = 0;
};
WholeKs ks_statistic_against_whole(std::span<const std::int64_t> at_or_below, std::int64_t n,
                                   std::span<const std::int64_t> part_ranks);

/// The same statistic walked group by group: the part's values told as ascending distinct
/// ranks, each with its count (`add`), for callers that keep a part as counts per rank.
/// `largest` and `smallest` of the result are kept only where the exact method applies.
/// `whole_cdf`, when given, holds at_or_below[r] / n for every rank (the whole's distribution
/// function, the same divisions made once for all the walks over one whole).
class WholeKsWalk {
 public:
  WholeKsWalk(std::span<const std::int64_t> at_or_below, std::int64_t n, std::int64_t k,
              std::span<const double> whole_cdf = {});
  /// The part's `count` values of rank `rank`; ranks come ascending. Between two part values
  /// the part's distribution function stays put while the whole's rises, so the largest
  /// difference is taken just below a part value and the smallest at one: no other place can
  /// hold either. A count of zero only visits two more ranks of the whole, which changes
  /// neither extreme.
  void add(std::int64_t rank, std::int64_t count) {
    if (exact_) {
      if (rank > 0) {
        lattice_largest_ =
            std::max(lattice_largest_, at_or_below_[static_cast<std::size_t>(rank - 1)] * k_ - below_ * n_);
      }
      below_ += count;
      lattice_smallest_ = std::min(lattice_smallest_, at_or_below_[static_cast<std::size_t>(rank)] * k_ - below_ * n_);
      return;
    }
    if (rank > 0) largest_ = std::max(largest_, whole_share(static_cast<std::size_t>(rank - 1)) - part_share_);
    below_ += count;
    part_share_ = static_cast<double>(below_) / n2_;
    smallest_ = std::min(smallest_, whole_share(static_cast<std::size_t>(rank)) - part_share_);
  }
  WholeKs result() const;

 private:
  // The statistic is read off the lattice when both samples are small enough for the exact
  // method, else off the differences in doubles; only the one needed is kept.
  double whole_share(std::size_t rank) const {
    return whole_cdf_.empty() ? static_cast<double>(at_or_below_[rank]) / n1_ : whole_cdf_[rank];
  }
  std::span<const std::int64_t> at_or_below_;
  std::span<const double> whole_cdf_;
  std::int64_t n_ = 0;
  std::int64_t k_ = 0;
  double n1_ = 0.0;
  double n2_ = 0.0;
  bool exact_ = false;
  std::int64_t below_ = 0;
  double part_share_ = 0.0;  // below_ / k
  double largest_ = 0.0;
  double smallest_ = 0.0;
  std::int64_t lattice_largest_ = 0;
  std::int64_t lattice_smallest_ = 0;
};

std::unique_ptr<ContinuousSweep> ks_continuous_sweep(const KsScoring& scoring, const SweepNode& node,
                                                     const SortedSide& x, const SortedSide& y);
std::unique_ptr<CategoricalSweep> ks_categorical_sweep(const KsScoring& scoring, const SweepNode& node,
                                                       const GroupedSide& x, const GroupedSide& y);

}  // namespace pellar::core::algorithms
