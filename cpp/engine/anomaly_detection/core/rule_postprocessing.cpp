/*
 * Three independent filters compare rules pairwise, so their work can grow with the square of the
 * list length. clean_rules and prune_redundant_rules test a rule against those already kept, while
 * consolidate_broader_rules tests it against the full list through is_rule_broader and
 * is_side_broader. The results are positions in the list that was passed in, so a caller chaining
 * filters must map them back in between.
 */
#include "engine/anomaly_detection/core/rule_postprocessing.hpp"

#include <algorithm>
#include <numeric>
#include <set>

namespace pellar::engine::anomaly_detection::core {

bool is_side_broader(std::span<const Bounds> first, std::span<const Bounds> second) {
  // Surplus intervals of the longer side are ignored, and with no pair to compare the answer is
  // true.
  const std::size_t pairs = std::min(first.size(), second.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    if (!first[i] || !second[i]) continue;
    // Strict comparisons: equal bounds cover, and a NaN bound never fails the test.
    if (first[i]->first > second[i]->first) return false;
    if (first[i]->second < second[i]->second) return false;
  }
  return true;
}

bool is_rule_broader(const RuleListView& rules, std::size_t first, std::size_t second) {
  if (!is_side_broader(rules.side_bounds(first, false), rules.side_bounds(second, false))) return false;
  return is_side_broader(rules.side_bounds(first, true), rules.side_bounds(second, true));
}

std::vector<std::size_t> clean_rules(const RuleListView& rules) {
  std::vector<std::size_t> unique;
  for (std::size_t candidate = 0; candidate < rules.size(); ++candidate) {
    const bool duplicate = std::any_of(unique.begin(), unique.end(), [&](std::size_t kept) {
      return rules.same_side(kept, candidate, false) && rules.same_side(kept, candidate, true);
    });
    if (!duplicate) unique.push_back(candidate);
  }
  return unique;
}

std::vector<std::size_t> consolidate_broader_rules(const RuleListView& rules) {
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    bool dropped = false;
    for (std::size_t j = 0; j < rules.size() && !dropped; ++j) {
      // A rule that covers j cannot be dropped by it, so two rules with equal bounds both stay.
      if (j == i || is_rule_broader(rules, i, j)) continue;
      dropped = is_rule_broader(rules, j, i);
    }
    if (!dropped) kept.push_back(i);
  }
  return kept;
}

std::vector<std::size_t> prune_redundant_rules(const RuleListView& rules) {
  std::vector<std::size_t> order(rules.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Shorter antecedents come first, so a rule meets its possible generalisations already in
  // pruned; ties keep list order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rules.antecedent_size(a) < rules.antecedent_size(b); });
  std::vector<std::size_t> pruned;
  for (std::size_t rule : order) {
    const auto texts = rules.antecedent_texts(rule);
    const std::set<std::string> own(texts.begin(), texts.end());
    bool dropped = false;
    for (std::size_t kept : pruned) {
      if (!rules.same_side(kept, rule, true)) continue;
      const auto kept_texts = rules.antecedent_texts(kept);
      const bool extends = std::all_of(kept_texts.begin(), kept_texts.end(),
                                       [&](const std::string& text) { return own.count(text) > 0; });
      // With A -> C kept at 0.8, A, B -> C is dropped at 0.75 or 0.8 and stays at 0.85.
      if (extends && rules.confidence(rule) <= rules.confidence(kept)) {
        dropped = true;
        break;
      }
    }
    if (!dropped) pruned.push_back(rule);
  }
  return pruned;
}

}  // namespace pellar::engine::anomaly_detection::core
