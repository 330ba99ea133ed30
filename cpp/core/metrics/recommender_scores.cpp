/*
 * Scores recommenders from plain columns paired by position, with no state kept between calls. A
 * missing score is handled in two ways: the relevance flags and the user vectors pass over NaN,
 * while the two error means carry it into their result. The user vectors take two passes over the
 * rows, since a row's weight needs its user's complete total.
 */
#include "core/metrics/recommender_scores.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellar::core::metrics {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Keeps the drift divisions defined when the training mean or spread is 0: a mean going from 0 to
// 0.5 then counts as a change of 500000.
constexpr double kDriftFloor = 0.000001;

}  // namespace

std::vector<std::uint8_t> relevant_flags(std::span<const double> scores, double threshold) {
  std::vector<std::uint8_t> flags(scores.size());
  for (std::size_t i = 0; i < scores.size(); ++i) flags[i] = !std::isnan(scores[i]) && scores[i] >= threshold;
  return flags;
}

double mean_absolute_error(std::span<const double> pred, std::span<const double> label) {
  double sum = 0.0;
  for (std::size_t i = 0; i < pred.size(); ++i) sum += std::fabs(pred[i] - label[i]);
  return pred.empty() ? kNaN : sum / static_cast<double>(pred.size());
}

double root_mean_squared_error(std::span<const double> pred, std::span<const double> label) {
  double sum = 0.0;
  for (std::size_t i = 0; i < pred.size(); ++i) sum += (pred[i] - label[i]) * (pred[i] - label[i]);
  return pred.empty() ? kNaN : std::sqrt(sum / static_cast<double>(pred.size()));
}

UserVectors score_weighted_user_vectors(std::span<const std::int64_t> users, std::span<const double> scores,
                                        std::span<const double> metadata, std::size_t width) {
  UserVectors out;
  // The highest code sets the size, so codes 0 and 2 give three users, and user 1, without rows,
  // keeps a vector of zeros.
  for (std::int64_t user : users) out.users = std::max(out.users, static_cast<std::size_t>(user + 1));
  std::vector<double> weight_sums(out.users, 0.0);
  for (std::size_t row = 0; row < users.size(); ++row) {
    if (users[row] >= 0 && !std::isnan(scores[row])) weight_sums[static_cast<std::size_t>(users[row])] += scores[row];
  }
  out.vectors.assign(out.users * width, 0.0);
  for (std::size_t row = 0; row < users.size(); ++row) {
    if (users[row] < 0) continue;
    const auto user = static_cast<std::size_t>(users[row]);
    // Scores 4 and 1 of one user give the weights 0.8 and 0.2.
    const double weight = scores[row] / weight_sums[user];
    for (std::size_t j = 0; j < width; ++j) {
      const double part = metadata[row * width + j] * weight;
      // A missing score or metadata cell makes the part NaN and drops it. The other weights are
      // not rescaled: weights 0.8 and 0.2 on the values 10 and NaN give 8, not 10.
      if (!std::isnan(part)) out.vectors[user * width + j] += part;
    }
  }
  // Infinities can still get in, for example from a nonzero score over a total of 0, and
  // infinities of opposite sign add up to NaN.
  out.finite = std::all_of(out.vectors.begin(), out.vectors.end(), [](double value) { return std::isfinite(value); });
  return out;
}

NonFinite first_non_finite(std::span<const double> values) {
  for (double value : values) {
    // NaN is tested first because isfinite is false for it too and would report it as infinite.
    if (std::isnan(value)) return NonFinite::kNaN;
    if (!std::isfinite(value)) return NonFinite::kInfinite;
  }
  return NonFinite::kNone;
}

// Training mean 10 and spread 2 against test mean 12 and spread 3 give 0.2 and 0.5, so the score
// is 0.35.
double prediction_drift_score(double train_mean, double train_std, double test_mean, double test_std) {
  // The floor applies to the magnitude of the training mean, so a negative mean still
  // scales the change by its own size.
  const double mean_drift = std::fabs(train_mean - test_mean) / std::max(std::fabs(train_mean), kDriftFloor);
  const double spread_drift = std::fabs(train_std - test_std) / std::max(train_std, kDriftFloor);
  return (mean_drift + spread_drift) / 2.0;
}

}  // namespace pellar::core::metrics
