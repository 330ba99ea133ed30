/*
 * Compares rules by their plain facts and raises TypeMismatch for an unreadable part when it is
 * read. same_side goes item by item through same_item, which leaves numeric bounds to close_bound.
 * A comparison settled earlier never reaches the unreadable value, so the order of the checks
 * decides which rules raise.
 */
#include "engine/anomaly_detection/core/rule_facts.hpp"

#include <algorithm>

#include "common/errors.hpp"
#include "engine/anomaly_detection/core/mined_rule.hpp"

namespace pellar::engine::anomaly_detection::core {
namespace {

[[noreturn]] void unreadable() {
  throw common::TypeMismatch("A value given to this call, or read by it, is not of a type it can take.");
}

bool close_bound(const std::optional<double>& a, bool a_readable, const std::optional<double>& b, bool b_readable) {
  // None is settled first: two Nones are equal, and None against a bound that is no number is
  // unequal without raising.
  if (!a || !b) return !a && !b;
  if (!a_readable || !b_readable) unreadable();
  return close_bounds(*a, *b);
}

}  // namespace

bool same_item(const SideItem& first, const SideItem& second) {
  // An item with unreadable bounds still equals itself, since identity is checked before any
  // bound.
  if (first.object == second.object) return true;
  if (first.feature != second.feature) return false;
  if (!first.feature) return first.value == second.value;
  if (first.dtype != second.dtype || first.name != second.name) return false;
  if (first.dtype == "cat") return first.categories == second.categories;
  return close_bound(first.min_val, first.min_readable, second.min_val, second.min_readable) &&
         close_bound(first.max_val, first.max_readable, second.max_val, second.max_readable);
}

std::vector<Bounds> RuleFactsView::side_bounds(std::size_t rule, bool consequent) const {
  const RuleFacts& facts = rules_[rule];
  if (!(consequent ? facts.consequent_bounds_readable : facts.antecedent_bounds_readable)) unreadable();
  return consequent ? facts.consequent_bounds : facts.antecedent_bounds;
}

double RuleFactsView::confidence(std::size_t rule) const {
  if (!rules_[rule].confidence) unreadable();
  return *rules_[rule].confidence;
}

bool RuleFactsView::same_side(std::size_t first, std::size_t second, bool consequent) const {
  const std::vector<SideItem>& a = consequent ? rules_[first].consequent : rules_[first].antecedent;
  const std::vector<SideItem>& b = consequent ? rules_[second].consequent : rules_[second].antecedent;
  // The sizes must match first, as std::equal takes the length from `a` alone. Order counts: the
  // same features in another order are a different side.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_item);
}

}  // namespace pellar::engine::anomaly_detection::core
