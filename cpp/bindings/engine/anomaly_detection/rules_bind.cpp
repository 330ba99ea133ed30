#include "bindings/nb_common.hpp"
#include "engine/anomaly_detection/interpreters/py/rule_placeholders.hpp"

namespace pellar::bindings {

namespace interp = engine::anomaly_detection::interpreters::py;

// Stand-ins of the association-rule engine's names in the anomaly-detection packages.
void bind_anomaly_detection_rules(nb::module_& anomaly_detection) {
  nb::module_ interpreters =
      nb::borrow<nb::module_>(anomaly_detection.attr("interpreters").attr("interpreters"));
  nb::class_<interp::RuleInterpreterPlaceholder, interp::BaseInterpreter> rule_interpreter(interpreters,
                                                                                          "RuleInterpreter",
                                                                                          "Not available yet.");
  rule_interpreter.def("__init__", [](nb::pointer_and_handle<interp::RuleInterpreterPlaceholder>, nb::args,
                                      nb::kwargs) { interp::refuse_rule_placeholder("RuleInterpreter"); });
  set_public_module(rule_interpreter, "pellar_navlet.engine.anomaly_detection.interpreters.interpreters");

  nb::module_ helpers =
      nb::borrow<nb::module_>(anomaly_detection.attr("detectors").attr("rules_engine").attr("rules_helpers"));
  static constexpr const char* kFunctions[] = {"clean_rules",           "consolidate_broader_rules",
                                               "is_antecedent_broader", "is_consequent_broader",
                                               "is_rule_broader",       "prune_redundant_rules"};
  for (const char* name : kFunctions) {
    helpers.def(name, [name](nb::args, nb::kwargs) { interp::refuse_rule_placeholder(name); }, "Not available yet.");
  }
}

}  // namespace pellar::bindings
