#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace pellar::core::algorithms::trees {

// The one rule by which every segment tree picks its split among the candidates of a node:
// candidates are offered in the search's order (columns in order, each column's candidates
// in order) and one replaces the best so far only when it is strictly better. A missing
// score (NaN) never wins and any present score beats a missing one; trees that break ties
// choose, among equal scores, the split whose sides are closer in size.

/// The rows on each side of a candidate split.
struct SplitSizes {
  std::int64_t left = 0;
  std::int64_t right = 0;
};

/// The direction of the scores and the tie rule of one tree.
struct SplitOrder {
  bool maximize = true;
  /// Whether equal scores go to the more even split (else the earlier candidate keeps them).
  bool even_ties = false;
};

/// Whether a candidate scored `score` beats the incumbent scored `incumbent` (NaN: missing).
/// Sizes take part only for trees with `even_ties` and only when both are known.
bool better_split(const SplitOrder& order, double score, double incumbent, const std::optional<SplitSizes>& sizes = {},
                  const std::optional<SplitSizes>& incumbent_sizes = {});

/// The running best of one node's search.
class SplitChoice {
 public:
  /// A search whose incumbent is first scored `initial`: NaN for none, or minus infinity for
  /// the trees that report that score when no candidate is found.
  explicit SplitChoice(SplitOrder order = {}, double initial = std::numeric_limits<double>::quiet_NaN())
      : order_(order), score_(initial) {}

  /// Offers candidate `candidate` of column `column`; answers whether it is now the best.
  bool offer(std::size_t column, std::size_t candidate, double score, const std::optional<SplitSizes>& sizes = {});

  /// Whether any candidate won.
  bool found() const { return column_.has_value(); }
  std::size_t column() const { return *column_; }
  std::size_t candidate() const { return candidate_; }
  /// The best score (the initial one when no candidate won).
  double score() const { return score_; }
  /// How many candidates were offered.
  std::int64_t compared() const { return compared_; }

 private:
  SplitOrder order_;
  double score_;
  std::optional<SplitSizes> sizes_;
  std::optional<std::size_t> column_;
  std::size_t candidate_ = 0;
  std::int64_t compared_ = 0;
};

}  // namespace pellar::core::algorithms::trees
