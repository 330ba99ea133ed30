#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/anomaly_detection/core/rule_postprocessing.hpp"

namespace pellar::engine::anomaly_detection::core {

// Rule records held outside the mining table (any objects with a rule's attributes), read
// once into plain facts for the post-processing filters. Values that only the host can
// compare (names, category lists, other items) arrive as numbers: equal numbers stand for
// equal values, so the filters compare rules without asking the host again.

/// One item of a rule side: a feature, or any other value.
struct SideItem {
  std::int64_t object = 0;  // the same number: the same object, which always equals itself
  bool feature = false;
  std::int64_t value = 0;  // not a feature: equal numbers compare equal
  std::string dtype;
  std::int64_t name = 0;          // equal numbers: equal names
  std::int64_t categories = 0;    // "cat" features: equal numbers: equal category lists
  std::optional<double> min_val;  // nothing: the bound is None
  std::optional<double> max_val;
  bool min_readable = true;  // false: a bound that is no number
  bool max_readable = true;
};

/// Whether two items are equal as the host compares them: the same object, or equal other
/// values, or features of one kind and name with equal categories or bounds (bounds within
/// a relative 1e-6; None only equals None). Comparing a bound that is no number raises
/// `TypeMismatch`, as reading any part of a rule that is not of its type does.
bool same_item(const SideItem& first, const SideItem& second);

/// What the filters read of one rule; each filter reads only its own part. A part that was
/// not of its type fails when a filter reads it, so a rule never compared never fails.
struct RuleFacts {
  std::vector<SideItem> antecedent;
  std::vector<SideItem> consequent;
  std::vector<Bounds> antecedent_bounds;
  std::vector<Bounds> consequent_bounds;
  bool antecedent_bounds_readable = true;
  bool consequent_bounds_readable = true;
  std::vector<std::string> antecedent_texts;
  std::size_t antecedent_size = 0;
  std::optional<double> confidence;
};

/// A RuleListView over rule facts.
class RuleFactsView final : public RuleListView {
 public:
  explicit RuleFactsView(std::span<const RuleFacts> rules) : rules_(rules) {}
  std::size_t size() const override { return rules_.size(); }
  std::vector<Bounds> side_bounds(std::size_t rule, bool consequent) const override;
  bool same_side(std::size_t first, std::size_t second, bool consequent) const override;
  std::vector<std::string> antecedent_texts(std::size_t rule) const override { return rules_[rule].antecedent_texts; }
  std::size_t antecedent_size(std::size_t rule) const override { return rules_[rule].antecedent_size; }
  double confidence(std::size_t rule) const override;

 private:
  std::span<const RuleFacts> rules_;
};

}  // namespace pellar::engine::anomaly_detection::core
