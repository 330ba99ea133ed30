/*
 * Converts mined rules into validated test records along two separate paths. `interpret` filters
 * rules by support and fitness and passes each survivor to `generate_test_logic_from_rule`, which
 * writes one boolean-logic test per rule. `generate_expectations_from_rule` instead writes one
 * conditional expectation per consequent feature, with the antecedent as its row condition. Both
 * paths render conditions through `parse_antecedent_to_pandas_condition`, stamp `version` into the
 * record and finish in `validated`. The methods are const, so calls need no particular order.
 */
#include "engine/anomaly_detection/interpreters/py/rule_interpreter.hpp"

#include "common/py/conversions.hpp"
#include "common/py/text_codec.hpp"
#include "engine/anomaly_detection/core/py/rule_texts.hpp"
#include "engine/anomaly_detection/core/rule_condition_texts.hpp"
#include "engine/entities/test_config/py/entity_test.hpp"

namespace pellar::engine::anomaly_detection::interpreters::py {
namespace {

using core::py::readable_condition;
using core::py::rule_to_logical_expression;
using core::py::value_text;
using entities::test_config::py::EntityTest;

// Formats through `value_text`, which also renders the numeric bounds, so the numbers in one
// description share one form.
std::string number_text(nb::handle rule, const char* name) { return value_text(rule.attr(name)); }

// The caller gets the object that `EntityTest::validate` produces from the record, not the dict
// itself.
nb::object validated(nb::dict record) { return nb::cast(EntityTest::validate(record)); }

nb::list text_list(std::initializer_list<const char*> items) {
  nb::list list;
  for (const char* item : items) list.append(item);
  return list;
}

}  // namespace

nb::list RuleInterpreter::interpret(nb::handle rules, double min_support, double min_fitness) const {
  nb::list tests;
  for (nb::handle rule : rules) {
    // The negated `>=` also drops a NaN score, which a plain `<` test would let through; a score
    // equal to the limit passes.
    if (!(nb::cast<double>(rule.attr("support")) >= min_support)) continue;
    if (!(nb::cast<double>(rule.attr("fitness")) >= min_fitness)) continue;
    tests.append(generate_test_logic_from_rule(rule));
  }
  // Every passing rule is converted before the cut, so a bad later rule still fails the call.
  if (tests.size() <= kMaximumTests) return tests;
  // With 12 passing rules, all 12 are converted and the first 9 are returned in input order;
  // nothing ranks them by score.
  nb::list first;
  for (std::size_t i = 0; i < kMaximumTests; ++i) first.append(tests[i]);
  return first;
}

nb::object RuleInterpreter::generate_test_logic_from_rule(nb::handle rule) const {
  const std::string antecedent = parse_antecedent_to_pandas_condition(rule.attr("antecedent"));
  // The consequent goes through the same function: despite its name, it renders either side of a
  // rule.
  const std::string consequent = parse_antecedent_to_pandas_condition(rule.attr("consequent"));
  nb::dict parameters;
  parameters["rule_logic"] = rule_to_logical_expression(rule);
  nb::dict record;
  record["name"] = "pandas_logic_test";
  record["type"] = "data_pattern";
  record["parameters"] = parameters;
  record["description"] = core::pattern_test_description(antecedent, consequent, number_text(rule, "confidence"),
                                                         number_text(rule, "support"));
  record["number_of_datasets_required"] = 1;
  record["number_of_models_required"] = 0;
  record["feature_type"] = text_list({"categorical", "numerical"});
  record["category"] = "data_patterns";
  record["version"] = version;
  record["active"] = true;
  return validated(record);
}

std::string RuleInterpreter::parse_antecedent_to_pandas_condition(nb::handle antecedent) const {
  return readable_condition(antecedent);
}

nb::list RuleInterpreter::generate_expectations_from_rule(nb::handle rule) const {
  const std::string row_condition = parse_antecedent_to_pandas_condition(rule.attr("antecedent"));
  nb::list expectations;
  // Every feature shares the one row condition. An empty consequent gives an empty list, and one
  // failing feature raises, so no partial list is returned.
  for (nb::handle feature : rule.attr("consequent")) {
    expectations.append(create_conditional_expectation(feature, row_condition, rule));
  }
  return expectations;
}

nb::object RuleInterpreter::create_conditional_expectation(nb::handle consequent_feature,
                                                           const std::string& row_condition, nb::handle rule) const {
  nb::object dtype_text = consequent_feature.attr("dtype");
  // Checked before decoding so that a dtype that is no text raises TypeError naming its actual
  // type; an unknown text such as 'bool' gets ValueError further down.
  if (!PyUnicode_Check(dtype_text.ptr())) {
    throw nb::type_error(("A rule feature's dtype is the text 'cat', 'int' or 'float', not a '" +
                          std::string(Py_TYPE(dtype_text.ptr())->tp_name) + "'.")
                             .c_str());
  }
  const std::string dtype = common::py::printable_utf8(dtype_text);
  nb::dict parameters;
  std::string name;
  std::string condition_values;
  nb::list kinds;
  // Attributes are read into objects first: a missing one is this call's error.
  nb::object column = consequent_feature.attr("name");
  parameters["column"] = column;
  if (dtype == "cat") {
    nb::object categories = consequent_feature.attr("categories");
    parameters["value_set"] = categories;
    name = "expect_column_values_to_be_in_set";
    kinds = text_list({"categorical"});
    condition_values =
        core::value_set_text(nb::cast<std::string>(common::py::as_str(consequent_feature.attr("categories"))));
  } else if (dtype == "float" || dtype == "int") {
    nb::object min_value = consequent_feature.attr("min_val");
    nb::object max_value = consequent_feature.attr("max_val");
    parameters["min_value"] = min_value;
    parameters["max_value"] = max_value;
    // Both bounds are inclusive: with min_val 1 and max_val 5, the values 1 and 5 meet the
    // expectation.
    parameters["strict_min"] = false;
    parameters["strict_max"] = false;
    name = "expect_column_values_to_be_between";
    kinds = text_list({"numerical"});
    condition_values = core::bounds_text(value_text(consequent_feature.attr("min_val")),
                                         value_text(consequent_feature.attr("max_val")));
  } else {
    throw nb::value_error(("Unsupported feature type: " + dtype).c_str());
  }
  // Limits the expectation to rows that satisfy the antecedent; `condition_parser` tells the
  // validator to read that text as a pandas expression.
  parameters["row_condition"] = row_condition;
  parameters["condition_parser"] = "pandas";
  nb::dict record;
  record["name"] = name;
  record["type"] = "pellar_v1";
  record["parameters"] = parameters;
  record["description"] = core::conditional_expectation_description(
      row_condition, nb::cast<std::string>(common::py::as_str(consequent_feature.attr("name"))), condition_values,
      number_text(rule, "confidence"), number_text(rule, "support"));
  record["number_of_datasets_required"] = 1;
  record["number_of_models_required"] = 0;
  record["feature_type"] = kinds;
  record["category"] = "great_expectations";
  record["version"] = version;
  record["active"] = true;
  return validated(record);
}

}  // namespace pellar::engine::anomaly_detection::interpreters::py
