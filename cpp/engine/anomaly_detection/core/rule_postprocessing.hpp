#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace pellar::engine::anomaly_detection::core {

// Thinning a list of mined rules: duplicates out, rules covered by a broader one out, rules
// that only add conditions to a kept rule without raising the confidence out. The filters
// read rules through a view, so the same code serves the native mining road and rule records
// held by Python; they return positions into the list and never change it.

/// The interval of a feature, or nothing when it has none (a categorical feature).
using Bounds = std::optional<std::pair<double, double>>;

class RuleListView {
 public:
  virtual ~RuleListView() = default;
  virtual std::size_t size() const = 0;
  /// The intervals of one side of a rule, in rule order.
  virtual std::vector<Bounds> side_bounds(std::size_t rule, bool consequent) const = 0;
  /// Whether one side of two rules are equal lists of equal features.
  virtual bool same_side(std::size_t first, std::size_t second, bool consequent) const = 0;
  /// The text forms of a rule's antecedent features.
  virtual std::vector<std::string> antecedent_texts(std::size_t rule) const = 0;
  virtual std::size_t antecedent_size(std::size_t rule) const = 0;
  virtual double confidence(std::size_t rule) const = 0;
};

/// Whether the first list of intervals covers the second, position by position.
bool is_side_broader(std::span<const Bounds> first, std::span<const Bounds> second);

/// Whether rule `first` covers rule `second` (antecedents, then consequents).
bool is_rule_broader(const RuleListView& rules, std::size_t first, std::size_t second);

/// Positions of the first rule of each distinct pair of sides, in order.
std::vector<std::size_t> clean_rules(const RuleListView& rules);

/// Positions of the rules that no other entry covers without being covered in return.
std::vector<std::size_t> consolidate_broader_rules(const RuleListView& rules);

/// Positions of the rules kept by redundancy pruning, by ascending antecedent length.
std::vector<std::size_t> prune_redundant_rules(const RuleListView& rules);

}  // namespace pellar::engine::anomaly_detection::core
