#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::anomaly_detection::core::py {

// Rule post-processing over rule records held by Python (any objects with the platform's
// attributes): the lists returned hold the same records, the input is never changed.

inline constexpr const char* kRulesHelpersModule =
    "pellar_navlet.engine.anomaly_detection.detectors.rules_engine.rules_helpers";

nb::list clean_rules(nb::handle rules);
nb::list consolidate_broader_rules(nb::handle rules);
nb::list prune_redundant_rules(nb::handle rules);
bool is_rule_broader(nb::handle rule1, nb::handle rule2);
bool is_antecedent_broader(nb::handle antecedent1, nb::handle antecedent2);
bool is_consequent_broader(nb::handle consequent1, nb::handle consequent2);

}  // namespace pellar::engine::anomaly_detection::core::py
