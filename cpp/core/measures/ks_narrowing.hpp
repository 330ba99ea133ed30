#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pellar::core::measures {

// The two-sample Kolmogorov-Smirnov statistic from bucket counts first: the running counts
// of both samples are known exactly at every bucket edge, and within a bucket they can move
// the difference by at most its own counts. Only the buckets that may hold a larger (or
// smaller) difference than the edges already show need their values read in order.
//
// At a value holding c1 of the first sample's n1 values and c2 of the second's n2 at or
// below it, the difference is k = c1 n2 - c2 n1 on the integer lattice and
// d = c1 / n1 - c2 / n2 in doubles (as the test computes it, to the bit).

struct KsNarrowing {
  std::int64_t n1 = 0;
  std::int64_t n2 = 0;
  /// Extremes of k and d over the values that end a bucket's run of lower values (the last
  /// value below each edge, and the largest value), none when no bucket holds a value.
  std::int64_t largest_k = 0;
  std::int64_t smallest_k = 0;
  double largest_d = 0.0;
  double smallest_d = 0.0;
  bool any = false;
  /// The buckets whose values can reach an extreme (within the rounding of d), ascending,
  /// with both samples' counts below each.
  std::vector<std::size_t> buckets;
  std::vector<std::int64_t> below_first;
  std::vector<std::int64_t> below_second;
};

/// From each sample's counts per bucket (buckets in value order, every present value in one).
KsNarrowing narrow_ks(std::span<const std::int64_t> first, std::span<const std::int64_t> second);

/// Consecutive buckets read together: their values in order, the running counts starting
/// from both samples' counts below the first.
struct KsBucketRun {
  std::size_t first_bucket = 0;
  std::size_t last_bucket = 0;  ///< inclusive
  std::int64_t below_first = 0;
  std::int64_t below_second = 0;
};

/// The cells of 2^`shift` buckets (cell c holds buckets c 2^shift up to the next cell) that
/// hold a listed bucket of `narrowing` (found from the same counts), ascending: reading a
/// whole cell reads its listed buckets, and never changes the extremes, since the values of
/// its other buckets are points of the statistic too.
std::vector<KsBucketRun> ks_listed_cells(const KsNarrowing& narrowing, std::span<const std::int64_t> first,
                                         std::span<const std::int64_t> second, int shift);

/// The statistic of two samples found from bucket counts, and the samples' sizes.
struct KsBucketed {
  double statistic = 0.0;
  std::int64_t n1 = 0;
  std::int64_t n2 = 0;
};

/// The two-sample statistic of two samples in any order (NaN values left out), the value
/// `ks_statistic` gives for their sorted copies: both samples are counted in equal-width
/// buckets between their extremes, and only the values of the buckets that may hold an
/// extreme are sorted. Nothing when a side has no value or the values span no finite range
/// (the caller sorts then).
std::optional<KsBucketed> ks_statistic_by_buckets(std::span<const double> first, std::span<const double> second);

}  // namespace pellar::core::measures
