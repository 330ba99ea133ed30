/*
 * Publishes the interpreters that turn test results into findings, summaries and expectation
 * records. A small template creates most of the classes and stamps them with a common module path,
 * and the interpreting functions are then attached as methods. The binding order follows
 * inheritance: the shared expectation base comes before the classes built on it. An abstract class
 * for Python subclasses goes to a different module, under the public name `BaseInterpreter`.
 */
#include "bindings/nb_common.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "engine/anomaly_detection/interpreters/py/result_interpreters.hpp"

namespace pellar::bindings::engine_anomaly_detection_interpreters_bind {
namespace {

namespace interp = engine::anomaly_detection::interpreters::py;
using common::py::gc_slots;

constexpr const char* kModule = "pellar_navlet.engine.anomaly_detection.interpreters.interpreters";

// Creates a class with its garbage-collection slots, documentation and public module, and returns
// the binding object so that the caller can chain `.def` calls on it. Base must already be
// registered with nanobind when this runs, since a class cannot be created on an unknown base.
template <typename T, typename Base>
nb::class_<T, Base> interpreter(nb::module_& m, const char* name, const char* doc) {
  nb::class_<T, Base> cls(m, name, nb::type_slots(gc_slots<T>), doc);
  set_public_module(cls, kModule);
  return cls;
}

void bind_expectation_interpreters(nb::module_& m) {
  // No constructor is bound, so Python cannot instantiate this class itself; its subclasses supply
  // their own `__init__` and inherit the three fields. UnivariateThresholdInterpreter,
  // TypeDominanceInterpreter and MissingValuesInterpreter all build on it.
  nb::class_<interp::ExpectationInterpreter, interp::BaseInterpreter> shared(
      m, "_ExpectationInterpreter", nb::type_slots(gc_slots<interp::ExpectationInterpreter>),
      "What the interpreters that write expectation records share.");
  shared.def_rw("total_data_points", &interp::ExpectationInterpreter::total_data_points)
      .def_rw("version", &interp::ExpectationInterpreter::version, nb::arg("value").none())
      .def_rw("expectations", &interp::ExpectationInterpreter::expectations, nb::arg("value").none());
  set_public_module(shared, kModule);

  // `data` must not be None, whereas `version` and `mostly_threshold` may be: an explicit None is
  // passed on to C++ instead of being replaced by the default. `return_expectations_only` changes
  // what `interpret` returns, so callers that unpack the result have to know which form they asked
  // for.
  interpreter<interp::UnivariateThresholdInterpreter, interp::ExpectationInterpreter>(
      m, "UnivariateThresholdInterpreter",
      "Outlier and pattern findings of the univariate tests, with range expectations.")
      .def(nb::init<nb::handle, nb::object>(), "data"_a, "version"_a.none() = "2.0.0")
      .def("interpret", &interp::interpret_univariate_threshold, "results"_a, "min_outlier_percentage"_a = 0.0,
           "mostly_threshold"_a.none() = 0.8, "return_expectations_only"_a = false,
           "Findings and the outlier summary of one test's results (or only the expectations).")
      .def("_generate_expectation", &interp::generate_range_expectation, "column"_a.none(), "result"_a,
           "mostly"_a.none(), "The range expectation of one column's result, or None without bounds.");
}

// Has to run after bind_expectation_interpreters, because two of the classes here name
// ExpectationInterpreter as their base.
void bind_other_interpreters(nb::module_& m) {
  interpreter<interp::TypeDominanceInterpreter, interp::ExpectationInterpreter>(
      m, "TypeDominanceInterpreter", "Dominant value types, with type expectations.")
      .def(nb::init<nb::handle, nb::object>(), "data"_a, "version"_a.none() = "2.0.0")
      .def("interpret", &interp::interpret_type_dominance, "results"_a, "mostly_threshold"_a.none() = 0.8,
           "return_expectations_only"_a = false, "Findings and the type summary of the dominant-type results.")
      .def("_generate_type_expectation", &interp::generate_type_expectation, "column"_a.none(),
           "dominant_type"_a.none());

  // Built on BaseInterpreter directly, so it takes no frame and has neither `version` nor
  // `expectations`.
  interpreter<interp::DateRangeInterpreter, interp::BaseInterpreter>(
      m, "DateRangeInterpreter",
      "NOT BEING USED -> need to integrate dates within expectations. Date outliers per column.")
      .def(nb::init<>())
      .def("interpret", &interp::interpret_date_range, "results"_a,
           "Findings and the summary of the date-range results.");

  // This type is bound without a base, which the `interpreter` template requires, so the slots and
  // the public module are set by hand. It therefore inherits no Python members from the other
  // interpreters and declares its own `results` field.
  nb::class_<interp::CorrelationInterpreter> correlation(m, "CorrelationInterpreter",
                                                         nb::type_slots(gc_slots<interp::CorrelationInterpreter>),
                                                         "Warnings for highly correlated column pairs.");
  correlation.def(nb::init<>())
      .def_rw("results", &interp::CorrelationInterpreter::results, nb::arg("value").none())
      .def("interpret", &interp::interpret_correlation, "results"_a, "target_variable"_a.none() = nb::none(),
           "input_features"_a.none() = nb::none(), "Warnings and the summary of high correlations.");
  set_public_module(correlation, kModule);

  // `total_data_points` is declared again because this class does not derive from
  // ExpectationInterpreter, where the other field of that name lives. Unlike the expectation
  // interpreters, it lets None through as `data`.
  interpreter<interp::MultivariateFeatureAnomalyInterpreter, interp::BaseInterpreter>(
      m, "MultivariateFeatureAnomalyInterpreter", "Per-feature outliers of the feature detectors.")
      .def(nb::init<nb::object>(), "data"_a.none())
      .def_rw("total_data_points", &interp::MultivariateFeatureAnomalyInterpreter::total_data_points)
      .def("interpret", &interp::interpret_feature_anomalies, "results"_a, "Texts and the per-feature analysis.");

  interpreter<interp::MissingValuesInterpreter, interp::ExpectationInterpreter>(
      m, "MissingValuesInterpreter", "Missing-value findings, with not-null expectations.")
      .def(nb::init<nb::handle, nb::object>(), "data"_a, "version"_a.none() = "2.0.0")
      .def("interpret", &interp::interpret_missing_values, "results"_a, "return_expectations_only"_a = false,
           "Findings and the missing-values summary.")
      .def("_generate_missing_values_expectation", &interp::generate_not_null_expectation, "column"_a.none());
}

void bind_abstract_interpreter(nb::module_& m) {
  // AbstractInterpreter is a separate C++ type from interp::BaseInterpreter, the base named for
  // the native classes, although Python sees this one as `BaseInterpreter`. Keep the two apart
  // when changing a base: the C++ name and the public name do not refer to the same type.
  nb::class_<interp::AbstractInterpreter> base(m, "BaseInterpreter", "Abstract base class for all interpreters.");
  // The concreteness check comes first, so a refused instance never gets a C++ object. The bound
  // `interpret` does no work: it takes the results and arbitrary keyword options and returns None,
  // so a subclass that calls `super().interpret(results, flag=True)` gets None back.
  base.def("__init__",
           [](nb::pointer_and_handle<interp::AbstractInterpreter> self) {
             common::py::ensure_concrete(self.h);
             new (self.p) interp::AbstractInterpreter();
           })
      .def(
          "interpret", [](nb::handle, nb::handle, nb::kwargs) { return nb::none(); }, "results"_a, "options"_a,
          "Interpret the results; every derived interpreter must implement it.");
  // Declares `interpret` as the method a subclass must provide; the string must equal the name
  // bound above.
  common::py::declare_abstract(base, {"interpret"});
  set_public_module(base, "pellar_navlet.engine.anomaly_detection.core.base_interpreter");
}

}  // namespace

void bind_result_interpreters(nb::module_& anomaly_detection) {
  // Both this module and `core.base_interpreter` must already exist under the package; they are
  // borrowed here, not created.
  nb::module_ m = nb::borrow<nb::module_>(anomaly_detection.attr("interpreters").attr("interpreters"));
  interpreter<interp::NumericRangeInterpreter, interp::BaseInterpreter>(
      m, "NumericRangeInterpreter",
      "DEPRECATED -> To be replaced by UnivariateThresholdInterpreter. Range advice from all_positive flags or "
      "explicit ranges.")
      .def(nb::init<>())
      .def("interpret", &interp::interpret_numeric_range, "results"_a, "Findings and the range summary.");
  // These two calls must keep their order, because the second relies on the
  // `_ExpectationInterpreter` type registered by the first.
  bind_expectation_interpreters(m);
  bind_other_interpreters(m);
  nb::module_ abstract = nb::borrow<nb::module_>(anomaly_detection.attr("core").attr("base_interpreter"));
  bind_abstract_interpreter(abstract);
}

}  // namespace pellar::bindings::engine_anomaly_detection_interpreters_bind
