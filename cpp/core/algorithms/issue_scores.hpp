#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/algorithms/bias_measures.hpp"
#include "core/algorithms/split_sweep.hpp"

namespace pellar::core::algorithms {

// The scores of the bias trees, natively, over the rows of a converted table:
// - proxy: the absolute measure of the score feature against the protected attribute;
// - correlation: the absolute difference of the measure of the score feature against the
//   target over the privileged rows and over the unprivileged rows;
// - skew: the absolute difference of the positive-outcome rates of the unprivileged and the
//   privileged rows (an empty group has the rate 0.0).
// A split's sides are scored by the rule of the tree's design: the recursive trees keep the
// best qualifying side (0.0 when none), the trees on the segment engine combine the two
// sides by `combine_sides`.

enum class IssueKind { kProxy, kCorrelation, kSkew };

/// The flags of one row.
namespace issue_flag {
inline constexpr std::uint8_t kPrivileged = 1;
inline constexpr std::uint8_t kUnprivileged = 2;
inline constexpr std::uint8_t kPositive = 4;
}  // namespace issue_flag

struct IssueScoring {
  IssueKind kind = IssueKind::kProxy;
  MeasureColumns measure;
  /// One set of `issue_flag` bits per table row (groups and outcomes).
  std::span<const std::uint8_t> flags;
  std::int64_t min_samples = 2;
};

/// The skew of the rows `rows`.
double skew_of(std::span<const std::uint8_t> flags, std::span<const std::int64_t> rows);

/// A skew in units of the spread chance gives it: the two-proportion z statistic
/// |u+/u - p+/p| / sqrt(r (1 - r) (1/u + 1/p)) of a side with `unprivileged` rows of which
/// `unprivileged_positive` are positive, likewise `privileged`, r the pooled positive rate.
/// NaN where a group has no row; 0.0 where both groups are all positive or all negative.
/// A skew tree ranks its split sides by it: the raw skew of a side of a few rows is large by
/// chance alone, so its largest value at a node is nearly always a small tail.
double skew_z(std::int64_t unprivileged, std::int64_t unprivileged_positive, std::int64_t privileged,
              std::int64_t privileged_positive);

/// The score of a split side `rows` in a recursive tree's split search: the skew tree's
/// `skew_z`, every other tree's `issue_score`.
double issue_side_score(const IssueScoring& scoring, std::span<const std::int64_t> rows);

/// The score of the rows `rows` (ascending): a node's score, or one side of a split.
double issue_score(const IssueScoring& scoring, std::span<const std::int64_t> rows);

// The recursive issue trees.

/// Whether a side of `rows` rows counts in a split score (proxy: more than `min_samples`,
/// correlation and skew: at least `min_samples`, as a smaller side is never a segment).
bool side_counts(const IssueScoring& scoring, std::int64_t rows);

/// The split score of one value per group (the rows holding it, ascending): the greatest
/// counted, non-NaN group side score (`issue_side_score`), 0.0 when there is none.
double issue_categorical_score(const IssueScoring& scoring, std::span<const std::vector<std::int64_t>> groups);

/// The split score of each cut of `order` (present rows ascending by value): left side
/// order[0, cut), right side the rest, each side scored as `issue_side_score` does. Proxy
/// and correlation score 0.0 when a side has fewer than 2 rows.
std::vector<double> issue_continuous_scores(const IssueScoring& scoring, std::span<const std::int64_t> order,
                                            std::span<const std::size_t> cuts);

// The trees on the segment engine: the two sides of a candidate are the rows meeting its
// test and the node's other rows holding a value (a missing value is on neither side).

/// The sweeps of the engine's native search for a bias tree (NaN side scores give way).
std::unique_ptr<ContinuousSweep> issue_continuous_sweep(const IssueScoring& scoring, const SortedSide& x);
std::unique_ptr<CategoricalSweep> issue_categorical_sweep(const IssueScoring& scoring, const GroupedSide& x);

/// An engine split score from its side scores and side sizes: None when a side has fewer
/// than 2 rows; a NaN side counts as no score.
std::optional<double> engine_split_score(double left, double right, std::int64_t num_lhs, std::int64_t num_rhs,
                                         std::int64_t min_samples);

}  // namespace pellar::core::algorithms
