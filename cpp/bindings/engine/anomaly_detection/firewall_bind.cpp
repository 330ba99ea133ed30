/*
 * Publishes the data firewall to Python: guardians that check a frame, the configuration parser,
 * and the DataFirewall class that runs the configured checks. bind_data_firewall looks up
 * submodules that already exist, fills them, and then hands test, detector and interpreter classes
 * to the C++ class registry under their plain names. That last step reads attributes of the
 * `detectors` and `interpreters` modules, so those must be populated beforehand. Some methods are
 * C++ members and others are free functions taking the object as first argument; Python callers
 * see no difference.
 */
#include "bindings/nb_common.hpp"
#include "common/py/abstract_members.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/python_errors.hpp"
#include "engine/anomaly_detection/data_firewall/class_registry.hpp"
#include "engine/anomaly_detection/data_firewall/py/config_parser.hpp"
#include "engine/anomaly_detection/data_firewall/py/data_firewall.hpp"
#include "engine/anomaly_detection/data_firewall/py/data_guardian.hpp"

namespace pellar::bindings::engine_anomaly_detection_firewall_bind {
namespace {

namespace fw = engine::anomaly_detection::data_firewall::py;
using common::py::gc_slots;

constexpr const char* kGuardianModule = "pellar_navlet.engine.anomaly_detection.data_firewall.data_guardian";

// BaseDataGuardian is bound before ThresholdGuardian because nanobind can attach a derived class
// only to a base it already knows.
void bind_guardian(nb::module_& m) {
  // Pairs the Python exception with the C++ kind kDataValidationError. It derives directly from
  // Exception, so a handler for ValueError does not catch it.
  nb::object error =
      new_exception(m, "pellar_navlet.engine.anomaly_detection.data_firewall.data_guardian.DataValidationError",
                    "A frame broke the checks of a data guardian.", PyExc_Exception);
  common::py::register_python_error_type(common::ErrorKind::kDataValidationError, error);

  // PyBaseDataGuardian derives from the bound type, so nanobind treats it as the trampoline and
  // reserves enough room for it in each instance. The `data` member is a Python object that may
  // refer back to its guardian, which is why the type carries garbage-collection slots.
  nb::class_<fw::BaseDataGuardian, fw::PyBaseDataGuardian> base(
      m, "BaseDataGuardian", nb::type_slots(gc_slots<fw::BaseDataGuardian>), "Enforces recommendations on a frame.");
  base.def(
          "__init__",
          [](nb::pointer_and_handle<fw::BaseDataGuardian> self, nb::object data) {
            // The check runs before the placement new, so when it throws no C++ object exists yet
            // and there is nothing to destroy. It needs the Python object, not just the storage,
            // hence pointer_and_handle. The next line must build the trampoline rather than the
            // plain base, or the instance would lack the trampoline's part.
            common::py::ensure_concrete(self.h);
            new (self.p) fw::PyBaseDataGuardian(std::move(data));
          },
          "data"_a.none())
      .def_rw("data", &fw::BaseDataGuardian::data, nb::arg("value").none())
      .def("apply_recommendations", &fw::BaseDataGuardian::apply_recommendations, "recommendations"_a.none(),
           "Checks the frame; raises DataValidationError on a violation.");
  // The string has to match the name given to `def` above; rename both together.
  common::py::declare_abstract(base, {"apply_recommendations"});
  set_public_module(base, kGuardianModule);

  nb::class_<fw::ThresholdGuardian, fw::BaseDataGuardian> threshold(
      m, "ThresholdGuardian", nb::type_slots(gc_slots<fw::ThresholdGuardian>),
      "Rejects a frame whose columns reach beyond the outlier thresholds of the recommendations.");
  // This class can be created directly from Python, so its constructor is a plain nb::init without
  // the concreteness check. `_parse_thresholds` is called as a method but drops self: its result
  // comes from the text alone, not from the guardian's frame.
  threshold.def(nb::init<nb::object>(), "data"_a.none())
      .def("apply_recommendations", &fw::ThresholdGuardian::apply_recommendations, "recommendations"_a.none(),
           "Checks each feature's column against the bounds of its text.")
      .def(
          "_parse_thresholds", [](nb::handle, nb::handle text) { return fw::parse_thresholds(text); },
          "recommendation"_a, "The bounds one text gives: 'min' and 'max' where present.");
  set_public_module(threshold, kGuardianModule);
}

void bind_config_parser(nb::module_& m) {
  nb::class_<fw::ConfigParser> parser(m, "ConfigParser", nb::type_slots(gc_slots<fw::ConfigParser>),
                                      "Loads, checks and instantiates a data-firewall configuration.");
  // `config` is writable and accepts None, so Python code can replace a configuration after
  // loading. `_load_config` and `_import_class` discard self, which means that calling
  // `_load_config` returns a configuration without storing it in `config`; the caller must assign
  // it.
  parser.def(nb::init<nb::handle>(), "config_path"_a.none())
      .def_rw("config", &fw::ConfigParser::config, nb::arg("value").none())
      .def(
          "_load_config", [](nb::handle, nb::handle path) { return fw::ConfigParser::load_config(path); },
          "config_path"_a)
      .def("validate_config", &fw::ConfigParser::validate_config)
      .def("validate_tests", &fw::ConfigParser::validate_tests)
      .def("validate_interpreters", &fw::ConfigParser::validate_interpreters)
      .def("validate_recommendations", &fw::ConfigParser::validate_recommendations)
      .def("initialize_tests", &fw::ConfigParser::initialize_tests, "A new instance of every configured test.")
      .def("initialize_interpreters", &fw::ConfigParser::initialize_interpreters, "data"_a.none(),
           "A new instance of every configured interpreter.")
      .def("get_test_interpreter_mapping", &fw::ConfigParser::get_test_interpreter_mapping,
           "From test name to the class name of the interpreter that reads its results.")
      .def(
          "_import_class",
          [](nb::handle, nb::handle prefix, nb::handle name) { return fw::import_class(prefix, name); },
          "module_prefix"_a, "class_name"_a.none());
  set_public_module(parser, "pellar_navlet.engine.anomaly_detection.data_firewall.config_parser");
}

void bind_firewall(nb::module_& m) {
  nb::class_<fw::DataFirewall> firewall(
      m, "DataFirewall", nb::type_slots(gc_slots<fw::DataFirewall>),
      "Runs a configured set of anomaly tests, interpreters and analyses over a frame.");
  // Arguments after `data` default to None, so `DataFirewall(df)` is a complete call. The order of
  // types in nb::init must stay in step with the names below it, because nanobind pairs them by
  // position. The two `_identify_` helpers and `_get_relevant_results` ignore self and work from
  // their arguments, so they neither read nor update the feature lists held by the object.
  firewall
      .def(nb::init<nb::object, nb::object, nb::handle, nb::object>(), "data"_a.none(),
           "target_variable"_a.none() = nb::none(), "input_features"_a.none() = nb::none(),
           "config_path"_a.none() = nb::none())
      .def_rw("data", &fw::DataFirewall::data, nb::arg("value").none())
      .def_rw("target_variable", &fw::DataFirewall::target_variable, nb::arg("value").none())
      .def_rw("input_features", &fw::DataFirewall::input_features, nb::arg("value").none())
      .def_rw("numerical_features", &fw::DataFirewall::numerical_features, nb::arg("value").none())
      .def_rw("categorical_features", &fw::DataFirewall::categorical_features, nb::arg("value").none())
      .def_rw("config_path", &fw::DataFirewall::config_path, nb::arg("value").none())
      .def_rw("config_parser", &fw::DataFirewall::config_parser, nb::arg("value").none())
      .def(
          "_identify_numerical_features",
          [](nb::handle, nb::handle data) { return fw::identify_numerical_features(data); }, "data"_a)
      .def(
          "_identify_categorical_features",
          [](nb::handle, nb::handle data) { return fw::identify_categorical_features(data); }, "data"_a)
      .def("run_all_from_config", &fw::run_all_from_config, "Runs the configuration: the results summary.")
      .def(
          "_get_relevant_results",
          [](nb::handle, nb::handle summary, nb::handle names) { return fw::get_relevant_results(summary, names); },
          "results_summary"_a, "interpreter_names"_a)
      .def("analyze_numeric_range_recommendations", &fw::analyze_numeric_range_recommendations,
           "numeric_range_interpreters"_a.none())
      .def("analyze_numerical_outlier_recommendations", &fw::analyze_numerical_outlier_recommendations,
           "outlier_interpreters"_a.none())
      .def("analyze_correlation_results", &fw::analyze_correlation_results, "correlation_interpreters"_a.none())
      .def("analyze_type_recommendations", &fw::analyze_type_recommendations, "type_dominance_interpreters"_a.none())
      .def("analyze_date_results", &fw::analyze_date_results, "date_range_interpreters"_a.none())
      .def("consolidate_numerical_interpretations", &fw::consolidate_numerical_interpretations, "interpreters"_a.none())
      .def("analyze_overall_recommendations", &fw::analyze_overall_recommendations, "interpreters"_a.none())
      .def("create_data_guardian", &fw::create_data_guardian, "guardian_class"_a, "recommendations"_a.none());
  set_public_module(firewall, "pellar_navlet.engine.anomaly_detection.data_firewall.data_firewall");
}

/// The class registry reaches each configurable class by name through the held objects.
void register_classes(nb::module_& anomaly_detection) {
  // Plain handles own no reference here; the parent modules keep these objects alive while the
  // function runs.
  nb::handle detectors = anomaly_detection.attr("detectors");
  // The order of this array is the search order. If one name existed in both `univariate_tests`
  // and `interpreters`, the class from `univariate_tests` would be registered.
  nb::handle modules[] = {detectors.attr("univariate_tests"), detectors.attr("multivariate_tests"),
                          detectors.attr("feature_anomaly_detector"),
                          anomaly_detection.attr("interpreters").attr("interpreters")};
  std::size_t count = 0;
  const std::string_view* names = engine::anomaly_detection::data_firewall::registered_classes(count);
  for (std::size_t i = 0; i < count; ++i) {
    // A string_view need not end in a null character, while hasattr and attr take C strings, so
    // the name is copied into a std::string first.
    const std::string name(names[i]);
    for (nb::handle module : modules) {
      // Probing with hasattr keeps a module that lacks the name from raising. A name found in none
      // of the four modules is passed over silently, so a class bound too late shows up as an
      // unregistered name rather than as an import error.
      if (nb::hasattr(module, name.c_str())) {
        fw::register_class(name, module.attr(name.c_str()));
        // Ends the module search for this name only; the outer loop goes on with the next one.
        break;
      }
    }
  }
}

}  // namespace

void bind_data_firewall(nb::module_& anomaly_detection) {
  // The submodules are borrowed, not created: if one of these attributes is absent, the lookup
  // raises and nothing below runs.
  nb::module_ package = nb::borrow<nb::module_>(anomaly_detection.attr("data_firewall"));
  nb::module_ guardian = nb::borrow<nb::module_>(package.attr("data_guardian"));
  nb::module_ parser = nb::borrow<nb::module_>(package.attr("config_parser"));
  nb::module_ firewall = nb::borrow<nb::module_>(package.attr("data_firewall"));
  bind_guardian(guardian);
  bind_config_parser(parser);
  bind_firewall(firewall);
  register_classes(anomaly_detection);
}

}  // namespace pellar::bindings::engine_anomaly_detection_firewall_bind
