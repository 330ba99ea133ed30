#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace pellar::core::measures {

/// The key under which the bound `hellinger_distance` function is held (the EDA tree
/// recognises it by identity).
inline constexpr const char* kHellingerDistanceKey = "eda_pipeline.hellinger_distance";

// The Hellinger distance of two samples' category frequencies and the null distribution of
// the distance between a sample and its random subsets. Samples arrive as category codes
// (0 .. categories-1, shared by both samples); a member's order only decides the order in
// which the terms are summed.

/// sqrt(sum_m (sqrt(p_m) - sqrt(q_m))^2) / sqrt(2) with p_m = counts1[m] / n1 and
/// q_m = counts2[m] / n2, summed in member order; 0.0 when both samples are empty.
double hellinger_from_counts(std::span<const std::int64_t> counts1, std::int64_t n1,
                             std::span<const std::int64_t> counts2, std::int64_t n2);

/// The category counts of `codes` over `categories` members.
std::vector<std::int64_t> category_counts(std::span<const std::int64_t> codes, std::int64_t categories);

/// Uniform random subsets of S of the positions 0 .. L-1, drawn one after the other from a
/// seeded generator by a partial shuffle of one persistent permutation: each draw moves
/// min(S, L-S) positions, which are either the chosen ones or the left-out ones.
class SubsetDraws {
 public:
  SubsetDraws(std::int64_t size, std::int64_t length, std::uint64_t seed);
  /// The next subset: `moved()` holds `chosen()` ? the S chosen positions : the L-S others.
  void next();
  std::span<const std::int64_t> moved() const { return {permutation_.data(), static_cast<std::size_t>(moved_)}; }
  bool chosen() const { return chosen_; }
  /// The next subset as a mask over the L positions.
  std::vector<std::uint8_t> next_mask();

 private:
  std::uint64_t below(std::uint64_t bound);
  std::vector<std::int64_t> permutation_;
  std::int64_t moved_ = 0;
  bool chosen_ = true;
  std::mt19937_64 engine_;
};

/// The null distribution of the Hellinger distance between the parent sample (`codes`) and
/// `num_samples` random subsets of `size` of its values, drawn by `SubsetDraws` seeded with
/// `seed`; the same numbers as scoring each drawn subset with `hellinger_from_counts`.
std::vector<double> hellinger_null(std::span<const std::int64_t> codes, std::int64_t categories, std::int64_t size,
                                   std::int64_t num_samples, std::uint64_t seed);

/// The share of null entries at or above `distance` (1.0 for an empty null is not used:
/// an empty null answers NaN).
double share_at_least(std::span<const double> null, double distance);

}  // namespace pellar::core::measures
