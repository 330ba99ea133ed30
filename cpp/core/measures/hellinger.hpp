#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace pellar::core::measures {

/// The key under which the bound `hellinger_distance` function is held (the EDA tree
/// recognises it by identity).
inline constexpr const char* kHellingerDistanceKey = "eda_pipeline.hellinger_distance";

/// The random subsets behind the significance of `hellinger_distance`.
inline constexpr std::int64_t kHellingerSubsets = 1000;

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

/// How many entries of a null distribution of `of` entries lie at or above a distance, among
/// the first `drawn` of them.
struct NullCount {
  std::int64_t at_least = 0;
  std::int64_t drawn = 0;
  std::int64_t of = 0;
  /// at_least / of: the share of `share_at_least` once every entry is drawn, and on the same
  /// side of a decision when the draws stopped early; NaN for an empty null.
  double share() const;
};

/// When only a decision on the share of `hellinger_null` entries at or above a distance is
/// wanted: `decided_above` is the largest count of such entries on one side of the decision.
/// The draws stop once the count passes it (later draws can only raise it), and, with
/// `exact_below` false, also once the draws left cannot make it pass.
struct NullDecision {
  std::int64_t decided_above = 0;
  bool exact_below = true;
};

/// The count of entries of `hellinger_null(codes, categories, size, num_samples, seed)` at or
/// above `distance`, over all of them, or over the first ones that settle `decision`.
NullCount hellinger_null_count(std::span<const std::int64_t> codes, std::int64_t categories, std::int64_t size,
                               std::int64_t num_samples, std::uint64_t seed, double distance,
                               std::optional<NullDecision> decision = std::nullopt);

/// The largest count c of `num_samples` whose share c / num_samples `holds`, for a condition
/// that holds for small shares up to some count and no further; -1 when it holds for none.
template <typename Holds>
std::int64_t largest_count_where(std::int64_t num_samples, Holds&& holds) {
  std::int64_t c = -1;
  while (c < num_samples && holds(static_cast<double>(c + 1) / static_cast<double>(num_samples))) ++c;
  return c;
}

/// The share of null entries at or above `distance` (1.0 for an empty null is not used:
/// an empty null answers NaN).
double share_at_least(std::span<const double> null, double distance);

}  // namespace pellar::core::measures
