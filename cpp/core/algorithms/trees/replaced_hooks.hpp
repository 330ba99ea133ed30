#pragma once

#include <optional>
#include <utility>

namespace pellar::core::algorithms::trees {

// Which of the operations a tree's native search and listings read the tree's class
// replaces (by a subclass, or by a class attribute), asked of the class once when a growth
// begins (every tree family fills the fields of the operations it has; the others stay
// false). Any replaced scoring hook turns the native sweep off; a replaced x accessor also
// answers the values each column's candidates are listed from.
struct ReplacedSearchHooks {
  bool score_split = false;  // a hook of the configured trees only
  bool score_split_categorical = false;
  bool score_split_continuous = false;
  bool get_x_masked_feature = false;  // the frame trees' accessors
  bool get_y_masked_feature = false;
  bool score_condition = false;   // the dataset drift and metric trees
  bool score_from_cache = false;  // the dataset metric tree
  bool simplify_segment_name = false;
  // The frame drift tree: a handler of the user's registered for arrays that takes the place
  // of the built-in test or binning its native sweep stands in for.
  bool measure_handler = false;

  /// Whether a hook that scores a split's sides is replaced.
  bool scores_splits() const { return score_split || score_split_categorical || score_split_continuous; }
  /// Whether a hook the native sweep stands in for is replaced: a split's or a condition's
  /// score, or a node's values.
  bool any() const {
    return scores_splits() || get_x_masked_feature || get_y_masked_feature || score_condition || score_from_cache;
  }
};

// Keeps what was probed at the start of a growth (the replaced hooks, or a family's record
// that holds them) in the tree while it grows; the answer before (none, or that of an
// enclosing growth) comes back when it ends, however it ends.
template <class Held>
class GrowthHooksScope {
 public:
  GrowthHooksScope(std::optional<Held>& slot, Held held) : slot_(slot), saved_(std::exchange(slot, std::move(held))) {}
  ~GrowthHooksScope() { slot_ = std::move(saved_); }
  GrowthHooksScope(const GrowthHooksScope&) = delete;
  GrowthHooksScope& operator=(const GrowthHooksScope&) = delete;

 private:
  std::optional<Held>& slot_;
  std::optional<Held> saved_;
};

}  // namespace pellar::core::algorithms::trees
