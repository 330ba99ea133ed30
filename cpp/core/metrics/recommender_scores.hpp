#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pellar::core::metrics {

// The recommender metrics' scores over plain columns: relevance flags, errors of paired
// scores, the users' taste vectors of the personalisation metric and the drift of a model's
// predictions. Columns are paired by position; missing scores are NaN.

/// Whether each score is relevant: present and at least `threshold`.
std::vector<std::uint8_t> relevant_flags(std::span<const double> scores, double threshold);

/// The mean absolute difference of the paired scores; NaN without a pair.
double mean_absolute_error(std::span<const double> pred, std::span<const double> label);

/// The root of the mean squared difference of the paired scores; NaN without a pair.
double root_mean_squared_error(std::span<const double> pred, std::span<const double> label);

/// Each user's mean of its listed items' metadata (row-major, `width` columns), weighted by
/// the listed scores over the user's total score; missing parts add nothing. `users` holds a
/// code per listed row (negative: no user), the users being 0..max code.
struct UserVectors {
  std::size_t users = 0;
  std::vector<double> vectors;  // users x width, row-major
  bool finite = true;           // no component infinite or NaN
};
UserVectors score_weighted_user_vectors(std::span<const std::int64_t> users, std::span<const double> scores,
                                        std::span<const double> metadata, std::size_t width);

/// The first value that is not finite, by kind.
enum class NonFinite { kNone, kNaN, kInfinite };
NonFinite first_non_finite(std::span<const double> values);

/// The mean of the relative change of the predictions' mean (over the training mean's
/// magnitude) and of their spread (over the training spread), each floor 1e-6.
double prediction_drift_score(double train_mean, double train_std, double test_mean, double test_std);

}  // namespace pellar::core::metrics
