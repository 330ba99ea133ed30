#pragma once

#include <string>

#include "common/py/nb.hpp"
#include "engine/anomaly_detection/interpreters/py/base_interpreter.hpp"

namespace pellar::engine::anomaly_detection::interpreters::py {

// Turns mined rules into data-pattern tests: each rule frequent and fit enough becomes one
// "pandas_logic_test" whose `rule_logic` is the rule's boolean expression, with a readable
// description; at most nine per call.

inline constexpr const char* kInterpretersModule = "pellar_navlet.engine.anomaly_detection.interpreters.interpreters";
inline constexpr std::size_t kMaximumTests = 9;

struct RuleInterpreter : BaseInterpreter {
  explicit RuleInterpreter(nb::object data_ = nb::none(), std::string version_ = "2.0.0")
      : BaseInterpreter(std::move(data_)), version(std::move(version_)) {}

  std::string version;

  nb::list interpret(nb::handle rules, double min_support, double min_fitness) const;
  nb::object generate_test_logic_from_rule(nb::handle rule) const;
  std::string parse_antecedent_to_pandas_condition(nb::handle antecedent) const;
  nb::list generate_expectations_from_rule(nb::handle rule) const;
  nb::object create_conditional_expectation(nb::handle consequent_feature, const std::string& row_condition,
                                            nb::handle rule) const;
};

}  // namespace pellar::engine::anomaly_detection::interpreters::py
