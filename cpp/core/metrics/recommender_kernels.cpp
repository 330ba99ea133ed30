/*
 * Computes recommender quality figures from flat arrays: relevance counts, ranking scores cut at
 * k, similarity between vectors, and change across windows. The per-user functions walk the rows
 * through `for_each_group`, so a user's rows must be adjacent and already in rank order, and they
 * average with `SkippingMean`, so a user whose figure is NaN drops out of the result. The
 * similarity functions avoid comparing vectors pair by pair: `cosine_sums` accumulates unit
 * vectors in one pass, and `off_diagonal` derives the pair sum from them.
 */
#include "core/metrics/recommender_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "common/known_names.hpp"

namespace pellar::core::metrics {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The threshold is inclusive: at 3.0 a score of 3.0 is relevant. A missing score never is.
bool relevant(double score, double threshold) { return !std::isnan(score) && score >= threshold; }

// Calls `visit(begin, end)` for each contiguous group of rows with a user.
template <typename Visit>
void for_each_group(std::span<const std::int64_t> users, Visit&& visit) {
  std::size_t begin = 0;
  while (begin < users.size()) {
    // Groups are runs of equal ids, and a negative id marks rows without a user: ids 7, 7, -1, 4
    // give the visits (0, 2) and (3, 4). An id that reappears later would start a second group and
    // count twice in a mean over users.
    std::size_t end = begin + 1;
    while (end < users.size() && users[end] == users[begin]) ++end;
    if (users[begin] >= 0) visit(begin, end);
    begin = end;
  }
}

// A running mean that skips NaN, as the frame means do.
struct SkippingMean {
  double sum = 0.0;
  std::size_t count = 0;
  void add(double value) {
    if (std::isnan(value)) return;
    sum += value;
    ++count;
  }
  // An empty mean is NaN rather than zero, so an outer `SkippingMean` leaves it out.
  double value() const { return count == 0 ? kNaN : sum / static_cast<double>(count); }
};

// Per user, the mean of `row_value(hits, listed_relevant, position)` over the observed
// relevant rows of the list; then the mean over users.
template <typename RowValue>
double average_at_k(std::span<const std::int64_t> users, std::span<const double> pred, std::span<const double> observed,
                    std::size_t k, double threshold, RowValue&& row_value) {
  SkippingMean over_users;
  for_each_group(users, [&](std::size_t begin, std::size_t end) {
    const std::size_t stop = std::min(end, begin + k);
    std::int64_t listed_relevant = 0;
    for (std::size_t row = begin; row < stop; ++row) listed_relevant += relevant(observed[row], threshold) ? 1 : 0;
    // A user with no relevant row in the first k is left out of the mean and does not count as
    // zero.
    if (listed_relevant == 0) return;
    SkippingMean over_rows;
    std::int64_t hits = 0;
    for (std::size_t row = begin; row < stop; ++row) {
      const bool actual = relevant(observed[row], threshold);
      // `hits` must grow before `row_value` sees it, so that the current row counts. A relevant
      // row with a low prediction still adds a term, with `hits` unchanged, and so lowers the
      // mean.
      if (actual && relevant(pred[row], threshold)) ++hits;
      if (actual) over_rows.add(row_value(hits, listed_relevant, row - begin + 1));
    }
    over_users.add(over_rows.value());
  });
  return over_users.value();
}

// Positions start at 1, where log2(2) = 1 leaves the gain whole; at position 3 it is halved.
double discounted(double gain, std::size_t position) { return gain / std::log2(static_cast<double>(position) + 1.0); }

double scale_to_unit(std::span<const double> row, std::vector<double>& out) {
  double norm = 0.0;
  for (double value : row) norm += value * value;
  norm = std::sqrt(norm);
  out.assign(row.begin(), row.end());
  // A zero vector has no direction and dividing by its norm would give NaN, so it stays zero and
  // adds nothing to the sums.
  if (norm == 0.0) {
    std::fill(out.begin(), out.end(), 0.0);
    return 0.0;
  }
  for (double& value : out) value /= norm;
  // The squared length is measured after scaling instead of assumed to be 1, so that rounding
  // errors cancel when `off_diagonal` subtracts it.
  double squared = 0.0;
  for (double value : out) squared += value * value;
  return squared;
}

// Twice the sum of the cosine similarities of the unordered pairs of distinct vectors.
double off_diagonal(const CosineSums& sums) {
  double total_squared = 0.0;
  for (double value : sums.total) total_squared += value * value;
  // The squared length of a sum of vectors equals their own squared lengths plus twice the dot
  // products of the pairs. Two identical unit vectors give 4 - 2 = 2, twice their cosine of 1; two
  // orthogonal ones give 2 - 2 = 0.
  return total_squared - sums.squares;
}

double ratio(std::int64_t numerator, std::int64_t denominator) {
  return denominator == 0 ? kNaN : static_cast<double>(numerator) / static_cast<double>(denominator);
}

}  // namespace

