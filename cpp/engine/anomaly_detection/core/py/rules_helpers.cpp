#include "engine/anomaly_detection/core/py/rules_helpers.hpp"

#include <string>
#include <vector>

#include "common/py/conversions.hpp"
#include "engine/anomaly_detection/core/rule_postprocessing.hpp"

namespace pellar::engine::anomaly_detection::core::py {
namespace {

Bounds bounds_of(nb::handle feature) {
  if (!nb::hasattr(feature, "min_val") || !nb::hasattr(feature, "max_val")) return std::nullopt;
  nb::object low = feature.attr("min_val");
  nb::object high = feature.attr("max_val");
  if (low.is_none() || high.is_none()) return std::nullopt;
  return std::make_pair(nb::cast<double>(low), nb::cast<double>(high));
}

std::vector<Bounds> side_of(nb::handle features) {
  std::vector<Bounds> bounds;
  for (nb::handle feature : features) bounds.push_back(bounds_of(feature));
  return bounds;
}

bool python_equal(nb::handle a, nb::handle b) {
  const int outcome = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
  if (outcome < 0) throw nb::python_error();
  return outcome == 1;
}

class PythonRuleView final : public RuleListView {
 public:
  explicit PythonRuleView(nb::handle rules) : rules_(common::py::as_list(rules)) {}
  std::size_t size() const override { return rules_.size(); }
  std::vector<Bounds> side_bounds(std::size_t rule, bool consequent) const override {
    return side_of(rules_[rule].attr(consequent ? "consequent" : "antecedent"));
  }
  bool same_side(std::size_t first, std::size_t second, bool consequent) const override {
    const char* side = consequent ? "consequent" : "antecedent";
    return python_equal(common::py::as_list(rules_[first].attr(side)), common::py::as_list(rules_[second].attr(side)));
  }
  std::vector<std::string> antecedent_texts(std::size_t rule) const override {
    std::vector<std::string> texts;
    const nb::object antecedent = rules_[rule].attr("antecedent");
    for (nb::handle feature : antecedent) texts.push_back(nb::cast<std::string>(common::py::as_str(feature)));
    return texts;
  }
  std::size_t antecedent_size(std::size_t rule) const override {
    return nb::len(nb::object(rules_[rule].attr("antecedent")));
  }
  double confidence(std::size_t rule) const override { return nb::cast<double>(rules_[rule].attr("confidence")); }

  nb::list pick(const std::vector<std::size_t>& positions) const {
    nb::list picked;
    for (std::size_t position : positions) picked.append(rules_[position]);
    return picked;
  }

 private:
  nb::list rules_;
};

}  // namespace

nb::list clean_rules(nb::handle rules) {
  const PythonRuleView view(rules);
  return view.pick(core::clean_rules(view));
}

nb::list consolidate_broader_rules(nb::handle rules) {
  const PythonRuleView view(rules);
  return view.pick(core::consolidate_broader_rules(view));
}

nb::list prune_redundant_rules(nb::handle rules) {
  const PythonRuleView view(rules);
  return view.pick(core::prune_redundant_rules(view));
}

bool is_rule_broader(nb::handle rule1, nb::handle rule2) {
  nb::list pair;
  pair.append(rule1);
  pair.append(rule2);
  return core::is_rule_broader(PythonRuleView(pair), 0, 1);
}

bool is_antecedent_broader(nb::handle antecedent1, nb::handle antecedent2) {
  return is_side_broader(side_of(antecedent1), side_of(antecedent2));
}

bool is_consequent_broader(nb::handle consequent1, nb::handle consequent2) {
  return is_side_broader(side_of(consequent1), side_of(consequent2));
}

}  // namespace pellar::engine::anomaly_detection::core::py
