/*
 * Filters and compares Python rule records by first reading them into plain RuleFacts, which the
 * core functions work on. Each filter call builds one RuleReader, reads the parts its mask names,
 * lets the core return the positions to keep, and picks the original records at those positions.
 * Names, categories and other values become numbers that can be compared only within that one
 * reader.
 */
#include "engine/anomaly_detection/core/py/rules_helpers.hpp"

#include <string>
#include <unordered_map>
#include <vector>

#include "common/py/conversions.hpp"
#include "engine/anomaly_detection/core/py/platform_records.hpp"
#include "engine/anomaly_detection/core/rule_facts.hpp"

namespace pellar::engine::anomaly_detection::core::py {
namespace {

/// A number, or nothing (with `readable` cleared) for a value that is no number.
std::optional<double> number_of(nb::handle value, bool& readable) {
  // -1.0 is both a valid result and the error signal of PyFloat_AsDouble, so the pending Python
  // error decides. It must be cleared, or it would surface in a later Python call. The flag is
  // never set back to true, so one flag can cover a whole side.
  const double number = PyFloat_AsDouble(value.ptr());
  if (number == -1.0 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    readable = false;
    return std::nullopt;
  }
  return number;
}

Bounds bounds_of(nb::handle feature, bool& readable) {
  // Missing or None bounds mean no interval and leave `readable` as it is; a bound that is no
  // number clears it.
  if (!nb::hasattr(feature, "min_val") || !nb::hasattr(feature, "max_val")) return std::nullopt;
  nb::object low = feature.attr("min_val");
  nb::object high = feature.attr("max_val");
  if (low.is_none() || high.is_none()) return std::nullopt;
  const std::optional<double> a = number_of(low, readable);
  const std::optional<double> b = number_of(high, readable);
  return a && b ? Bounds(std::make_pair(*a, *b)) : std::nullopt;
}

std::vector<Bounds> side_of(nb::handle features, bool& readable) {
  std::vector<Bounds> bounds;
  for (nb::handle feature : features) bounds.push_back(bounds_of(feature, readable));
  return bounds;
}

// For the calls that compare two bare sides: an unreadable bound raises here at once, while
// RuleReader stores the flag and the error waits until a filter reads that side.
std::vector<Bounds> side_of(nb::handle features) {
  bool readable = true;
  std::vector<Bounds> bounds = side_of(features, readable);
  if (!readable) throw nb::cast_error();
  return bounds;
}

/// Numbers for Python values: a value takes the number of the first value seen that equals it.
class Interned {
 public:
  std::int64_t operator()(nb::handle value) {
    // A linear search by Python equality needs no hash, so lists of categories work too. The names
    // age, city, age get 0, 1, 0.
    for (std::size_t i = 0; i < seen_.size(); ++i) {
      if (python_equal(value, seen_[i])) return static_cast<std::int64_t>(i);
    }
    seen_.push_back(nb::borrow(value));
    return static_cast<std::int64_t>(seen_.size() - 1);
  }

 private:
  std::vector<nb::object> seen_;
};

// Bits of a mask. A part left out keeps its default in RuleFacts, such as an empty list, so a
// filter must run with the bits for all it reads.
enum Reads : unsigned { kSides = 1, kBounds = 2, kPruning = 4 };

/// The rules' facts, read once: the parts `reads` names.
class RuleReader {
 public:
  explicit RuleReader(nb::handle rules) : rules_(common::py::as_list(rules)) {}

  std::vector<RuleFacts> read(unsigned reads) {
    std::vector<RuleFacts> facts(rules_.size());
    for (std::size_t r = 0; r < rules_.size(); ++r) {
      nb::handle rule = rules_[r];
      if ((reads & kSides) != 0) facts[r].antecedent = items(rule.attr("antecedent"));
      if ((reads & (kSides | kPruning)) != 0) facts[r].consequent = items(rule.attr("consequent"));
      if ((reads & kBounds) != 0) {
        facts[r].antecedent_bounds = side_of(rule.attr("antecedent"), facts[r].antecedent_bounds_readable);
        facts[r].consequent_bounds = side_of(rule.attr("consequent"), facts[r].consequent_bounds_readable);
      }
      if ((reads & kPruning) != 0) {
        const nb::object antecedent = rule.attr("antecedent");
        for (nb::handle feature : antecedent) {
          facts[r].antecedent_texts.push_back(nb::cast<std::string>(common::py::as_str(feature)));
        }
        facts[r].antecedent_size = nb::len(antecedent);
        bool readable = true;
        // The local flag is dropped: an empty `confidence` already marks the value as unreadable,
        // and RuleFactsView raises when it is asked for.
        facts[r].confidence = number_of(rule.attr("confidence"), readable);
      }
    }
    return facts;
  }

