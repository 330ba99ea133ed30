#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/algorithms/row_mask.hpp"

namespace pellar::core::algorithms::eda {

// The choices behind an EDA tree's demographic summary: which valid segments are findings,
// in which order they are listed, which pairs of them are compared when sub-segments are
// merged, and which remain once a sub-segment no different from its container is merged.

/// A valid segment of the tree as the summary reads it.
struct SummarySegment {
  double score = 0.0;
  double significance = 0.0;
  /// The candidate splits its parent compared when it chose this segment's split (1 for the root).
  std::int64_t selected_among = 1;
};

/// The segments whose test rejects at `level` (the tree's threshold over the segments it
/// tested) for a split chosen among `selected_among`, by descending score (ties in order).
std::vector<std::size_t> beyond_chance(std::span<const SummarySegment> segments, double level);

/// Whether every row of `subset` is a row of `superset` (in any order).
bool is_mask_subset(const RowMask& superset, const RowMask& subset);
bool is_mask_subset(const PackedRows& superset, const RowMask& subset);

/// The comparisons of a merge of sub-segments: the segments from the largest down (ties in
/// order), and in that order each pair (a, b) of two segments with b inside a.
struct SubsetPairs {
  std::vector<std::size_t> scan;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  /// Whether a compared segment holds no row.
  bool empty_segment = false;
};

SubsetPairs subset_pairs(std::span<const RowMask* const> segments);

/// The level below which the p-value of pair (outer, inner) keeps the inner segment apart:
/// the summary's `level` over the candidate splits the inner segment was chosen among below
/// the outer one (the ratio of their `selected_among`, at least 1). An inner segment picked
/// as the best of hundreds of candidate splits differs from its container by chance at the
/// level of one test; it is a finding of its own only beyond the level its listing passed.
double merge_level(const SummarySegment& outer, const SummarySegment& inner, double level);

/// The segments of `count` kept after the merge: all but the inner segment of each pair
/// whose p-value (`pvalues`, by pair) is above its level (`levels`, by pair), in order.
std::vector<std::size_t> kept_after_merge(std::size_t count, const SubsetPairs& compared,
                                          std::span<const double> pvalues, std::span<const double> levels);

}  // namespace pellar::core::algorithms::eda
