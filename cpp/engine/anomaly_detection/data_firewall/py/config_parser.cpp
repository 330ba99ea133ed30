/*
 * Reads a YAML firewall configuration, validates it and builds the Python objects it names. The
 * constructor loads and validates; the initialize methods and the mapping later read the same
 * config object again. Class names go through import_class, which consults the class registry
 * before it fetches an object stored by register_class. Python errors travel as C++ exceptions,
 * and traverse and clear expose config to the garbage collector.
 */
#include "engine/anomaly_detection/data_firewall/py/config_parser.hpp"

#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/yaml_objects.hpp"
#include "engine/anomaly_detection/data_firewall/class_registry.hpp"

namespace pellar::engine::anomaly_detection::data_firewall::py {
namespace {

using namespace nb::literals;

// Shared by register_class and import_class, which must build the same key for a class to be
// found.
constexpr const char* kClassKey = "anomaly_detection.class.";

/// `config.get(section, fallback)`: a document that is no mapping fails here.
nb::object section(nb::handle config, const char* name, nb::handle fallback) {
  // The fallback covers a missing key only; a key present with the value None gives None.
  return config.attr("get")(name, fallback);
}

[[noreturn]] void raise_import_error(const std::string& message) {
  PyErr_SetString(PyExc_ImportError, message.c_str());
  throw nb::python_error();
}

/// Resolves each record's name in `group`, turning a lookup failure into `message_head`
/// + name + "' not found. Please ensure it is correctly defined." with it as the cause.
void validate_names(nb::handle records, const char* group, const char* message_head) {
  for (nb::handle record : records) {
    // Read outside the try, so a record without a name raises its own lookup error.
    nb::object name = record["name"];
    try {
      import_class(nb::str(group), name);
    } catch (nb::python_error& error) {
      // Only a failed lookup is reworded; other errors, such as the type error for a name that is
      // no text, pass through unchanged.
      if (!error.matches(PyExc_ImportError)) throw;
      nb::raise_from(error, PyExc_ValueError, "%s%s' not found. Please ensure it is correctly defined.", message_head,
                     nb::cast<std::string>(nb::str(name)).c_str());
    }
  }
}

// PyObject_Call needs a real dict for keyword arguments, so another kind of mapping is copied into
// one and anything else, None included, is refused.
nb::dict keyword_arguments(nb::handle parameters) {
  if (nb::isinstance<nb::dict>(parameters)) return nb::borrow<nb::dict>(parameters);
  if (!nb::isinstance(parameters, common::py::cached_module("collections.abc").attr("Mapping"))) {
    throw nb::type_error("A test's 'parameters' must be a mapping from parameter name to value.");
  }
  return nb::borrow<nb::dict>(common::py::cached_module("builtins").attr("dict")(parameters));
}

}  // namespace

void register_class(const std::string& name, nb::handle cls) { common::py::hold_object(kClassKey + name, cls); }

nb::object import_class(nb::handle module_prefix, nb::handle class_name) {
  if (!nb::isinstance<nb::str>(class_name)) throw nb::type_error("A class name must be a text.");
  const auto prefix = nb::cast<std::string>(nb::str(module_prefix));
  const auto name = nb::cast<std::string>(class_name);
  // The group only decides whether the name is allowed. The object is held by class name alone, so
  // DateRangeTest is the same class through detectors and through univariate_tests.
  if (!find_class_group(prefix, name)) {
    raise_import_error("Class '" + name + "' not found in module '" + prefix + "' or its submodules.");
  }
  return common::py::held_object(kClassKey + name);
}

// Validation runs inside the constructor, so a configuration that fails it never yields a parser.
ConfigParser::ConfigParser(nb::handle config_path) : config(load_config(config_path)) { validate_config(); }

nb::object ConfigParser::load_config(nb::handle config_path) {
  nb::object file = common::py::cached_module("builtins").attr("open")(config_path);
  nb::object text;
  try {
    text = file.attr("read")();
  } catch (...) {
    // The file is closed on a failed read too, before the error goes on to the caller.
    file.attr("close")();
    throw;
  }
  file.attr("close")();
  return common::py::yaml_to_python(nb::cast<std::string>(text), common::YamlTags::kRefuse);
}

void ConfigParser::validate_config() const {
  // The first section that fails ends the validation, so an error in the tests hides later ones.
  validate_tests();
  validate_interpreters();
  validate_recommendations();
}

void ConfigParser::validate_tests() const {
  // The temporary string supplies the terminating null that a string_view does not promise, and it
  // lives until the call returns.
  validate_names(section(config, "tests", nb::list()), std::string(kTestGroup).c_str(), "Test class '");
}

void ConfigParser::validate_interpreters() const {
  validate_names(section(config, "interpreters", nb::list()), std::string(kInterpreterGroup).c_str(),
                 "Interpreter class '");
}

void ConfigParser::validate_recommendations() const {
  nb::object recommendations = section(config, "recommendations", nb::dict());
  // Only the keys are checked here; the values under them are not looked at.
  for (nb::handle key : recommendations.attr("keys")()) {
    const std::string name = nb::cast<std::string>(nb::str(key));
    // The key's type is tested as well, because str() above would turn any key into text for the
    // message.
    if (!nb::isinstance<nb::str>(key) || !firewall_operation(name)) {
      PyErr_SetString(PyExc_ValueError, ("Recommendation function '" + name +
                                         "' not found in DataFirewall class. Please ensure it is correctly defined.")
                                            .c_str());
      throw nb::python_error();
    }
  }
}

// Builds the tests in configuration order, keyed by name. When a name is repeated, both instances
// are built and the later one replaces the earlier.
nb::dict ConfigParser::initialize_tests() const {
  nb::dict tests;
  for (nb::handle record : section(config, "tests", nb::list())) {
    nb::object name = record["name"];
    nb::object parameters = record.attr("get")("parameters", nb::dict());
    nb::object cls = import_class(nb::str(std::string(kTestGroup).c_str()), name);
    PyObject* instance = PyObject_Call(cls.ptr(), nb::tuple().ptr(), keyword_arguments(parameters).ptr());
    if (instance == nullptr) throw nb::python_error();
    // PyObject_Call returns a new reference, so it is taken over without another increment.
    tests[name] = nb::steal(instance);
  }
  return tests;
}

nb::dict ConfigParser::initialize_interpreters(nb::handle data) const {
  nb::dict interpreters;
  for (nb::handle record : section(config, "interpreters", nb::list())) {
    nb::object name = record["name"];
    nb::object cls = import_class(nb::str(std::string(kInterpreterGroup).c_str()), name);
    // The registry decides the constructor's form; a class that takes no data must not be given
    // any.
    interpreters[name] = interpreter_takes_data(nb::cast<std::string>(name)) ? cls(data) : cls();
  }
  return interpreters;
}

nb::dict ConfigParser::get_test_interpreter_mapping() const {
  nb::dict mapping;
  for (nb::handle record : section(config, "interpreters", nb::list())) {
    nb::object name = record["name"];
    // "test" wins when a record has both keys, and a record with neither adds nothing. A test
    // claimed by several interpreters ends up with the last one.
    if (nb::cast<bool>(record.attr("__contains__")("test"))) {
      mapping[record["test"]] = name;
    } else if (nb::cast<bool>(record.attr("__contains__")("tests"))) {
      nb::object tests = record["tests"];
      for (nb::handle test : tests) mapping[test] = name;
    }
  }
  return mapping;
}

// Reports config to Python's cycle collector, which could not otherwise see a reference held in a
// C++ member.
int ConfigParser::traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, config); }
// Dropping the reference breaks a cycle; config is then a null handle, so the other methods must
// not be called afterwards.
void ConfigParser::clear() { config = nb::object(); }

}  // namespace pellar::engine::anomaly_detection::data_firewall::py
