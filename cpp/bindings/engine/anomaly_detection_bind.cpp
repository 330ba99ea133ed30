/*
 * Builds the Python package tree engine.anomaly_detection and fills it with bound classes. The
 * entry function reads the GREAT_EXPECTATIONS category from the entities package, creates the
 * nested submodules, and passes module handles to the binders declared at the top and to
 * bind_interpreter_base. Order matters twice: engine.entities has to be populated before the entry
 * function runs, and BaseInterpreter is registered before the result interpreters are bound.
 */
#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "engine/anomaly_detection/interpreters/py/base_interpreter.hpp"

namespace pellar::bindings::engine_anomaly_detection_rules_bind {
void bind_anomaly_detection_rules(nb::module_& anomaly_detection);
}  // namespace pellar::bindings::engine_anomaly_detection_rules_bind

namespace pellar::bindings::engine_anomaly_detection_tests_bind {
void bind_anomaly_tests(nb::module_& anomaly_detection);
}  // namespace pellar::bindings::engine_anomaly_detection_tests_bind

namespace pellar::bindings::engine_anomaly_detection_interpreters_bind {
void bind_result_interpreters(nb::module_& anomaly_detection);
}  // namespace pellar::bindings::engine_anomaly_detection_interpreters_bind

namespace pellar::bindings::engine_anomaly_detection_firewall_bind {
void bind_data_firewall(nb::module_& anomaly_detection);
}  // namespace pellar::bindings::engine_anomaly_detection_firewall_bind

namespace pellar::bindings::engine_anomaly_detection_llm_profiler_bind {
void bind_llm_data_profiler(nb::module_& detectors);
}  // namespace pellar::bindings::engine_anomaly_detection_llm_profiler_bind

namespace pellar::bindings::engine_anomaly_detection_optimizer_bind {
void bind_rules_optimizer(nb::module_& rules_engine);
}  // namespace pellar::bindings::engine_anomaly_detection_optimizer_bind

namespace pellar::bindings::engine_anomaly_detection_bind {

namespace {

namespace interp = engine::anomaly_detection::interpreters::py;

// Has to mirror the nesting built further down: interpreters is a package that holds a module of
// the same name, hence the repeated last part.
constexpr const char* kInterpretersModule = "pellar_navlet.engine.anomaly_detection.interpreters.interpreters";

void bind_interpreter_base(nb::module_& m) {
  // An instance owns two arbitrary Python objects, results and data, and either may refer back to
  // it. nanobind cannot collect such a cycle unless the type brings its own garbage-collection
  // slots.
  nb::class_<interp::BaseInterpreter> base(
      m, "BaseInterpreter", nb::type_slots(common::py::gc_slots<interp::BaseInterpreter>),
      "The class that the other interpreters inherit from: a structure for interpreting test results and "
      "storing results.");
  // BaseInterpreter() and BaseInterpreter(None) are equivalent. nanobind turns down None for a
  // parameter unless its annotation permits it, so the constructor and both setters carry none().
  base.def(nb::init<nb::object>(), "data"_a.none() = nb::none())
      .def_prop_rw(
          "results",
          [](nb::handle self) {
            // The getter takes the Python handle instead of a C++ reference because present_member
            // wants the owning object and the attribute name besides the stored value; inst_ptr
            // fetches the C++ instance behind the handle.
            return interp::present_member(nb::inst_ptr<interp::BaseInterpreter>(self)->results, self, "results");
          },
          [](interp::BaseInterpreter& self, nb::object value) { self.results = std::move(value); },
          nb::arg("value").none())
      .def_prop_rw(
          "data",
          [](nb::handle self) {
            return interp::present_member(nb::inst_ptr<interp::BaseInterpreter>(self)->data, self, "data");
          },
          [](interp::BaseInterpreter& self, nb::object value) { self.data = std::move(value); },
          nb::arg("value").none());
  set_public_module(base, kInterpretersModule);
}

}  // namespace

void bind_engine_anomaly_detection(nb::module_& engine) {
  // Every expectation record names its category by this member.
  common::py::hold_object(
      "anomaly_detection.great_expectations",
      engine.attr("entities").attr("test_config").attr("entity_test").attr("Category").attr("GREAT_EXPECTATIONS"));
  nb::module_ root = def_submodule(engine, "anomaly_detection");
  nb::module_ core = def_submodule(root, "core");
  def_submodule(core, "base_interpreter");
  def_submodule(core, "base_test");
  nb::module_ detectors = def_submodule(root, "detectors");
  def_submodule(detectors, "univariate_tests");
  def_submodule(detectors, "multivariate_tests");
  def_submodule(detectors, "feature_anomaly_detector");
  nb::module_ rules_engine = def_submodule(detectors, "rules_engine");
  def_submodule(rules_engine, "rules_helpers");
  engine_anomaly_detection_llm_profiler_bind::bind_llm_data_profiler(detectors);
  engine_anomaly_detection_optimizer_bind::bind_rules_optimizer(rules_engine);
  nb::module_ interpreters_package = def_submodule(root, "interpreters");
  nb::module_ interpreters = def_submodule(interpreters_package, "interpreters");
  nb::module_ firewall = def_submodule(root, "data_firewall");
  def_submodule(firewall, "config_parser");
  def_submodule(firewall, "data_firewall");
  def_submodule(firewall, "data_guardian");

  // The submodule tree is complete at this point, so the binders that receive the root run against
  // finished packages.
  engine_anomaly_detection_tests_bind::bind_anomaly_tests(root);
  // nanobind looks up a base class at the moment a derived class is registered, so this has to
  // come before a binder that names BaseInterpreter as a base.
  bind_interpreter_base(interpreters);
  engine_anomaly_detection_rules_bind::bind_anomaly_detection_rules(root);
  engine_anomaly_detection_interpreters_bind::bind_result_interpreters(root);
  engine_anomaly_detection_firewall_bind::bind_data_firewall(root);
}

}  // namespace pellar::bindings::engine_anomaly_detection_bind
