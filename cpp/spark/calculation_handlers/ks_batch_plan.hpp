#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/measures/ks_narrowing.hpp"
#include "spark/plans/bucket_exprs.hpp"

namespace pellar::spark::calculation_handlers {

// The bookkeeping of the all-features Kolmogorov-Smirnov test over Spark frames: what the
// driver does with the counts the jobs bring back, and what it hands the next job.

/// Extremes of the lattice difference k = c1 n2 - c2 n1 and of d = c1 / n1 - c2 / n2.
struct KsExtremes {
  std::int64_t largest_k = 0;
  std::int64_t smallest_k = 0;
  double largest_d = 0.0;
  double smallest_d = 0.0;
};

/// The reported statistic D of samples of n1 and n2 values from their extremes.
double ks_statistic_from_extremes(std::int64_t n1, std::int64_t n2, const KsExtremes& extremes);

/// The p-value of samples of n1 and n2 values (both positive) from their extremes, as the
/// in-memory test gives it for the same values (`core::measures::ks_two_sample_pvalue_of`): the
/// counts the passes gather fix the lattice distance that the exact distribution reads.
double ks_pvalue_from_extremes(std::int64_t n1, std::int64_t n2, const KsExtremes& extremes);

/// Buckets of equal width between a feature's extremes.
struct Bucketing {
  double low = 0.0;
  double width = 0.0;
  std::int64_t count = 1;
};

/// About 32 values a bucket, at least 1024 and at most 2^17 buckets, so that a bucket's share
/// stays well below the distances the test resolves and the counts coming back stay bounded. At
/// 10^6 rows a side a first pass then meets about 43,000 bucket keys, which Spark's partial
/// aggregate holds in its generated fast hash map (65,536 keys; at 16 values a bucket about
/// 75,000 keys, the rest looked up in its general map); the second pass reads about twice the
/// values, which the driver puts in order.
std::int64_t ks_bucket_total(std::int64_t rows);

/// The bucketing of a feature whose values lie in [low, high] among `rows` values of both
/// frames; nothing when an extreme is not finite (the feature is tested over value ranges),
/// one bucket when the extremes give no usable width.
std::optional<Bucketing> ks_bucketing(double low, double high, std::int64_t rows);

/// Both samples' counts per narrowing bucket and per shared breakpoint bucket of one feature.
struct KsPassOne {
  std::vector<std::int64_t> first, second;                ///< per narrowing bucket
  std::vector<std::int64_t> shared_first, shared_second;  ///< per shared bucket
  /// The values beyond the shared breakpoints, per `plans::BeyondSlot`.
  std::array<std::int64_t, plans::kBeyondSlots> beyond_first{}, beyond_second{};

  /// Zero counts over `buckets` narrowing buckets and the buckets between `shared_edges`
  /// breakpoints (none for fewer than two).
  KsPassOne(std::int64_t buckets, std::size_t shared_edges);

  /// Adds the counts of one collected item: narrowing bucket b, shared bucket p (negative
  /// for none; the shared buckets' count + a `plans::BeyondSlot` beyond the breakpoints), c1
  /// and c2 values of the first and second sample.
  void add(std::int64_t b, std::int64_t p, std::int64_t c1, std::int64_t c2);
};

/// At most this many cells a feature (a cell is 2^shift buckets).
inline constexpr std::int64_t kMostKsCells = 16384;

/// The least shift that leaves at most kMostKsCells cells of `buckets` buckets.
int ks_cell_shift(std::int64_t buckets);

/// A narrowed feature whose listed cells the second pass reads.
struct KsListed {
  std::size_t at = 0;       ///< the feature's position among the narrowed ones
  std::size_t feature = 0;  ///< its position among the bucketed features
  int shift = 0;
  std::vector<std::int64_t> keys;  ///< per cell, the global key (1-based) of a listed cell, else 0
  std::int64_t values = 0;         ///< values of both samples in its listed cells
};

/// The keys of a feature's listed cells (`KsListed::keys`: per cell its key, 0 for none) from
/// its first listed cell to its last (none when none is listed).
struct KsListedSpan {
  std::int64_t first_cell = 0;
  std::vector<std::int64_t> keys;
};
KsListedSpan ks_listed_span(std::span<const std::int64_t> keys);

/// Consecutive listed cells whose keys follow each other: cell first_cell + i holds key
/// first_key + i, up to last_cell.
struct KsKeyRun {
  std::int64_t first_cell = 0;
  std::int64_t last_cell = 0;
  std::int64_t first_key = 0;

