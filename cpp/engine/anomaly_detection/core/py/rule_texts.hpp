#pragma once

#include <string>

#include "common/py/nb.hpp"

namespace pellar::engine::anomaly_detection::core::py {

// The texts of rules: the boolean expression over backquoted columns that the pandas logic
// test evaluates ("not (antecedent) or (consequent)"), and the readable conditions of the
// rule descriptions.

inline constexpr const char* kRuleUtilsModule = "pellar_navlet.engine.anomaly_detection.core.rule_utils";

/// The condition of one feature, without the enclosing parentheses.
std::string feature_to_logical_str(nb::handle afeature);

/// "not (" + antecedent terms + ") or (" + consequent terms + ")".
std::string rule_to_logical_expression(nb::handle arule);

/// A value as a rule writes it: integers in digits, floats in their shortest form, True/False.
std::string value_text(nb::handle value);

/// The readable condition of a list of features ("(age >= 18.0 & age <= 65.0) & ...").
std::string readable_condition(nb::handle features);

}  // namespace pellar::engine::anomaly_detection::core::py
