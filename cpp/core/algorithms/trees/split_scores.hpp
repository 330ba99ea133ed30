#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pellar::core::algorithms::trees {

// How the bias issue trees score a split from the scores of its sides: a side's score is a
// number, or NaN where the side is too small or its measure has no value.

/// The split score of its sides' scores: the largest number among them, and 0 when none is
/// above 0.
double best_side_score(std::span<const double> scores);

/// The skew (`skew_of`) of each side, given the group flags of every row.
std::vector<double> side_skews(std::span<const std::uint8_t> flags, std::span<const std::vector<std::int64_t>> sides);

/// The split-search score of each side of a skew tree whose segments hold at least
/// `min_samples` rows: its `skew_z`, NaN for a side of fewer rows.
std::vector<double> side_skew_scores(std::span<const std::uint8_t> flags,
                                     std::span<const std::vector<std::int64_t>> sides, std::int64_t min_samples);

}  // namespace pellar::core::algorithms::trees
