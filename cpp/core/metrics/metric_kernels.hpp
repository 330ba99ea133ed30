#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

namespace pellar::core::metrics {

// The counting behind the accuracy, bias and group metrics, over numeric columns read as
// doubles. Equality is the numeric one: 1 equals 1.0, NaN equals nothing.

/// Whether a NumPy type kind ("b", "i", "u", "f") reads as numbers.
bool is_numeric_kind(std::string_view kind);

/// Whether no value's magnitude reaches 2^53, below which doubles hold every integer
/// (NaN reaches none).
bool within_exact_integers(std::span<const double> values);

/// 64-bit integers as doubles into `out`; false when one lies at or beyond 2^53, where
/// doubles would join distinct integers.
bool integers_as_doubles(std::span<const std::int64_t> values, std::vector<double>& out);
bool integers_as_doubles(std::span<const std::uint64_t> values, std::vector<double>& out);

/// Positions where `pred` and `label` hold equal values.
std::int64_t count_equal(std::span<const double> pred, std::span<const double> label);

/// Among the positions whose label equals the outcome, how many there are (`actual`) and
/// how many of them were predicted right (`hits`).
struct RateCounts {
  std::int64_t hits = 0;
  std::int64_t actual = 0;
};
RateCounts rate_counts(std::span<const double> pred, std::span<const double> label, double outcome);

/// hits / actual, NaN when nothing is actual.
double rate(RateCounts counts);

/// One flag per value: whether it equals one of `members` (NumPy's `isin` for numbers).
std::vector<std::uint8_t> isin_flags(std::span<const double> values, std::span<const double> members);

/// One flag per value: whether it equals `outcome`.
std::vector<std::uint8_t> equal_flags(std::span<const double> values, double outcome);

/// The share of the flags that are set; NaN without a flag.
double flagged_share(std::span<const std::uint8_t> flags);

/// The five counts of predictions that moved between the two outcomes, from the flags of
/// the initial and final predictions.
struct OutcomeChanges {
  std::int64_t pos_outcome_changed = 0;    // positive, then negative
  std::int64_t neg_outcome_changed = 0;    // negative, then positive
  std::int64_t count_all_pos_changed = 0;  // final positives - initial positives
  std::int64_t count_all_neg_changed = 0;  // final negatives - initial negatives
};
OutcomeChanges outcome_changes(std::span<const std::uint8_t> initial_pos, std::span<const std::uint8_t> initial_neg,
                               std::span<const std::uint8_t> final_pos, std::span<const std::uint8_t> final_neg);

/// 1 - mean_i |pred_i - mean(pred of the row's neighbours)|, `neighbours` holding `k`
/// row indices per row, row after row.
double neighbourhood_consistency(std::span<const double> pred, std::span<const std::int64_t> neighbours, std::size_t k);

/// Among the selected rows, the share that has a neighbour flagged as a counterfactual
/// (privileged and predicted positive); NaN when no row is selected.
double counterfactual_share(std::span<const std::uint8_t> selected, std::span<const std::uint8_t> counterfactual,
                            std::span<const std::int64_t> neighbours, std::size_t k);

/// `counterfactual_share` of the unprivileged rows predicted negative, the counterfactuals
/// being the privileged rows predicted positive (one flag a row each).
double group_counterfactual_share(std::span<const std::uint8_t> negative, std::span<const std::uint8_t> unprivileged,
                                  std::span<const std::uint8_t> positive, std::span<const std::uint8_t> privileged,
                                  std::span<const std::int64_t> neighbours, std::size_t k);

// The encoding metrics summarise each set of embedding vectors in one pass, in O(d)
// memory: per dimension the sum, the minimum and the maximum, NaN kept wherever a
// coordinate is NaN.
class EmbeddingSummary {
 public:
  EmbeddingSummary() = default;
  /// A summary aggregated elsewhere (for example in Spark): rows and per-dimension sums,
  /// minima and maxima of equal lengths.
  EmbeddingSummary(std::size_t rows, std::vector<double> sum, std::vector<double> min, std::vector<double> max)
      : rows_(rows), sum_(std::move(sum)), min_(std::move(min)), max_(std::move(max)) {}