RelevanceCounts relevance_counts(std::span<const double> pred, std::span<const double> label, double threshold) {
  RelevanceCounts counts;
  // The loop is bounded by `pred`, so `label` must be at least as long and in the same row order.
  for (std::size_t i = 0; i < pred.size(); ++i) {
    const bool p = relevant(pred[i], threshold);
    const bool l = relevant(label[i], threshold);
    counts.all_pred_pos += p ? 1 : 0;
    counts.all_pos += l ? 1 : 0;
    counts.correct_pos += (p && l) ? 1 : 0;
  }
  return counts;
}

double precision_of(const RelevanceCounts& counts) { return ratio(counts.correct_pos, counts.all_pred_pos); }

double recall_of(const RelevanceCounts& counts) { return ratio(counts.correct_pos, counts.all_pos); }

double f1_of(const RelevanceCounts& counts) {
  const double p = precision_of(counts);
  const double r = recall_of(counts);
  // Zero precision and recall would divide zero by zero, so the score is NaN, as it is when either
  // is undefined.
  if (std::isnan(p) || std::isnan(r) || p + r == 0.0) return kNaN;
  return 2.0 * (p * r) / (p + r);
}

double mean_average_precision(std::span<const std::int64_t> users, std::span<const double> pred,
                              std::span<const double> observed, std::size_t k, double threshold) {
  // Each relevant row contributes the precision up to its position. With threshold 3, k = 3,
  // observed 5, 1, 4 and all predictions 4, the terms are 1/1 and 2/3, and the user's mean is 5/6.
  return average_at_k(users, pred, observed, k, threshold, [](std::int64_t hits, std::int64_t, std::size_t position) {
    return static_cast<double>(hits) / static_cast<double>(position);
  });
}

double mean_average_recall(std::span<const std::int64_t> users, std::span<const double> pred,
                           std::span<const double> observed, std::size_t k, double threshold) {
  // The denominator is the number of relevant rows within the first k, not in the user's whole
  // list. The example of `mean_average_precision` gives 1/2 and 2/2, so 0.75.
  return average_at_k(users, pred, observed, k, threshold,
                      [](std::int64_t hits, std::int64_t listed_relevant, std::size_t) {
                        return static_cast<double>(hits) / static_cast<double>(listed_relevant);
                      });
}

double normalised_dcg(std::span<const std::int64_t> users, std::span<const double> observed,
                      std::span<const std::int64_t> join_order, std::size_t k) {
  SkippingMean over_users;
  std::vector<std::size_t> ideal;
  for_each_group(users, [&](std::size_t begin, std::size_t end) {
    double dcg = 0.0;
    const std::size_t stop = std::min(end, begin + k);
    for (std::size_t row = begin; row < stop; ++row) {
      // A missing gain adds nothing but keeps its position, so later rows are still discounted by
      // their true rank.
      if (!std::isnan(observed[row])) dcg += discounted(observed[row], row - begin + 1);
    }
    // The ideal order ranks the user's whole group, not just the first k, so a high gain listed
    // below the cut lowers the score. For gains 1, 3, 2 and k = 2, DCG is 2.89, the ideal 3, 2
    // gives 4.26, and the ratio is 0.68.
    ideal.resize(end - begin);
    std::iota(ideal.begin(), ideal.end(), begin);
    std::sort(ideal.begin(), ideal.end(), [&](std::size_t a, std::size_t b) {
      // Missing gains are placed last explicitly, because comparing NaN directly would break the
      // strict ordering `std::sort` requires.
      const bool a_missing = std::isnan(observed[a]);
      const bool b_missing = std::isnan(observed[b]);
      if (a_missing != b_missing) return b_missing;
      if (!a_missing && observed[a] != observed[b]) return observed[a] > observed[b];
      return join_order[a] < join_order[b];
    });
    double idcg = 0.0;
    for (std::size_t place = 0; place < std::min(ideal.size(), k); ++place) {
      const double gain = observed[ideal[place]];
      if (!std::isnan(gain)) idcg += discounted(gain, place + 1);
    }
    // A user whose gains are all zero or missing gives 0/0, a NaN that the mean skips.
    over_users.add(dcg / idcg);
  });
  return over_users.value();
}