  nb::list pick(const std::vector<std::size_t>& positions) const {
    nb::list picked;
    for (std::size_t position : positions) picked.append(rules_[position]);
    return picked;
  }

 private:
  static std::optional<double> bound(nb::handle value, bool& readable) {
    if (value.is_none()) return std::nullopt;
    const std::optional<double> number = number_of(value, readable);
    // An empty result would read as None, so a bound that is no number gets 0.0 as a filler and is
    // told apart by its cleared flag.
    return number ? number : std::optional<double>(0.0);
  }

  std::vector<SideItem> items(nb::handle side) {
    nb::list list = common::py::as_list(side);
    held_.push_back(list);  // the items stay alive, so their addresses name them
    std::vector<SideItem> out;
    for (nb::handle item : list) {
      SideItem facts;
      // size() is taken before the insertion, so a new address gets the next free number and a
      // known one keeps its own.
      facts.object = objects_.try_emplace(item.ptr(), static_cast<std::int64_t>(objects_.size())).first->second;
      // A Python subclass may compare its own way: it is compared as any other value.
      if (item.type().is(nb::type<Feature>())) {
        const Feature& feature = nb::cast<const Feature&>(item);
        facts.feature = true;
        facts.dtype = feature.dtype;
        facts.name = names_(feature.name);
        if (feature.dtype == "cat") {
          facts.categories = categories_(feature.categories);
        } else {
          facts.min_val = bound(feature.min_val, facts.min_readable);
          facts.max_val = bound(feature.max_val, facts.max_readable);
        }
      } else {
        facts.value = values_(item);
      }
      out.push_back(std::move(facts));
    }
    return out;
  }

  nb::list rules_;
  std::vector<nb::object> held_;
  std::unordered_map<PyObject*, std::int64_t> objects_;
  Interned names_, categories_, values_;
};

/// Runs `filter` over the rules' facts and returns the rules it keeps.
template <typename Filter>
nb::list filtered(nb::handle rules, unsigned reads, Filter filter) {
  RuleReader reader(rules);
  const std::vector<RuleFacts> facts = reader.read(reads);
  // The view spans `facts` without copying them and the positions index the reader's list, so both
  // must stay alive through this line.
  return reader.pick(filter(RuleFactsView(facts)));
}

}  // namespace

nb::list clean_rules(nb::handle rules) {
  return filtered(rules, kSides, [](const RuleFactsView& view) { return core::clean_rules(view); });
}

nb::list consolidate_broader_rules(nb::handle rules) {
  return filtered(rules, kBounds, [](const RuleFactsView& view) { return core::consolidate_broader_rules(view); });
}

nb::list prune_redundant_rules(nb::handle rules) {
  return filtered(rules, kPruning, [](const RuleFactsView& view) { return core::prune_redundant_rules(view); });
}

bool is_rule_broader(nb::handle rule1, nb::handle rule2) {
  nb::list pair;
  pair.append(rule1);
  pair.append(rule2);
  // The facts hold no Python references, so they can outlive the temporary reader; 0 and 1 are the
  // places of rule1 and rule2 in the pair.
  const std::vector<RuleFacts> facts = RuleReader(pair).read(kBounds);
  return core::is_rule_broader(RuleFactsView(facts), 0, 1);
}

bool is_antecedent_broader(nb::handle antecedent1, nb::handle antecedent2) {
  return is_side_broader(side_of(antecedent1), side_of(antecedent2));
}

bool is_consequent_broader(nb::handle consequent1, nb::handle consequent2) {
  return is_side_broader(side_of(consequent1), side_of(consequent2));
}

}  // namespace pellar::engine::anomaly_detection::core::py