  /// Adds one vector; throws InvalidArgument when its length differs from the first one's.
  void add(std::span<const double> vector);

  std::size_t rows() const { return rows_; }
  std::size_t dimensions() const { return sum_.size(); }
  const std::vector<double>& sum() const { return sum_; }
  const std::vector<double>& min() const { return min_; }
  const std::vector<double>& max() const { return max_; }

 private:
  std::size_t rows_ = 0;
  std::vector<double> sum_;
  std::vector<double> min_;
  std::vector<double> max_;
};

/// Why a drift scan cannot compare the two sets, as a sentence, or empty where it can: each
/// set needs at least two items, both the same number of components, and no component may be
/// missing or infinite (it would make every measure NaN, which crosses no threshold).
std::string embedding_sets_refusal(const EmbeddingSummary& base, const EmbeddingSummary& comparison);

/// The mean over the dimensions of |mean of base - mean of comparison|. Throws
/// InvalidArgument when a set is empty or the two differ in dimensions.
double encoding_drift(const EmbeddingSummary& base, const EmbeddingSummary& comparison);

/// Intersection over union of the two bounding boxes, in log space over the dimensions
/// whose union width is positive: 0 when one of them has no intersection, exactly 1 only
/// for identical boxes (`identical`), NaN when a bound is NaN.
struct BoxOverlap {
  double value = 0.0;
  bool identical = false;
};
BoxOverlap hypercube_iou(const EmbeddingSummary& base, const EmbeddingSummary& comparison);

/// The spread of one set of embeddings: its rows and, per component, the sum of squared
/// deviations from the set's mean (a variance aggregated elsewhere times rows - 1).
struct ComponentSquares {
  std::size_t rows = 0;
  std::vector<double> squares;
};
ComponentSquares component_squares(std::span<const double* const> vectors, std::size_t dimensions);

/// The pooled per-component spread of two sets of embeddings: the mean over the components
/// of the within-set standard deviation both sets share, sqrt((S_b + S_c) / (n_b + n_c - 2)).
/// It is the unit of a bound on the mean shift that does not depend on the components' scale
/// (about 1 for N(0, 1) components, about 1/sqrt(d) for unit-length embeddings of d). None
/// where the sets leave no degree of freedom, differ in components or a square is not finite.
std::optional<double> pooled_component_spread(const ComponentSquares& base, const ComponentSquares& comparison);

/// How often chance alone gives the two encoding metrics of two sets of embeddings: the
/// p-values of a permutation test of the hypothesis that both sets are samples of one
/// distribution. The pooled vectors (`vectors`, each of `dimensions` components, the first
/// `base_rows` the base's) are split at random `permutations` times from `seed` into sets of
/// the two sizes; each p-value is (1 + splits at least as far apart) / (1 + splits), by the
/// drift (at least as large) and by the box overlap (at least as small). The splits stop
/// early once neither p-value can come within `level` (the splits drawn then count): the
/// verdicts at that level are those of all the splits. Same seed, same p-values.
struct EmbeddingChance {
  double drift_pvalue = 1.0;
  double iou_pvalue = 1.0;
};
EmbeddingChance embedding_chance(std::span<const double* const> vectors, std::size_t dimensions, std::size_t base_rows,
                                 std::size_t permutations, double level, std::uint64_t seed);

/// The distinct values of two columns of integers (each value a category, none missing).
struct IntegerCategories {
  std::int64_t base_count = 0;                   // distinct values of the base
  std::int64_t comparison_count = 0;             // likewise of the comparison
  std::vector<std::int64_t> only_in_base;        // in ascending order
  std::vector<std::int64_t> only_in_comparison;  // likewise
};
IntegerCategories compare_integer_values(std::span<const std::int64_t> base, std::span<const std::int64_t> comparison);

/// The distinct values of `comparison` that `base` does not hold (the categories a
/// comparison column of integers has that the base column lacks).
std::int64_t values_absent_from(std::span<const std::int64_t> base, std::span<const std::int64_t> comparison);

}  // namespace pellar::core::metrics