  bool operator==(const KsKeyRun&) const = default;
};

/// The runs of a feature's listed cells (`KsListed::keys`), ascending: the keys of a few
/// runs are a short expression of the cell, where their array is a literal of one boxed
/// number a cell that every task of the pass reads back.
std::vector<KsKeyRun> ks_key_runs(std::span<const std::int64_t> keys);

/// What the first pass leaves for the second: the narrowed features, their listed cells, and
/// both samples' counts below each listed cell (by global key, 0-based) and sizes per
/// narrowed feature.
struct KsBatchPlan {
  std::vector<std::size_t> kept;  ///< per narrowed feature, its position among the bucketed ones
  std::vector<core::measures::KsNarrowing> narrowed;
  std::vector<KsListed> listed;
  std::vector<std::int64_t> offsets_first, offsets_second;
  std::vector<std::int64_t> sizes_first, sizes_second;
  std::int64_t listed_values = 0;  ///< values of both samples in the listed cells
};

/// Narrows each bucketed feature from its pass one (a feature with an empty sample is left
/// out: the test refuses it) and lists the cells whose values the second pass reads in order.
KsBatchPlan plan_ks_batch(std::span<const KsPassOne> passes, std::span<const Bucketing> bucketings);

/// Leaves the listed cells of the narrowed features that `decided` marks (by their position among
/// the narrowed ones) out of the second pass: their values are not read, and `listed_values`
/// counts the other features' only. Their extremes stay those of their bucket edges.
void ks_leave_out_listed(KsBatchPlan& plan, const std::vector<bool>& decided);

/// At most this many listed values are brought to the driver and put in order there (five
/// numbers each, about 40 MB); more are put in order by Spark's window.
inline constexpr std::int64_t kMostDriverKsValues = std::int64_t{1} << 20;

/// The values of the listed cells as pass two reads them, one entry a value: the feature's
/// position among the narrowed ones, its cell's global key (1-based), the value, and its
/// sample (first 1 for the first sample, second 1 for the second).
struct KsListedValues {
  std::span<const std::int64_t> feature, key;
  std::span<const double> value;
  std::span<const std::int64_t> first, second;
};

/// Per narrowed feature, the extremes of k and d over its listed values (none for a feature
/// without one), each value's running counts holding every value of its cell up to it, ties
/// and the counts below the cell included: what pass two's window finds. NaN orders above
/// every number and equals itself, as in Spark.
std::vector<std::optional<KsExtremes>> ks_listed_extremes(const KsListedValues& rows, const KsBatchPlan& plan);

/// The extremes of a narrowed feature: its bucket edges' ones, widened by the second pass's
/// over its listed cells when it read any.
KsExtremes merged_ks_extremes(const core::measures::KsNarrowing& narrowing, const std::optional<KsExtremes>& inner);

/// The value ranges of the all-features test over equally filled ranges: per feature, both
/// samples' sizes and the ascending distinct cut points between its ranges.
struct KsRanges {
  std::vector<std::int64_t> first_sizes, second_sizes;
  std::vector<std::vector<double>> bounds;

  explicit KsRanges(std::size_t features);

  /// Records feature `at`'s collected sizes and approximate quantiles (NaN for a missing one);
  /// quantiles not above the last kept cut are dropped.
  void add_summary(std::size_t at, std::int64_t n1, std::int64_t n2, std::span<const double> cuts);

  /// The features whose samples both hold a value, ascending.
  std::vector<std::int64_t> tested() const;

  /// Ranges a feature at most: the stride of the per-(feature, range) arrays.
  std::size_t stride() const;
};

/// Per (feature, range) at f * stride + r, the counts of all lower ranges of the feature,
/// from the per-(feature, range) totals.
std::vector<std::int64_t> ks_counts_below(std::span<const std::int64_t> totals, std::size_t features,
                                          std::size_t stride);

}  // namespace pellar::spark::calculation_handlers