std::vector<std::size_t> top_k_rows(std::span<const std::int64_t> users, std::size_t k) {
  std::vector<std::size_t> rows;
  for_each_group(users, [&](std::size_t begin, std::size_t end) {
    // Row indices come out in ascending order: users 7, 7, 7, 4 with k = 2 give rows 0, 1 and 3.
    for (std::size_t row = begin; row < std::min(end, begin + k); ++row) rows.push_back(row);
  });
  return rows;
}

CosineSums cosine_sums(std::span<const double> rows, std::size_t width) {
  CosineSums sums;
  sums.total.assign(width, 0.0);
  // This return also prevents the division by `width` below.
  if (width == 0) return sums;
  // Zero vectors are included in the count, so they pull a mean cosine towards zero.
  sums.count = rows.size() / width;
  std::vector<double> unit;
  for (std::size_t i = 0; i < sums.count; ++i) {
    sums.squares += scale_to_unit(rows.subspan(i * width, width), unit);
    for (std::size_t j = 0; j < width; ++j) sums.total[j] += unit[j];
  }
  return sums;
}

double mean_pair_cosine(const CosineSums& sums) {
  if (sums.count < 2) return kNaN;
  const double n = static_cast<double>(sums.count);
  // `off_diagonal` counts each pair twice, so the divisor is the number of ordered pairs: 6 for
  // three vectors.
  return off_diagonal(sums) / (n * (n - 1.0));
}

double off_diagonal_cosine_sum(std::span<const double> rows, std::size_t width) {
  if (width == 0) return 0.0;
  return off_diagonal(cosine_sums(rows, width));
}

// One minus the mean cosine between users: identical vectors score 0 and mutually orthogonal ones
// 1. `users` must equal the number of rows in `vectors`, because the pair count comes from it
// alone.
double personalisation_score(std::span<const double> vectors, std::size_t users, std::size_t width) {
  const double pairs = static_cast<double>(users) * (static_cast<double>(users) - 1.0) / 2.0;
  return 1.0 - off_diagonal_cosine_sum(vectors, width) / (pairs * 2.0);
}

double mean_intra_list_similarity(std::span<const std::int64_t> users, std::span<const double> features,
                                  std::size_t width) {
  SkippingMean over_users;
  for_each_group(users, [&](std::size_t begin, std::size_t end) {
    const double n = static_cast<double>(end - begin);
    const double pairs = n * (n - 1.0) / 2.0;
    // A user with a single item has no pairs and gives 0/0, so the mean skips that user.
    over_users.add(off_diagonal_cosine_sum(features.subspan(begin * width, (end - begin) * width), width) /
                   (pairs * 2.0));
  });
  return over_users.value();
}

double mean_absolute_change(std::span<const double> windows) {
  double sum = 0.0;
  std::size_t steps = 0;
  double previous = kNaN;
  for (double value : windows) {
    // A missing window is bridged, not treated as a break: 1, NaN, 4, 2 gives steps of 3 and 2,
    // and a mean of 2.5.
    if (std::isnan(value)) continue;
    if (!std::isnan(previous)) {
      sum += std::fabs(value - previous);
      ++steps;
    }
    previous = value;
  }
  return steps == 0 ? 0.0 : sum / static_cast<double>(steps);
}

double mean_relative_change(std::span<const double> means, std::span<const double> stds) {
  constexpr double kFloor = 1e-10;
  const std::size_t windows = std::min(means.size(), stds.size());
  if (windows < 2) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 1; i < windows; ++i) {
    // The floor keeps the division finite when the previous value is zero. Means 10, 12 and
    // deviations 2, 1 give changes of 0.2 and 0.5, so this step adds 0.35.
    const double mean_change = std::fabs(means[i] - means[i - 1]) / std::max(std::fabs(means[i - 1]), kFloor);
    const double std_change = std::fabs(stds[i] - stds[i - 1]) / std::max(stds[i - 1], kFloor);
    sum += (mean_change + std_change) / 2.0;
  }
  return sum / static_cast<double>(windows - 1);
}

// Only builds the text, naming the columns at fault; raising it is left to the caller.
std::string non_numeric_metadata_message(const std::vector<std::string>& columns) {
  return "The item metadata columns " + common::listed_names(columns) +
         " hold values that are not numbers; personalisation and intra-list similarity compare items by numeric "
         "metadata: encode or drop those columns, or leave both metrics out with metric_filter.";
}

}  // namespace pellar::core::metrics
