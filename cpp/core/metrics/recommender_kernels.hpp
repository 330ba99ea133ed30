#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pellar::core::metrics {

// The per-user work of the recommender metrics, on the arrays of a frame already joined
// and sorted by user and predicted score (both descending, missing scores last). `users`
// holds one group code per row with the rows of a group contiguous; a negative code is a
// row without a user, which no group holds. A row's position is its 1-based place in its
// user's sorted list.

/// Relevance counts of two score columns paired by position.
struct RelevanceCounts {
  std::int64_t correct_pos = 0;
  std::int64_t all_pred_pos = 0;
  std::int64_t all_pos = 0;
};
RelevanceCounts relevance_counts(std::span<const double> pred, std::span<const double> label, double threshold);

/// Correct positives over predicted positives; NaN without a predicted positive.
double precision_of(const RelevanceCounts& counts);
/// Correct positives over actual positives; NaN without an actual positive.
double recall_of(const RelevanceCounts& counts);
/// Harmonic mean of precision and recall; NaN when either is NaN or both are 0.
double f1_of(const RelevanceCounts& counts);

/// Mean over users of the mean precision at each observed-relevant row of the user's
/// first `k` rows; users without such a row drop out. NaN when no user is left.
double mean_average_precision(std::span<const std::int64_t> users, std::span<const double> pred,
                              std::span<const double> observed, std::size_t k, double threshold);

/// The same with the running hits divided by the user's listed relevant rows.
double mean_average_recall(std::span<const std::int64_t> users, std::span<const double> pred,
                           std::span<const double> observed, std::size_t k, double threshold);

/// Mean over users of DCG / IDCG of the first `k` rows, the observed score as the gain;
/// the ideal list orders each user's rows by observed score (descending, missing last,
/// ties by `join_order`). 0 / 0 is skipped by the mean.
double normalised_dcg(std::span<const std::int64_t> users, std::span<const double> observed,
                      std::span<const std::int64_t> join_order, std::size_t k);

/// The rows of each user's first `k` rows, in order.
std::vector<std::size_t> top_k_rows(std::span<const std::int64_t> users, std::size_t k);

/// What the mean cosine similarity of the pairs of a set of vectors needs, linear in the
/// vectors: the sum of their unit vectors (a zero vector stays zero, so its similarity with
/// any other is 0), the sum of the unit vectors' squared lengths, and the vectors' count.
struct CosineSums {
  std::vector<double> total;
  double squares = 0.0;
  std::size_t count = 0;
};
/// The sums of the rows of `rows` (row-major, `width` columns).
CosineSums cosine_sums(std::span<const double> rows, std::size_t width);

/// Mean cosine similarity over the unordered pairs of distinct vectors,
/// (|total|^2 - squares) / (n (n - 1)); NaN below two vectors.
double mean_pair_cosine(const CosineSums& sums);

/// Sum over the unordered pairs of distinct rows of their cosine similarity, times two:
/// |sum u_i|^2 - sum |u_i|^2 on the rows scaled to unit length (a zero row stays zero).
/// `rows` is row-major with `width` columns.
double off_diagonal_cosine_sum(std::span<const double> rows, std::size_t width);

/// One minus the mean cosine similarity of the pairs of distinct user vectors; NaN for a
/// single user. `vectors` is row-major, `users` rows of `width` columns.
double personalisation_score(std::span<const double> vectors, std::size_t users, std::size_t width);

/// The mean over users (contiguous groups of `users`) of the mean cosine similarity of
/// the pairs of distinct rows of `features`; groups of one row do not count.
double mean_intra_list_similarity(std::span<const std::int64_t> users, std::span<const double> features,
                                  std::size_t width);

/// The mean absolute change of a statistic between consecutive time windows; windows
/// without a value (NaN) are skipped, and fewer than two windows give 0.
double mean_absolute_change(std::span<const double> windows);

/// The mean over consecutive time windows of the average of the relative changes of the
/// mean and of the standard deviation, each change divided by the previous window's value
/// (the mean's magnitude), floored at 1e-10; fewer than two windows give 0.
double mean_relative_change(std::span<const double> means, std::span<const double> stds);

/// The refusal of item metadata whose `columns` hold values that are not numbers: the
/// similarity metrics compare items by numeric metadata (on pandas and Spark alike).
std::string non_numeric_metadata_message(const std::vector<std::string>& columns);

}  // namespace pellar::core::metrics
